// The section "Kontakty a kalendáre": the DAV accounts of the settings document, the form of a
// new account and its provider presets.
import type { Profile } from '../api/types';
import { count } from '../text/plural';

export interface DavCollection {
  href: string;
  name: string;
  enabled: boolean;
  color: string;
}

export interface DavAccount {
  id: string;
  name: string;
  provider: string;
  username: string;
  carddav_url: string;
  caldav_url: string;
  addressbooks: DavCollection[];
  calendars: DavCollection[];
  color: string;
}

export interface DavForm {
  provider: string;
  name: string;
  username: string;
  password: string;
  carddav_url: string;
  caldav_url: string;
  color: string;
}

export const PROVIDERS: Array<[string, string]> = [['icloud', 'iCloud'], ['fastmail', 'Fastmail'], ['nextcloud', 'Nextcloud'], ['custom', 'Vlastný']];

export function providerName(provider: string): string {
  switch (provider) {
    case 'icloud':
      return 'iCloud';
    case 'fastmail':
      return 'Fastmail';
    case 'nextcloud':
      return 'Nextcloud';
    default:
      return 'Vlastný server';
  }
}

export const newForm = (): DavForm => ({ provider: 'icloud', name: 'iCloud', username: '', password: '', carddav_url: '', caldav_url: '', color: '#1F3A6B' });

// Another provider renames the account; every other field, the hidden addresses too, stays.
export const chooseProvider = (form: DavForm, provider: string): DavForm => ({ ...form, provider, name: providerName(provider) });

// Only a server of one's own needs its addresses typed.
export const showsUrls = (provider: string) => provider === 'nextcloud' || provider === 'custom';

export const canAdd = (form: DavForm, busy: string) => busy === '' && form.username !== '' && form.password !== '';

export function davAccounts(profile: Profile | null | undefined): DavAccount[] {
  return Array.isArray(profile?.dav) ? (profile!.dav as DavAccount[]) : [];
}

export const ADDED_TEXT = 'Účet pridaný. Zapni si adresáre a kalendáre, ktoré chceš vidieť.';
export const importedText = (name: string, n: number) => `${name}: ${count(n, 'kontakt')} v cache.`;
export const removeQuestion = (name: string) => ({
  nadpis: `Odobrať ${name}?`,
  text: 'Heslo sa zmaže z trezoru zariadenia a kontakty z cache. Na serveri sa nič nemaže.',
  ano: 'Odobrať',
  nebezpecne: true,
});
