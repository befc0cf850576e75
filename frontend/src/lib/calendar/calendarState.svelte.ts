// The main window's calendar: its events from both sources, the loading flag, the message shown
// instead of the calendar, the range the calendar view last asked for, and the event whose
// detail is open. Nothing is kept: every opening and every new range loads again.
import { commandApi } from '../api/commandApi';
import type { Profile } from '../api/types';
import { calendarSources, fromDavEvent, loadRange, type CalendarEvent, type DavEvent } from './events';

export const NO_SOURCE = 'Kalendár prichádza zo Zorvela alebo z CalDAV (iCloud, Fastmail…). Pripoj ho v Nastaveniach.';

export class CalendarState {
  events = $state<CalendarEvent[]>([]);
  loading = $state(false);
  message = $state('');
  range = $state<{ from: string; to: string } | null>(null);
  picked = $state<CalendarEvent | null>(null);
  // on narrow windows: whether the reading pane shows the calendar view
  paneOpen = $state(false);
}

export const calendar = new CalendarState();

const text = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

// Collects the events of both sources; a failure of one never hides the other's events. Only the
// newest of overlapping loads fills the list.
export async function loadCalendar(cal: CalendarState, profile: Profile | null, now: Date = new Date()): Promise<void> {
  const sources = calendarSources(profile);
  if (!sources.companion && !sources.dav) {
    cal.message = NO_SOURCE;
    cal.events = [];
    return;
  }
  const round = ++roundOf(cal).n;
  cal.loading = true;
  cal.message = '';
  const { from, to } = loadRange(now, cal.range);
  const events: CalendarEvent[] = [];
  const errors: string[] = [];
  if (sources.companion) {
    try {
      const answer = (await commandApi.zorveloKalendar(from, to)) as { udalosti?: CalendarEvent[] };
      events.push(...(answer.udalosti ?? []));
    } catch (e) {
      errors.push(`Zorvelo: ${text(e)}`);
    }
  }
  if (sources.dav) {
    try {
      const [rows, lines] = (await commandApi.davEvents(from, to)) as [DavEvent[], string[]];
      errors.push(...lines);
      events.push(...rows.map(fromDavEvent));
    } catch (e) {
      errors.push(`CalDAV: ${text(e)}`);
    }
  }
  if (round !== roundOf(cal).n) return;
  cal.events = events;
  if (errors.length) cal.message = errors.join(' · ');
  cal.loading = false;
}

const rounds = new WeakMap<CalendarState, { n: number }>();
function roundOf(cal: CalendarState): { n: number } {
  let r = rounds.get(cal);
  if (!r) rounds.set(cal, (r = { n: 0 }));
  return r;
}
