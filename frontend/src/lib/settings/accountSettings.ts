// The account section's settings beside the accounts: how much mail is fetched (`sync`) and
// the status of the default mail application.
import { commandApi } from '../api/commandApi';
import type { Profile } from '../api/types';

export interface SyncNastavenie {
  days: number;
  cache_dni: number;
  prilohy: string;
  prilohy_dni: number;
  [key: string]: unknown;
}

export const DEFAULT_SYNC: SyncNastavenie = { days: 0, cache_dni: 0, prilohy: 'pri_otvoreni', prilohy_dni: 30 };

export const syncOf = (p: Profile): SyncNastavenie => ({ ...DEFAULT_SYNC, ...((p.sync as Partial<SyncNastavenie> | undefined) ?? {}) });

export interface SyncSelect {
  label: string;
  field: 'days' | 'cache_dni' | 'prilohy' | 'prilohy_dni';
  numeric: boolean;
  choices: Array<[number | string, string]>;
}

export const SYNC_SELECTS: SyncSelect[] = [
  {
    label: 'Správy za obdobie',
    field: 'days',
    numeric: true,
    choices: [
      [0, 'všetko (predvolené — 1000 najnovších na priečinok, staršie tlačidlom „Načítať staršie“)'],
      [30, '30 dní'],
      [90, '90 dní'],
      [365, '1 rok'],
      [1095, '3 roky'],
    ],
  },
  {
    label: 'Cache tiel správ mazať po',
    field: 'cache_dni',
    numeric: true,
    choices: [
      [30, '30 dňoch'],
      [90, '90 dňoch'],
      [180, '180 dňoch'],
      [365, 'roku'],
      [0, 'nikdy (predvolené — správy ostávajú v zariadení, kým ich nezmažeš)'],
    ],
  },
  {
    label: 'Prílohy',
    field: 'prilohy',
    numeric: false,
    choices: [
      ['pri_otvoreni', 'sťahovať až pri otvorení správy'],
      ['automaticky', 'sťahovať automaticky (len nové)'],
    ],
  },
  {
    label: 'Automaticky len za posledných',
    field: 'prilohy_dni',
    numeric: true,
    choices: [
      [7, '7 dní'],
      [30, '30 dní'],
      [90, '90 dní'],
    ],
  },
];

export interface MailAppStatus {
  podporovane: boolean;
  je_pelinar: boolean;
  aplikacia: string;
  cesta: string;
  tato_cesta: string;
}

// null when the status cannot be read (the part stays hidden).
export function readMailAppStatus(): Promise<MailAppStatus | null> {
  return commandApi.predvolenyMailStav().then(
    (s) => (s && typeof s === 'object' ? (s as MailAppStatus) : null),
    () => null,
  );
}
