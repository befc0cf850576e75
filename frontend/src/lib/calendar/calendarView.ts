// The calendar view's modes: which days each shows, its title, the range it asks for, how the
// arrows move it, and where a timed event sits in the hour grid.
import { addDays, isoDate, mondayOf, MONTH_NAMES, type CalendarEvent } from './events';

export type CalendarMode = 'den' | '3dni' | 'tyzden' | 'mesiac' | 'rok';
export const MODES: Array<[CalendarMode, string]> = [['den', 'Deň'], ['3dni', '3 dni'], ['tyzden', 'Týždeň'], ['mesiac', 'Mesiac'], ['rok', 'Rok']];

export function readMode(stored: string | null): CalendarMode {
  return MODES.some(([m]) => m === stored) ? (stored as CalendarMode) : 'mesiac';
}

// The 42 days (six weeks) from the Monday of the week holding the month's first day.
export function monthGrid(year: number, month: number): Date[] {
  const start = mondayOf(new Date(year, month, 1));
  return Array.from({ length: 42 }, (_, i) => addDays(start, i));
}

export function visibleDays(mode: CalendarMode, anchor: Date): Date[] {
  switch (mode) {
    case 'den':
      return [anchor];
    case '3dni':
      return [0, 1, 2].map((i) => addDays(anchor, i));
    case 'tyzden': {
      const monday = mondayOf(anchor);
      return Array.from({ length: 7 }, (_, i) => addDays(monday, i));
    }
    case 'mesiac':
      return monthGrid(anchor.getFullYear(), anchor.getMonth());
    case 'rok':
      return [];
  }
}

export function viewRange(mode: CalendarMode, anchor: Date): { from: string; to: string } {
  if (mode === 'rok') return { from: `${anchor.getFullYear()}-01-01`, to: `${anchor.getFullYear()}-12-31` };
  const days = visibleDays(mode, anchor);
  return { from: isoDate(days[0]), to: isoDate(days[days.length - 1]) };
}

export function viewTitle(mode: CalendarMode, anchor: Date): string {
  if (mode === 'rok') return String(anchor.getFullYear());
  if (mode === 'mesiac') return `${MONTH_NAMES[anchor.getMonth()]} ${anchor.getFullYear()}`;
  const days = visibleDays(mode, anchor);
  const a = days[0];
  const b = days[days.length - 1];
  if (a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth())
    return `${a.getDate()}. – ${b.getDate()}. ${MONTH_NAMES[b.getMonth()]} ${b.getFullYear()}`;
  const short = (d: Date) => `${d.getDate()}.${MONTH_NAMES[d.getMonth()].slice(0, 3)}`;
  return `${short(a)} – ${short(b)} ${b.getFullYear()}`;
}

// The anchor after one step back (-1) or forward (+1).
export function moveAnchor(mode: CalendarMode, anchor: Date, step: -1 | 1): Date {
  switch (mode) {
    case 'rok':
      return new Date(anchor.getFullYear() + step, anchor.getMonth(), 1);
    case 'mesiac':
      return new Date(anchor.getFullYear(), anchor.getMonth() + step, 1);
    case 'tyzden':
      return addDays(anchor, 7 * step);
    case '3dni':
      return addDays(anchor, 3 * step);
    case 'den':
      return addDays(anchor, step);
  }
}

// The day header of the hour views: "Po", then "5. 3.".
export const dayHeader = (d: Date) => `${d.getDate()}. ${d.getMonth() + 1}.`;

export const HOUR_PX = 48;
const MIN_HOURS = 0.5;
const MIN_PX = 22;

const hoursOf = (time: string) => {
  const [h, m] = time.split(':').map(Number);
  return (h || 0) + (m || 0) / 60;
};

// Where a timed event sits: from its start, as long as it lasts (at least half an hour, one hour
// without an end), 2 pixels short so that neighbours stay apart, never under 22 pixels.
export function eventBox(e: CalendarEvent): { top: number; height: number } {
  const start = hoursOf(e.cas ?? '00:00');
  const end = e.cas_do ? hoursOf(e.cas_do) : start + 1;
  const length = Math.max(end - start, MIN_HOURS);
  return { top: start * HOUR_PX, height: Math.max(length * HOUR_PX - 2, MIN_PX) };
}

export const isTimed = (e: CalendarEvent) => !e.cely_den && !!e.cas;

// A month cell's tooltip and text.
export const eventTooltip = (e: CalendarEvent) => (e.miesto ? `${e.nazov} · ${e.miesto}` : e.nazov);
export const cellText = (e: CalendarEvent) => (e.cely_den || !e.cas ? e.nazov : `${e.cas} ${e.nazov}`);

export const MONTH_CELL_EVENTS = 4;
