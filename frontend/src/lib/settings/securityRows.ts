// The security overview's rows as the security tab shows them: grouped by `skupina` in the
// order the groups first occur, with the badge of each level.
export interface SecurityRow {
  skupina: string;
  nazov: string;
  adresa: string;
  uroven: string;
  popis: string;
  detail: string;
}

export const BADGES: Record<string, string> = {
  pq: '🛡 Post-kvantové',
  klasicke: '🔒 Šifrované klasicky',
  system: '🔒 Šifrované klasicky',
  chyba: '⚠ Pozor',
};

export const badgeText = (uroven: string): string => BADGES[uroven] ?? '';

export function groupRows(rows: SecurityRow[]): Array<{ skupina: string; rows: SecurityRow[] }> {
  const groups: Array<{ skupina: string; rows: SecurityRow[] }> = [];
  for (const r of rows) {
    let g = groups.find((x) => x.skupina === r.skupina);
    if (!g) groups.push((g = { skupina: r.skupina, rows: [] }));
    g.rows.push(r);
  }
  return groups;
}
