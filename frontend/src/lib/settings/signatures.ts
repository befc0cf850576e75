// Signatures in the working copy: a new one, the main-signature keys (an account id, or "grp:"
// and a group id), the accounts a signature applies to, and the short texts the list shows.
import type { Account, Profile, Signature } from '../api/types';

export interface Group {
  id: string;
  name: string;
  color: string;
}

export const GROUP_KEY = 'grp:';

const TEMPLATE =
  '<div><b>Meno Priezvisko</b><br>pozícia · firma<br><a href="tel:+421">+421 …</a> · <a href="mailto:meno@firma.sk">meno@firma.sk</a></div>';

export function newSignature(id: string = crypto.randomUUID()): Signature {
  return { id, name: 'Nový podpis', source: '', html: TEMPLATE, mobile_html: '', default_for: [] };
}

export const defaultFor = (s: Signature): string[] => (Array.isArray(s.default_for) ? (s.default_for as string[]) : []);

// Each account and each group has at most one main signature.
export function toggleDefault(signatures: Signature[], signature: Signature, key: string): void {
  if (defaultFor(signature).includes(key)) {
    signature.default_for = defaultFor(signature).filter((k) => k !== key);
    return;
  }
  for (const s of signatures) if (defaultFor(s).includes(key)) s.default_for = defaultFor(s).filter((k) => k !== key);
  signature.default_for = [...defaultFor(signature), key];
}

export const groupsOf = (p: Profile): Group[] => (Array.isArray(p.groups) ? (p.groups as Group[]) : []);
export const accountGroupsOf = (p: Profile): Record<string, string> =>
  p.account_groups && typeof p.account_groups === 'object' ? (p.account_groups as Record<string, string>) : {};

// The accounts a signature applies to: its own keys, then through a group for accounts that
// have no main signature of their own.
export function appliesTo(p: Profile, signature: Signature, accounts: Account[]): Account[] {
  const own = defaultFor(signature);
  const others = (p.signatures ?? []).filter((s) => s !== signature && s.id !== signature.id);
  const map = accountGroupsOf(p);
  return accounts.filter((a) => {
    if (own.includes(a.id)) return true;
    if (others.some((s) => defaultFor(s).includes(a.id))) return false;
    const group = map[a.email.toLowerCase()];
    return group !== undefined && own.includes(GROUP_KEY + group);
  });
}

export interface KeyLabel {
  text: string;
  color: string;
}

// "skupina {name}" or the account's name (its address when unnamed); null when it names nothing.
export function keyLabel(p: Profile, key: string, accounts: Account[]): KeyLabel | null {
  if (key.startsWith(GROUP_KEY)) {
    const g = groupsOf(p).find((x) => x.id === key.slice(GROUP_KEY.length));
    return g ? { text: `skupina ${g.name}`, color: g.color || 'var(--muted)' } : null;
  }
  const a = accounts.find((x) => x.id === key);
  return a ? { text: a.name || a.email, color: a.color || 'var(--muted)' } : null;
}

export const accountButtonText = (a: Account): string => (a.name && a.name !== a.email ? `${a.name} · ${a.email}` : a.email);

export function signaturePreview(html: string): string {
  const text = html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim();
  return text === '' ? 'prázdny podpis' : [...text].slice(0, 90).join('');
}
