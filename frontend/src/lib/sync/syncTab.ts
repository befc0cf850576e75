// What the profile-sync tab shows and allows, apart from the component: the switch-on rule, the
// labels of the device list, the result line and the guide's items.
import type { SyncConfig } from '../api/types';

// The sync server a device uses when the user names none (the build's default; the back end
// fills it in when the address field is empty).
export const DEFAULT_SYNC_URL = 'https://sync.pelinar.sk';

export const PASS_MIN = 8;

export const isOn = (status: SyncConfig | null | undefined): status is SyncConfig =>
  typeof status?.email === 'string' && status.email !== '';

// The switch-on button: the front end counts length as the page does (UTF-16 units); the back
// end counts characters and refuses with its own text where the two differ.
export const canEnable = (email: string, pass: string, busy: boolean): boolean => !busy && email !== '' && pass.length >= PASS_MIN;

export const defaultSyncDeviceName = (platform: string): string => (platform.includes('Mac') ? 'Mac' : 'Zariadenie');

const PLATFORMS: Record<string, string> = {
  macos: 'Mac',
  windows: 'Windows',
  ios: 'iPhone / iPad',
  android: 'Android',
  linux: 'Linux',
};
export const platformLabel = (platform: string): string => PLATFORMS[platform] ?? platform;

export function syncTime(stamp: string | undefined): string {
  if (!stamp) return '—';
  const d = new Date(stamp);
  return Number.isNaN(d.getTime()) ? stamp : d.toLocaleString('sk-SK');
}

export const lastLine = (status: SyncConfig): string =>
  `Naposledy ${syncTime(status.last_sync)} — ${status.last_result || 'ešte nesynchronizované'}`;

export const lastIsError = (status: SyncConfig): boolean => (status.last_result ?? '').startsWith('chyba');

// The configured e-mail, device name and address under the title.
export const configLine = (status: SyncConfig): string =>
  [status.email, status.device || 'toto zariadenie', status.url].join(' · ');

export const ENABLED_TEXT = (answer: unknown): string => `Zapnuté: ${String(answer)}`;
export const OFF_TEXT = 'Synchronizácia vypnutá na tomto zariadení. Profil na serveri ostáva.';
export const DELETED_TEXT = 'Profil je zo servera zmazaný a synchronizácia vypnutá.';
export const MISMATCH_TEXT = 'Heslá sa nezhodujú.';

export const DELETE_CONFIRM = {
  nadpis: 'Zmazať profil zo servera?',
  text: 'Šifrovaný profil sa zo servera natrvalo odstráni a synchronizácia sa vypne. Podpisy, účty a nastavenia v tomto zariadení ostanú. Ostatné zariadenia sa prestanú synchronizovať.',
  ano: 'Zmazať natrvalo',
  nebezpecne: true,
};

// One item of the guide: pieces of text, the bold ones marked.
export type GuidePiece = { text: string; bold?: boolean };

export function guideItems(address: string): GuidePiece[][] {
  return [
    [
      { text: 'Čo sa synchronizuje:', bold: true },
      { text: ' podpisy, pravidlá, vzhľad, poradie účtov, zoznam poštových účtov (meno, e\u2011mail, servery) a CardDAV/CalDAV účty. ' },
      { text: 'Nikdy nie heslá', bold: true },
      { text: ' — tie ostávajú v kľúčenke systému každého zariadenia.' },
    ],
    [
      { text: 'Šifrovanie v zariadení:', bold: true },
      {
        text: ' z hlavného hesla a e\u2011mailu sa odvodí kľúč (PBKDF2, 600 000 iterácií). Profil sa zašifruje AES\u2011256\u2011GCM ešte pred odoslaním. Server dostane len šifrovaný blob a otlačok overovacieho kľúča — obsah nevie prečítať ani my.',
      },
    ],
    [
      { text: 'Kde sa ukladá:', bold: true },
      { text: ` ${address} (Cloudflare Worker + KV, jeden blob na e\u2011mail). Vlastný server sa dá nastaviť.` },
    ],
    [
      { text: 'Kedy:', bold: true },
      { text: ' pri štarte, po každom uložení nastavení a každých 5 minút. Novší profil (podľa času zmeny) vyhráva; konflikt sa nespája, ale prehráva sa najnovšia verzia.' },
    ],
    [
      { text: 'Ďalšie zariadenie:', bold: true },
      { text: ' nainštaluj Pelinar, otvor Nastavenia → Pelinar Sync, zadaj ' },
      { text: 'rovnaký e\u2011mail a hlavné heslo', bold: true },
      {
        text: '. Podpisy a vzhľad sú tam hneď; účty prídu bez hesiel — doplníš ich v Účty → Upraviť, alebo si ich stiahneš zo Zorvela aj s heslami (Nastavenia → Zorvelo).',
      },
    ],
    [
      { text: 'Hlavné heslo sa nedá obnoviť.', bold: true },
      { text: ' Keď ho zabudneš, profil na serveri zostane nečitateľný — vypni synchronizáciu, zapni ju s novým heslom a profil sa nahrá nanovo z tohto zariadenia.' },
    ],
    [
      { text: 'Vypnutie', bold: true },
      { text: ' na jednom zariadení nemaže profil na serveri ani na ostatných zariadeniach. ' },
      { text: 'Zmazať profil zo servera', bold: true },
      { text: ' ho odstráni natrvalo (zrušenie účtu synchronizácie).' },
    ],
  ];
}
