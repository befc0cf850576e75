// What the section "Pravidlá" decides without the back end: the fixed choices, the defaults of
// the spam settings, the reading of a typed spam value, which older spam rules a new one
// replaces, and the Slovak answers of the two apply buttons.
import type { Profile } from '../api/types';
import type { SpamRule } from '../list/spam';
import { COUNTED, plural } from '../text/plural';

export interface MailRule {
  id: string;
  name: string;
  enabled: boolean;
  field: 'any' | 'from' | 'subject' | string;
  contains: string;
  action: string;
}

export interface SpamSettings {
  pravidla: SpamRule[];
  skore: boolean;
  prah: number;
  [key: string]: unknown;
}

export const FIELD_CHOICES: ReadonlyArray<[string, string]> = [
  ['any', 'odosielateľ alebo predmet'],
  ['from', 'odosielateľ'],
  ['subject', 'predmet'],
];

export const ACTION_CHOICES: ReadonlyArray<[string, string]> = [
  ['archive', 'archivovať'],
  ['mark_read', 'označiť ako prečítané'],
  ['flag', 'hviezdička'],
  ['trash', 'presunúť do koša'],
  ['move', 'presunúť do priečinka…'],
];

export const STRICTNESS_CHOICES: ReadonlyArray<[number, string]> = [
  [3, 'prísna (od 3 bodov)'],
  [5, 'bežná (od 5 bodov)'],
  [8, 'mierna (od 8 bodov)'],
];

export const SPAM_KIND_CHOICES: ReadonlyArray<[SpamRule['druh'], string]> = [
  ['blok', 'Blokovať → Spam'],
  ['povol', 'Vždy povoliť'],
  ['slovo', 'Slovo v predmete → Spam'],
];

export const spamKindLabel = (druh: string) => SPAM_KIND_CHOICES.find(([k]) => k === druh)?.[1] ?? druh;

export const EXAMPLE_ADDRESS = 'ponuky@obchod.sk';
export const EXAMPLE_DOMAIN = 'obchod.sk';
export const VALUE_PLACEHOLDER = (druh: string) =>
  druh === 'slovo' ? 'slovo v predmete, napr. výhra' : `${EXAMPLE_ADDRESS} alebo ${EXAMPLE_DOMAIN}`;
export const REFUSAL = (druh: string) =>
  druh === 'slovo' ? 'Slovo musí mať aspoň 2 znaky.' : `Zadaj e-mailovú adresu (${EXAMPLE_ADDRESS}) alebo doménu (@${EXAMPLE_DOMAIN}).`;

// The spam settings of the profile copy, created or completed in place so that the view can
// bind to them: no object gives an empty list, the score on and the threshold 5.
export function ensureSpamSettings(profile: Profile): SpamSettings {
  const p = profile as Profile & { spam?: Partial<SpamSettings> | null };
  if (!p.spam || typeof p.spam !== 'object') p.spam = { pravidla: [], skore: true, prah: 5 };
  const s = p.spam;
  if (!Array.isArray(s.pravidla)) s.pravidla = [];
  if (typeof s.skore !== 'boolean') s.skore = true;
  if (!s.prah) s.prah = 5;
  return s as SpamSettings;
}

export function ensureRules(profile: Profile): MailRule[] {
  const p = profile as Profile & { rules?: MailRule[] };
  if (!Array.isArray(p.rules)) p.rules = [];
  return p.rules;
}

const DOMAIN = /^[a-z0-9-]+(\.[a-z0-9-]+)+$/;
const ADDRESS = /^[^\s@<>"]+@[a-z0-9-]+(\.[a-z0-9-]+)+$/;

// The value a typed text stands for, or null when it is refused. A bare domain is kept with "@"
// in front, which is how the back end tells a domain rule from an address rule.
export function normalizeSpamValue(druh: string, text: string): string | null {
  const v = text.trim().toLowerCase();
  if (v === '' || v.length > 200) return null;
  if (druh === 'slovo') return v.length >= 2 ? v : null;
  if (v.startsWith('@')) return DOMAIN.test(v.slice(1)) ? v : null;
  if (DOMAIN.test(v)) return `@${v}`;
  if (ADDRESS.test(v)) return v;
  return null;
}

const wordFamily = (druh: string) => druh === 'slovo';

// The rule list after adding one: a rule of the same value, account scope and family (word or
// sender) gives way to it, so "blok" replaces "povol" for the same address and account.
export function withTabSpamRule(rules: readonly SpamRule[], druh: SpamRule['druh'], hodnota: string, ucet: string, now = new Date()): SpamRule[] {
  const kept = rules.filter((r) => !(r.hodnota === hodnota && (r.ucet ?? '') === ucet && wordFamily(r.druh) === wordFamily(druh)));
  return [...kept, { id: `s${now.getTime().toString(36)}`, druh, hodnota, ucet, vytvorene: now.toISOString() }];
}

export const newMailRule = (now = new Date()): MailRule => ({
  id: `r${now.getTime().toString(36)}`,
  name: '',
  enabled: true,
  field: 'from',
  contains: '',
  action: 'archive',
});

// The entry the action list shows: every "move:…" is the one "move" entry.
export const actionChoice = (action: string) => (action.startsWith('move:') ? 'move' : action);
export const moveFolder = (action: string) => (action.startsWith('move:') ? action.slice('move:'.length) : '');
export const actionFor = (choice: string, current: string) => (choice === 'move' ? `move:${moveFolder(current)}` : choice);
export const moveAction = (typed: string) => `move:${typed.trim()}`;

export const canApplyRules = (rules: readonly MailRule[]) => rules.some((r) => r.enabled && r.contains.trim() !== '');
export const canApplySpam = (rules: readonly SpamRule[]) => rules.some((r) => r.druh !== 'povol');

export function rulesAppliedText(n: number): string {
  if (n <= 0) return 'Žiadna neprečítaná správa v doručených sa nezhodla.';
  return `Uplatnené na ${plural(n, COUNTED.spravu)}.`;
}

export const spamAppliedText = (n: number) => (n > 0 ? `Do Spamu presunuté: ${n}.` : 'V doručených nič nezodpovedá blokovaniu.');

// Swaps the rule at i with its neighbour at j; out of range does nothing.
export function swapRules(rules: MailRule[], i: number, j: number): void {
  if (i < 0 || j < 0 || i >= rules.length || j >= rules.length) return;
  [rules[i], rules[j]] = [rules[j], rules[i]];
}
