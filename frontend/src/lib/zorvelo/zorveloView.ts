// What the companion settings view computes on its own: the address it offers, the device name,
// Slovak nouns after numbers, device times, hosts and avatars, and the company and mailbox
// choices. Everything else the view shows comes from the back end's answers.
import { serverTimeShort } from '../time/serverTime';
import { COUNTED, pluralForm } from '../text/plural';

export interface Preset {
  label: string;
  url: string;
}

// The hosted service first: its address fills the field when nothing is stored.
export const PRESETS: readonly Preset[] = [
  { label: 'Zorvelo', url: 'https://api.zorvelo.sk' },
  { label: 'MaroviaGroup', url: 'https://api.maroviagroup.sk' },
];

export const ADDRESS_PLACEHOLDER = 'https://api.tvojafirma.sk';
export const CODE_PLACEHOLDER = 'ABCD1234';
export const CODE_MAX = 9;
export const CODE_MIN = 8;

const REWRITTEN_LABELS = new Set(['admin', 'app', 'zorvelo', 'crm', 'api']);

// A stored address whose host is "admin.", "app.", "zorvelo.", "crm." or "api." and a rest is
// offered as "https://api." and that rest (scheme, port and path dropped); any other address,
// or one that does not parse, as it is.
export function rewriteStoredAddress(stored: string): string {
  let host: string;
  try {
    host = new URL(stored).hostname;
  } catch {
    return stored;
  }
  const dot = host.indexOf('.');
  if (dot <= 0) return stored;
  const rest = host.slice(dot + 1);
  if (!REWRITTEN_LABELS.has(host.slice(0, dot)) || rest === '') return stored;
  return `https://api.${rest}`;
}

export function initialAddress(storedUrl: string | undefined): string {
  return storedUrl ? rewriteStoredAddress(storedUrl) : PRESETS[0].url;
}

export function defaultDeviceName(platform: string, userAgent: string): string {
  const s = `${platform} ${userAgent}`;
  if (/mac/i.test(s)) return 'Mac';
  if (s.includes('Win')) return 'Windows';
  if (s.includes('Android')) return 'Android';
  if (s.includes('Linux')) return 'Linux';
  return 'Zariadenie';
}

export function accountsNoun(n: number): string {
  return pluralForm(n, COUNTED.ucet);
}

export function unreadNoun(n: number): string {
  return pluralForm(n, COUNTED.nova);
}

// The server writes "2026-12-17 08:05:09" (UTC without a zone): read as UTC, shown as a Slovak
// short date and time. A text that still does not read is shown as it came.
export function deviceTime(t: string | null | undefined): string {
  return t ? serverTimeShort(t) : '—';
}

// Host and port of the stored address, for the transfer headers.
export function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

export function avatarLetters(text: string): string {
  return text.replace(/^[^A-Za-z0-9]+/, '').slice(0, 2).toUpperCase();
}

export const codeReady = (code: string) => code.trim().length >= CODE_MIN;

export function actionBadge(akcia: string): string {
  if (akcia === 'novy') return 'pridá sa';
  if (akcia === 'aktualizuje') return 'aktualizuje sa';
  return 'už je tu, len overí';
}

export function testState(stav: string): string {
  if (stav === 'ok') return 'overený Pelinarom';
  if (stav === 'chyba') return 'chyba pri overení';
  return 'ešte neoverený';
}

export const companyOn = (firmy: readonly number[], id: number) => firmy.length === 0 || firmy.includes(id);

export type CompanyChoice = { error: string } | { send: number[] };

// A click on a company: the stored choice (all companies when empty) with the company added or
// removed. None left is refused; all of them is sent as the empty list.
export function toggleCompany(firmy: readonly number[], all: readonly number[], id: number): CompanyChoice {
  const base = firmy.length === 0 ? [...all] : [...firmy];
  const next = base.includes(id) ? base.filter((x) => x !== id) : [...base, id];
  if (next.length === 0) return { error: 'Aspoň jedna firma musí ostať zapnutá.' };
  if (next.length === all.length) return { send: [] };
  return { send: next };
}

export const mailboxPicked = (postaUcty: readonly number[], id: number) => postaUcty.includes(id);
export const mailboxShown = (postaUcty: readonly number[], id: number) => postaUcty.length === 0 || postaUcty.includes(id);

// A click on a mailbox: the chosen ids as a set (a repeated id falls together with its first),
// the mailbox taken out or added at the end.
export function toggleMailbox(postaUcty: readonly number[], id: number): number[] {
  const chosen = [...new Set(postaUcty)];
  return chosen.includes(id) ? chosen.filter((x) => x !== id) : [...chosen, id];
}

// The foot line under the mailboxes.
export function mailboxFoot(postaUcty: readonly number[], offered: number): string {
  const which = postaUcty.length > 0 ? `V paneli: ${postaUcty.length} z ${offered}` : 'V paneli sú všetky schránky';
  return `${which} · výber je v profile, platí na všetkých zariadeniach.`;
}

export interface ContactCounts {
  google_dovod: string;
  zdroje: Record<string, number>;
}

// "Zorvelo 12 · Google 3" and the reason why Google gives none, or the note while no counts came.
export function countsLine(counts: ContactCounts | null): string {
  if (!counts) return 'Len čítanie, nič sa do Googlu nezapisuje. Prepojenie: Zorvelo → Nastavenia → Pelinar → Google účet pre poštu.';
  const line = `Zorvelo ${counts.zdroje?.zorvelo ?? 0} · Google ${counts.zdroje?.google ?? 0}`;
  return counts.google_dovod ? `${line} · ${counts.google_dovod}` : line;
}

export function refreshedLine(counts: ContactCounts | null): string {
  return `Kontakty obnovené: Zorvelo ${counts?.zdroje?.zorvelo ?? 0}, Google ${counts?.zdroje?.google ?? 0}.`;
}

export function errorText(e: unknown): string {
  if (e && typeof e === 'object' && 'message' in e && typeof (e as { message: unknown }).message === 'string')
    return (e as { message: string }).message;
  return String(e);
}

// The back end's answers the view reads.
export interface ZorveloJa {
  pouzivatel: { id: number; meno: string; email: string };
  instancia: { url: string; nazov: string; verzia: string };
  firmy: { id: number; nazov: string }[];
}

export interface ZorveloZariadenie {
  id: number;
  nazov: string;
  sparovane_at: string | null;
  posledne_at: string | null;
  toto: boolean;
}

export interface PlanRiadok {
  id: number;
  nazov: string;
  email: string;
  imap_host: string;
  smtp_host: string;
  stav: string;
  poznamka: string | null;
  akcia: string;
}

export interface UctyPrehlad {
  zorvelo_url: string;
  pouzivatel: string;
  plan: PlanRiadok[];
  lokalne: unknown[];
}
