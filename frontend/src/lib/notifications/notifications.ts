// What the notifications view reads off a notification and a work item: the item a link names,
// the times in the Slovak locale, and the colours of the state and priority chips.
import type { ZorveloNotifikacia } from '../api/types';
import { serverInstant } from '../time/serverTime';

export type ItemKind = 'task' | 'ticket';

// "…?task=5" or "…&ticket=12" names a work item; a task wins over a ticket wherever each stands.
export function itemFromLink(n: Pick<ZorveloNotifikacia, 'odkaz'>): { kind: ItemKind; id: number } | null {
  const link = typeof n.odkaz === 'string' ? n.odkaz : '';
  for (const kind of ['task', 'ticket'] as const) {
    const m = new RegExp(`[?&]${kind}=(\\d+)`).exec(link);
    if (m) return { kind, id: Number(m[1]) };
  }
  return null;
}

function formatTime(text: string | null | undefined, withYear: boolean): string {
  if (!text) return '';
  const d = serverInstant(text);
  if (!d) return text;
  return d.toLocaleString('sk-SK', { day: 'numeric', month: 'numeric', ...(withYear ? { year: 'numeric' } : {}), hour: '2-digit', minute: '2-digit' });
}

// An item's times: day, month, year, hours and minutes; a text that is no time stays as sent.
export const formatItemTime = (text: string | null | undefined) => formatTime(text, true);
// A list row's time, without the year.
export const formatListTime = (text: string | null | undefined) => formatTime(text, false);

const GREY = '#6B7280';

const STAV_COLORS: Record<string, string> = {
  new: '#2563EB',
  nove: '#2563EB',
  open: '#2563EB',
  todo: GREY,
  in_progress: '#D97706',
  'in-progress': '#D97706',
  waiting: '#7C3AED',
  pending: '#7C3AED',
  resolved: '#059669',
  done: '#059669',
  closed: GREY,
  cancelled: GREY,
};

const PRIORITA_COLORS: Record<string, string> = { urgent: '#DC2626', high: '#EA580C', medium: '#0891B2', low: GREY };

const colorOf = (table: Record<string, string>, word: string | null | undefined) =>
  word && Object.hasOwn(table, word) ? table[word] : GREY;

export const stavColor = (stav: string | null | undefined) => colorOf(STAV_COLORS, stav);
export const prioritaColor = (priorita: string | null | undefined) => colorOf(PRIORITA_COLORS, priorita);

export const PARTNER_COLOR = '#7C3AED';
export const TERMIN_COLOR = '#B45309';

// A chip's text in its colour, on that colour at 14 % with a border at 34 %.
export function chipStyle(color: string): string {
  return `color:${color};background:color-mix(in srgb, ${color} 14%, transparent);border-color:color-mix(in srgb, ${color} 34%, transparent)`;
}
