// The times a message can be snoozed to or sent at, and their short Slovak labels. Days are
// counted on the calendar (new Date(y, m, d + n, h)), so a change to or from summer time
// never shifts "tomorrow at 08:00" to 07:00 or 09:00. All times are local.

export interface SnoozePreset {
  l: string;
  t: Date;
}

const HOUR_MS = 3_600_000;

export function atHour(date: Date, hours: number, minutes = 0): Date {
  const d = new Date(date.getTime());
  d.setHours(hours, minutes, 0, 0);
  return d;
}

// The date `days` calendar days after `date`, at hours:minutes.
function dayAfter(date: Date, days: number, hours: number, minutes = 0): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days, hours, minutes, 0, 0);
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function snoozePresets(now: Date = new Date()): SnoozePreset[] {
  const out: SnoozePreset[] = [];
  const later = now.getHours() < 15 ? atHour(now, 18) : new Date(now.getTime() + 3 * HOUR_MS);
  if (sameDay(later, now)) out.push({ l: 'Neskôr dnes', t: later });
  out.push({ l: 'Zajtra ráno', t: dayAfter(now, 1, 8) });
  const weekday = now.getDay(); // Sunday 0
  if (weekday >= 1 && weekday <= 4) out.push({ l: 'Tento víkend', t: dayAfter(now, 6 - weekday, 9) });
  out.push({ l: 'Budúci týždeň', t: dayAfter(now, (8 - weekday) % 7 || 7, 8) });
  return out;
}

const timeOfDay = (d: Date) => d.toLocaleTimeString('sk-SK', { hour: '2-digit', minute: '2-digit' });

export function whenLabel(time: Date | string, now: Date = new Date()): string {
  const d = time instanceof Date ? time : new Date(time);
  if (sameDay(d, now)) return `dnes ${timeOfDay(d)}`;
  if (sameDay(d, dayAfter(now, 1, 0))) return `zajtra ${timeOfDay(d)}`;
  return `${d.toLocaleDateString('sk-SK', { weekday: 'short', day: 'numeric', month: 'numeric' })} ${timeOfDay(d)}`;
}

const two = (n: number) => String(n).padStart(2, '0');

// The start of the next hour in the value form of a local date-and-time input.
export function nextFullHour(now: Date = new Date()): string {
  const d = new Date(now.getTime() + HOUR_MS);
  d.setMinutes(0, 0, 0);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}
