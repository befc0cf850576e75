// The contacts view's list: rows of every source grouped by company, with the texts of the
// group headers and of the people's rows. Pure functions of the loaded rows, the source filter
// and the search text.
import type { ContactRow, Profile } from '../api/types';
import { davAccounts } from '../dav/davTab';

export type SourceFilter = 'all' | 'zorvelo' | 'google' | 'dav';
export type SourceGroup = Exclude<SourceFilter, 'all'>;

export const NO_COMPANY = 'Bez firmy';

export interface ContactGroup {
  name: string;
  // the company's own row, when the company is in the list
  company: ContactRow | null;
  people: ContactRow[];
}

const collator = new Intl.Collator('sk');

export const isCompanyRow = (row: Pick<ContactRow, 'id'>) => row.id.startsWith('mf');

export function sourceGroup(source: string): SourceGroup {
  if (source === 'zorvelo') return 'zorvelo';
  if (source === 'google') return 'google';
  return 'dav';
}

export function sourceLabel(source: string, profile: Profile | null): string {
  if (source === 'zorvelo') return 'Zorvelo';
  if (source === 'google') return 'Google';
  return davAccounts(profile).find((a) => `dav:${a.id}` === source)?.name ?? 'CardDAV';
}

export function sourceCounts(rows: readonly ContactRow[]): Record<SourceFilter, number> {
  const counts = { all: rows.length, zorvelo: 0, google: 0, dav: 0 };
  for (const r of rows) counts[sourceGroup(r.source)]++;
  return counts;
}

// The filter bar is worth showing only when another source than the companion's has rows.
export function showsFilterBar(counts: Record<SourceFilter, number>): boolean {
  return counts.all > 0 && (counts.google > 0 || counts.dav > 0);
}

// The company names a person is listed under: its companies, else its one company, else none.
export function companyNamesOf(row: ContactRow): string[] {
  if (row.companies.length > 0) return row.companies;
  return row.company ? [row.company] : [];
}

export function contactGroups(rows: readonly ContactRow[], filter: SourceFilter, search: string): ContactGroup[] {
  const shown = filter === 'all' ? rows : rows.filter((r) => sourceGroup(r.source) === filter);
  const byName = new Map<string, ContactGroup>();
  const groupOf = (name: string) => {
    let g = byName.get(name);
    if (!g) byName.set(name, (g = { name, company: null, people: [] }));
    return g;
  };
  for (const r of shown) if (isCompanyRow(r)) groupOf(r.name).company = r;
  const loose: ContactRow[] = [];
  for (const r of shown) {
    if (isCompanyRow(r)) continue;
    const names = companyNamesOf(r);
    if (names.length === 0) loose.push(r);
    // a name given twice still lists the person once in that group
    for (const name of new Set(names)) groupOf(name).people.push(r);
  }
  const keepEmpty = search !== '';
  const groups = [...byName.values()].filter((g) => keepEmpty || g.people.length > 0).sort((a, b) => collator.compare(a.name, b.name));
  if (loose.length > 0) groups.push({ name: NO_COMPANY, company: null, people: loose });
  return groups;
}

// "firma · Žilina" → "Žilina", "firma" → "": a company row's position holds its town.
export function companyTown(position: string): string {
  if (!position.startsWith('firma')) return position;
  const rest = position.slice('firma'.length);
  return rest.startsWith(' · ') ? rest.slice(3) : rest;
}

// The muted line of a group header: the company's town, e-mail and phone.
export function companyFacts(company: ContactRow | null): string {
  if (!company) return '';
  return [companyTown(company.position), company.email, company.phone].filter((x) => x !== '').join(' · ');
}

// A person's third line in one group, or '' when the row shows none.
export function personLine(row: ContactRow, groupName: string, filter: SourceFilter, label: string): string {
  const others = row.companies.filter((c) => c !== groupName);
  if (!row.position && others.length === 0 && filter !== 'all') return '';
  const parts = [row.position, others.length > 0 ? `aj: ${others.join(', ')}` : '', filter === 'all' ? label : ''];
  return parts.filter((x) => x !== '').join(' · ');
}

// The grouped list as one run of lines for a list that draws only what is in sight: each group's
// header, then its people. `top` counts from the list's start in the given line heights.
export type ContactLine =
  | { kind: 'head'; key: string; group: ContactGroup; top: number }
  | { kind: 'person'; key: string; group: ContactGroup; row: ContactRow; top: number };

export function contactLines(groups: readonly ContactGroup[], headHeight: number, rowHeight: number): ContactLine[] {
  const lines: ContactLine[] = [];
  let top = 0;
  for (const group of groups) {
    lines.push({ kind: 'head', key: `h:${group.name}`, group, top });
    top += headHeight;
    for (const row of group.people) {
      lines.push({ kind: 'person', key: `p:${group.name}:${row.id}`, group, row, top });
      top += rowHeight;
    }
  }
  return lines;
}

// The index of the first line that reaches below `y` (binary search over the tops).
export function lineAt(lines: readonly ContactLine[], y: number): number {
  let lo = 0;
  let hi = lines.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (lines[mid].top <= y) lo = mid;
    else hi = mid - 1;
  }
  return Math.max(0, lo);
}
