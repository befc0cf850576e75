// The sections of the settings window: their names, search words and the profile fields that
// mark each as unsaved; the search over them and the unsaved-section marks.
import type { Profile } from '../api/types';

export type SectionId = 'signatures' | 'appearance' | 'accounts' | 'rules' | 'zorvelo' | 'dav' | 'sync' | 'ai' | 'bezpecnost' | 'update';

export interface Section {
  id: SectionId;
  nazov: string;
  kratko: string;
  ikona: string;
  popis: string;
  slova: string[];
  // profile fields whose difference marks the section as unsaved
  fields: string[];
}

export const SECTIONS: readonly Section[] = [
  {
    id: 'signatures',
    nazov: 'Podpisy',
    kratko: 'pre účty a skupiny',
    ikona: 'signature',
    popis: 'Podpisy pod správy — pre účet alebo celú skupinu, na všetkých zariadeniach.',
    slova: ['podpis', 'HTML podpisu', 'predvolený podpis', 'podpis pre skupinu', 'nový podpis'],
    fields: ['signatures'],
  },
  {
    id: 'appearance',
    nazov: 'Vzhľad',
    kratko: 'štýl, téma, hustota, písmo',
    ikona: 'palette',
    popis: 'Štýl, téma, hustota zoznamu a veľkosť písma.',
    slova: ['štýl', 'Svieži', 'Pelinar', 'téma', 'svetlá', 'tmavá', 'tmavý režim', 'podľa systému', 'hustota', 'kompaktná', 'pohodlná', 'písmo', 'veľkosť písma', 'vlákna', 'potiahnutie', 'swipe', 'gesto', 'farby'],
    fields: ['appearance'],
  },
  {
    id: 'accounts',
    nazov: 'Účty',
    kratko: 'účty, skupiny, sťahovanie pošty',
    ikona: 'user',
    popis: 'Poštové účty, predvolený odosielateľ, skupiny účtov a koľko pošty sa sťahuje.',
    slova: ['účet', 'pridať účet', 'IMAP', 'SMTP', 'heslo', 'predvolený odosielateľ', 'skupiny účtov', 'predvolená e-mailová aplikácia', 'mailto', 'hĺbka synchronizácie', 'cache', 'prílohy', 'staršie správy', 'odstrániť účet'],
    fields: ['default_account', 'groups', 'account_groups', 'sync'],
  },
  {
    id: 'rules',
    nazov: 'Pravidlá',
    kratko: 'nová pošta a spam',
    ikona: 'filter',
    popis: 'Čo sa má stať s novou poštou a ochrana pred spamom.',
    slova: ['pravidlo', 'filter', 'spam', 'blokovať', 'povoliť', 'presunúť do priečinka', 'archív', 'newsletter', 'skóre spamu'],
    fields: ['rules', 'spam', 'odpoved_na'],
  },
  {
    id: 'zorvelo',
    nazov: 'Zorvelo',
    kratko: 'spárovanie a pošta zo Zorvela',
    ikona: 'link',
    popis: 'Spárovanie so Zorvelom: účty, podpisy, kontakty, kalendár a pošta zo Zorvela.',
    slova: ['Zorvelo', 'spárovať', 'párovací kód', 'pošta zo Zorvela', 'kontakty zo Zorvela', 'Google kalendár', 'zariadenia', 'odpárovať'],
    fields: [],
  },
  {
    id: 'dav',
    nazov: 'Kontakty a kalendáre',
    kratko: 'Zorvelo, Google, CardDAV',
    ikona: 'calendar',
    popis: 'Kontakty a kalendáre zo Zorvela, Googlu alebo CardDAV / CalDAV.',
    slova: ['kontakty', 'kalendár', 'CardDAV', 'CalDAV', 'iCloud', 'Fastmail', 'Nextcloud', 'Google', 'heslo aplikácie'],
    fields: [],
  },
  {
    id: 'sync',
    nazov: 'Pelinar Sync',
    kratko: 'synchronizácia, šifrovanie',
    ikona: 'cloud',
    popis: 'Jeden profil na všetkých zariadeniach, šifrovaný v zariadení.',
    slova: ['synchronizácia profilu', 'hlavné heslo', 'zariadenia', 'šifrovanie', 'ďalšie zariadenie', 'zmazať profil zo servera'],
    fields: [],
  },
  {
    id: 'ai',
    nazov: 'AI',
    kratko: 'zhrnutia, návrhy, ochrana',
    ikona: 'sparkle',
    popis: 'AI v zariadení: zhrnutia, návrhy odpovedí a ochrana pred napadnutím cez e-mail.',
    slova: ['umelá inteligencia', 'Ollama', 'model', 'zhrnutie', 'návrh odpovede', 'môj štýl', 'ochrana pred napadnutím'],
    fields: [],
  },
  {
    id: 'bezpecnost',
    nazov: 'Zabezpečenie',
    kratko: 'spojenia a obrázky',
    ikona: 'shield',
    popis: 'Kam sa Pelinar pripája, ako sú spojenia šifrované a obrázky v e-mailoch.',
    slova: ['obrázky v e-mailoch', 'sledovanie', 'spojenia', 'súkromie', 'šifrovanie', 'post-kvantové', 'http'],
    fields: [],
  },
  {
    id: 'update',
    nazov: 'Aktualizácie',
    kratko: 'nové verzie Pelinaru',
    ikona: 'download',
    popis: 'Nové verzie Pelinaru.',
    slova: ['aktualizácia', 'verzia', 'nová verzia', 'reštart'],
    fields: [],
  },
];

export const sectionById = (id: string): Section | undefined => SECTIONS.find((s) => s.id === id);

// Decomposed, without combining marks, lower-cased: "Písmo" and "pismo" read alike.
export function normalize(text: string): string {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

export interface Listed {
  section: Section;
  // at most three search words that hold every word of the search
  matches: string[];
}

// The sections the search lists, in table order. `offered`: the sections the window offers.
export function searchSections(text: string, offered: readonly Section[]): Listed[] {
  const query = normalize(text).trim();
  if (query === '') return offered.map((section) => ({ section, matches: [] }));
  const words = query.split(/\s+/);
  const holdsAll = (t: string) => words.every((w) => t.includes(w));
  const listed: Listed[] = [];
  for (const section of offered) {
    const matches = section.slova.filter((s) => holdsAll(normalize(s))).slice(0, 3);
    if (matches.length > 0 || holdsAll(normalize(`${section.nazov} ${section.popis}`))) listed.push({ section, matches });
  }
  return listed;
}

// The words a search that finds nothing suggests.
export const SUGGESTIONS = ['písmo', 'podpis', 'spam'] as const;

const fieldText = (doc: Record<string, unknown>, field: string) => JSON.stringify(doc[field] ?? null);

// The sections whose fields differ between the working copy and the saved document.
export function dirtySectionIds(working: Profile, savedText: string, offered: readonly Section[] = SECTIONS): SectionId[] {
  if (JSON.stringify(working) === savedText) return [];
  let saved: Record<string, unknown>;
  try {
    saved = JSON.parse(savedText) as Record<string, unknown>;
  } catch {
    saved = {};
  }
  return offered.filter((s) => s.fields.some((f) => fieldText(working, f) !== fieldText(saved, f))).map((s) => s.id);
}
