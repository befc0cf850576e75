// The calendar's one event shape, shared by the companion server's calendar and the DAV
// calendars, and the pure rules that place, group, label and draw the events.
import type { Profile } from '../api/types';

export interface CalendarEvent {
  id: string;
  zdroj: string;
  nazov: string;
  datum: string;
  datum_do: string | null;
  cas: string | null;
  cas_do: string | null;
  cely_den: boolean;
  farba: string;
  poznamka: string | null;
  miesto: string | null;
  odkaz: string | null;
}

// One row of `dav_events`.
export interface DavEvent {
  uid: string;
  title: string;
  date: string;
  date_to: string | null;
  time: string | null;
  time_to: string | null;
  all_day: boolean;
  location: string;
  calendar: string;
  color: string;
}

export function fromDavEvent(e: DavEvent): CalendarEvent {
  return {
    id: e.uid,
    zdroj: e.calendar,
    nazov: e.title,
    datum: e.date,
    datum_do: e.date_to,
    cas: e.time,
    cas_do: e.time_to,
    cely_den: e.all_day,
    farba: e.color,
    miesto: e.location === '' ? null : e.location,
    poznamka: null,
    odkaz: null,
  };
}

export const DAY_ABBREVIATIONS = ['Po', 'Ut', 'St', 'Št', 'Pi', 'So', 'Ne'];
export const MONTH_NAMES = ['január', 'február', 'marec', 'apríl', 'máj', 'jún', 'júl', 'august', 'september', 'október', 'november', 'december'];

const pad = (n: number) => String(n).padStart(2, '0');

// A local calendar date as "YYYY-MM-DD".
export function isoDate(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// "YYYY-MM-DD" read as local midnight.
export function localDate(text: string): Date {
  const [y, m, d] = text.split('-').map(Number);
  return new Date(y, (m || 1) - 1, d || 1);
}

export function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
}

// The Monday of the week that holds the day.
export function mondayOf(d: Date): Date {
  return addDays(d, -((d.getDay() + 6) % 7));
}

// Untimed and all-day events first, then by the time text.
const timeKey = (e: CalendarEvent) => (e.cely_den || !e.cas ? '' : e.cas);
export const byTime = (a: CalendarEvent, b: CalendarEvent) => {
  const x = timeKey(a);
  const y = timeKey(b);
  return x < y ? -1 : x > y ? 1 : 0;
};

const MAX_SPAN_DAYS = 62;

// Which events fall on which day: every day from the start to the end, both included, at most
// 62 days; within a day ordered by time.
export function calendarDays(events: CalendarEvent[]): Map<string, CalendarEvent[]> {
  const days = new Map<string, CalendarEvent[]>();
  for (const e of events) {
    const first = localDate(e.datum);
    const last = e.datum_do ? localDate(e.datum_do) : first;
    for (let i = 0, d = first; d <= last && i < MAX_SPAN_DAYS; i++, d = addDays(first, i)) {
      const key = isoDate(d);
      const list = days.get(key);
      if (list) list.push(e);
      else days.set(key, [e]);
    }
  }
  for (const list of days.values()) list.sort(byTime);
  return days;
}

// "Dnes · štvrtok 17. decembra" and the like, or the date alone.
export function dayLabel(date: string, now: Date = new Date()): string {
  const d = localDate(date);
  const words = d.toLocaleDateString('sk-SK', { weekday: 'long', day: 'numeric', month: 'long' });
  const diff = Math.round((d.getTime() - localDate(isoDate(now)).getTime()) / 86_400_000);
  if (diff === 0) return `Dnes · ${words}`;
  if (diff === 1) return `Zajtra · ${words}`;
  if (diff === -1) return `Včera · ${words}`;
  return words;
}

export interface AgendaGroup {
  date: string;
  label: string;
  events: CalendarEvent[];
}

// The agenda: one group per start date, ascending; an event of several days only under its start.
export function calendarGroups(events: CalendarEvent[], now: Date = new Date()): AgendaGroup[] {
  const byDate = new Map<string, CalendarEvent[]>();
  for (const e of events) {
    const list = byDate.get(e.datum);
    if (list) list.push(e);
    else byDate.set(e.datum, [e]);
  }
  return [...byDate.keys()]
    .sort()
    .map((date) => ({ date, label: dayLabel(date, now), events: [...byDate.get(date)!].sort(byCas) }));
}

const byCas = (a: CalendarEvent, b: CalendarEvent) => {
  const x = a.cas ?? '';
  const y = b.cas ?? '';
  return x < y ? -1 : x > y ? 1 : 0;
};

// The time column of an agenda row.
export function agendaTime(e: CalendarEvent): string {
  if (e.cely_den || !e.cas) return 'celý deň';
  return e.cas_do ? `${e.cas}–${e.cas_do}` : e.cas;
}

// The line under an agenda row's title: place and calendar.
export function agendaPlace(e: CalendarEvent): string {
  return [e.miesto, e.zdroj].filter((x) => !!x).join(' · ');
}

// "Kedy:" of the event's detail.
export function whenText(e: CalendarEvent, now: Date = new Date()): string {
  let text = dayLabel(e.datum, now);
  if (e.datum_do && e.datum_do !== e.datum) text += ` – ${dayLabel(e.datum_do, now)}`;
  if (!e.cely_den && e.cas) text += ` · ${e.cas_do ? `${e.cas}–${e.cas_do}` : e.cas}`;
  else text += ' · celý deň';
  return text;
}

// Which sources the calendar asks: the companion server when paired, the DAV calendars when
// any account has one switched on.
export function calendarSources(profile: Profile | null | undefined): { companion: boolean; dav: boolean } {
  const companion = !!profile?.zorvelo?.url;
  const accounts = Array.isArray(profile?.dav) ? (profile!.dav as Array<{ calendars?: Array<{ enabled?: boolean }> }>) : [];
  const dav = accounts.some((a) => (a.calendars ?? []).some((c) => c.enabled !== false));
  return { companion, dav };
}

// The default window of yesterday to 60 days ahead as UTC dates, widened by the view's range.
export function loadRange(now: Date, asked: { from: string; to: string } | null): { from: string; to: string } {
  const utc = (ms: number) => new Date(ms).toISOString().slice(0, 10);
  let from = utc(now.getTime() - 86_400_000);
  let to = utc(now.getTime() + 60 * 86_400_000);
  if (asked) {
    if (asked.from < from) from = asked.from;
    if (asked.to > to) to = asked.to;
  }
  return { from, to };
}
