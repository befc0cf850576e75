// The rows the list shows, from the raw answer of the current view: the group's accounts, the
// live text filter, the time filter, the sort and the thread grouping, in that order.
import type { MessageRow } from '../api/types';
import type { ListView, SortOrder } from '../frame/appState.svelte';
import { rowKey } from '../frame/appState.svelte';

export type TimeFilter = 'all' | 'today' | '7' | '30' | 'custom';

// A shown row: its thread's rows, itself first, when the thread holds more than one.
export type ShownRow = MessageRow & { thr?: MessageRow[] };

export interface ListInputs {
  rows: MessageRow[];
  view: ListView | null;
  // the group's test of an account, used in "__group__"
  inGroup?: (accountId: string) => boolean;
  search: string;
  time: TimeFilter;
  // "YYYY-MM-DD" texts of the custom range's fields; empty: that bound is open
  from: string;
  to: string;
  sort: SortOrder;
  threads: boolean;
  now?: Date;
}

const DAY_MS = 86_400_000;
// Views whose rows always stand alone.
const UNTHREADED = new Set(['__star__', '__cal__', '__con__', '__mposta__', '__snooze__', '__outbox__']);
const collator = new Intl.Collator('sk');

export function matchesSearch(row: MessageRow, needle: string): boolean {
  return `${row.subject} ${row.from_name} ${row.from_email}`.toLowerCase().includes(needle);
}

// The earliest and latest timestamp a time filter keeps (either may be open).
export function timeBounds(time: TimeFilter, from: string, to: string, now: Date): [number, number] {
  switch (time) {
    case 'today':
      return [new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime(), Infinity];
    case '7':
      return [now.getTime() - 7 * DAY_MS, Infinity];
    case '30':
      return [now.getTime() - 30 * DAY_MS, Infinity];
    case 'custom': {
      // The fields' days are read as midnight UTC; the end day is kept whole.
      const start = from ? Date.parse(`${from}T00:00:00Z`) : -Infinity;
      const end = to ? Date.parse(`${to}T00:00:00Z`) + DAY_MS : Infinity;
      return [Number.isNaN(start) ? -Infinity : start, Number.isNaN(end) ? Infinity : end];
    }
    default:
      return [-Infinity, Infinity];
  }
}

export function sortAndFilter(rows: MessageRow[], time: TimeFilter, from: string, to: string, sort: SortOrder, now: Date): MessageRow[] {
  let out = rows;
  if (time !== 'all') {
    const [lo, hi] = timeBounds(time, from, to, now);
    out = out.filter((r) => {
      const t = Date.parse(r.date);
      return !Number.isNaN(t) && t >= lo && (time === 'custom' ? t < hi : t <= hi);
    });
  }
  const stamp = (r: MessageRow) => Date.parse(r.date) || 0;
  switch (sort) {
    case 'date_asc':
      return [...out].sort((a, b) => stamp(a) - stamp(b));
    case 'from':
      return [...out].sort((a, b) => collator.compare(a.from_name || a.from_email, b.from_name || b.from_email));
    case 'subject':
      return [...out].sort((a, b) => collator.compare(a.subject, b.subject));
    case 'unread':
      return [...out].sort((a, b) => Number(a.seen) - Number(b.seen) || stamp(b) - stamp(a));
    default:
      return out;
  }
}

export function groupThreads(rows: MessageRow[]): ShownRow[] {
  const groups = new Map<string, MessageRow[]>();
  for (const r of rows) {
    const key = r.thread_id ? `${r.account_id}|${r.thread_id}` : rowKey(r);
    const g = groups.get(key);
    if (g) g.push(r);
    else groups.set(key, [r]);
  }
  const out: ShownRow[] = [];
  for (const g of groups.values()) out.push(g.length > 1 ? { ...g[0], thr: g } : g[0]);
  return out;
}

export function visibleRows(i: ListInputs): ShownRow[] {
  let rows = i.rows;
  if (i.view?.folder === '__group__' && i.inGroup) rows = rows.filter((r) => i.inGroup!(r.account_id));
  const needle = i.search.trim().toLowerCase();
  if (needle) rows = rows.filter((r) => matchesSearch(r, needle));
  rows = sortAndFilter(rows, i.time, i.from, i.to, i.sort, i.now ?? new Date());
  if (!i.threads || UNTHREADED.has(i.view?.folder ?? '')) return rows;
  return groupThreads(rows);
}

// A row together with the other rows of its thread.
export function withThread(row: ShownRow): MessageRow[] {
  return row.thr ?? [row];
}

export function threadUnseen(row: ShownRow): boolean {
  return withThread(row).some((r) => !r.seen);
}
