// The new-contact form and the contact card: how they fill their fields, which companies the
// form suggests, when saving is possible, what each save sends and which text it reports.
import type { ContactRow, NovyKontaktVysledok } from '../api/types';
import { companyNamesOf, companyTown, isCompanyRow } from './contactGroups';

export interface NewContactPreset {
  name?: string;
  email?: string;
}

export interface NewContactFields {
  meno: string;
  priezvisko: string;
  email: string;
  telefon: string;
  pozicia: string;
  firma_nazov: string;
  poznamka: string;
}

export interface CardFields {
  meno: string;
  priezvisko: string;
  nazov: string;
  email: string;
  telefon: string;
  pozicia: string;
  firma_nazov: string;
}

export const SUGGESTIONS_MAX = 6;
export const KNOWN_COMPANIES_LIMIT = 500;

// First name and the rest of a name, split at runs of white space.
function splitName(name: string): { meno: string; priezvisko: string } {
  const parts = name.trim().split(/\s+/).filter(Boolean);
  return { meno: parts[0] ?? '', priezvisko: parts.slice(1).join(' ') };
}

// A sender's display name may come quoted or with the address's brackets.
export function presetFields(preset: NewContactPreset): NewContactFields {
  const { meno, priezvisko } = splitName((preset.name ?? '').replace(/["<>]/g, ''));
  return { meno, priezvisko, email: preset.email ?? '', telefon: '', pozicia: '', firma_nazov: '', poznamka: '' };
}

const folded = (text: string) => text.trim().toLowerCase();

export function companySuggestions(known: readonly ContactRow[], firmaNazov: string): ContactRow[] {
  const typed = folded(firmaNazov);
  if (typed === '') return [];
  return known.filter((c) => c.name.toLowerCase().includes(typed) && c.name.toLowerCase() !== typed).slice(0, SUGGESTIONS_MAX);
}

export function matchedCompany(known: readonly ContactRow[], firmaNazov: string): ContactRow | null {
  const typed = folded(firmaNazov);
  if (typed === '') return null;
  return known.find((c) => c.name.toLowerCase() === typed) ?? null;
}

// The server's number of a companion row: its id without "mk" or "mf".
export function serverNumber(row: Pick<ContactRow, 'id'>): number {
  return Number(row.id.replace(/^m[kf]/, ''));
}

// Whether saving founds a company: a name is typed that no known company has.
export function foundsCompany(known: readonly ContactRow[], firmaNazov: string): boolean {
  return firmaNazov !== '' && matchedCompany(known, firmaNazov) === null;
}

// An address alone is enough; without one, both names are needed. Blanks count as filled.
export function canSaveNewContact(f: NewContactFields, busy: boolean): boolean {
  return !busy && (f.email !== '' || (f.meno !== '' && f.priezvisko !== ''));
}

// The fields go as typed; the server chooses the company filter itself.
export function newContactArgument(f: NewContactFields, known: readonly ContactRow[]) {
  const match = matchedCompany(known, f.firma_nazov);
  return {
    meno: f.meno,
    priezvisko: f.priezvisko,
    email: f.email,
    telefon: f.telefon,
    pozicia: f.pozicia,
    firma_id: match ? serverNumber(match) : null,
    firma_nazov: f.firma_nazov,
    poznamka: f.poznamka,
  };
}

export function newContactSavedText(answer: NovyKontaktVysledok, founded: boolean): string {
  if (answer.existuje) return `V Adresári už je: ${answer.meno}. Nič sa nezdvojilo.`;
  return `Uložené do Adresára Zorvela (označené „z Pelinaru“)${founded ? ', firma založená' : ''}.`;
}

export const CARD_SAVED = 'Uložené do Adresára Zorvela.';

export function cardFields(row: ContactRow): CardFields {
  const company = isCompanyRow(row);
  const { meno, priezvisko } = company ? { meno: '', priezvisko: '' } : splitName(row.name);
  return {
    meno,
    priezvisko,
    nazov: row.name,
    email: row.email,
    telefon: row.phone,
    pozicia: company ? '' : row.position,
    firma_nazov: row.companies[0] ?? (row.company || ''),
  };
}

// What the card sends: a company its name and contacts, a person its own fields.
export function cardEditArgument(row: ContactRow, f: CardFields) {
  const id = serverNumber(row);
  if (isCompanyRow(row)) return { id, firma: true, nazov: f.nazov, email: f.email, telefon: f.telefon };
  return { id, meno: f.meno, priezvisko: f.priezvisko, email: f.email, telefon: f.telefon, pozicia: f.pozicia, firma_nazov: f.firma_nazov };
}

// "Ján Novák <jan@…>", or the address alone when the name adds nothing.
export function writeAddress(row: Pick<ContactRow, 'name' | 'email'>): string {
  return row.name !== '' && row.name !== row.email ? `${row.name} <${row.email}>` : row.email;
}

export function cardCompanies(row: ContactRow): string {
  return companyNamesOf(row).filter((c) => c !== '').join(', ');
}

export function cardSecondLine(row: ContactRow): string {
  if (isCompanyRow(row)) return companyTown(row.position);
  return [row.position, cardCompanies(row)].filter((x) => x !== '').join(' · ');
}

export function cardSourceLabel(source: string): string {
  if (source === 'zorvelo') return 'Zorvelo';
  return source.startsWith('dav:') ? 'CardDAV' : source;
}

// Whether the sender of the open message is a contact already. Without an address, or when the
// search fails, the sender counts as known, so nothing offers to save it.
export async function senderIsKnown(address: string, search: (q: string, limit: number) => Promise<ContactRow[]>): Promise<boolean> {
  if (!address) return true;
  try {
    const found = await search(address, 5);
    return found.some((c) => c.email.toLowerCase() === address.toLowerCase());
  } catch {
    return true;
  }
}
