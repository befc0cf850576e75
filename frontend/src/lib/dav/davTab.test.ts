// The DAV section's form rules.
import { describe, expect, it } from 'vitest';
import { canAdd, chooseProvider, davAccounts, importedText, newForm, showsUrls } from './davTab';

describe('the DAV account form', () => {
  it('starts on iCloud with its name and colour, everything else empty', () => {
    expect(newForm()).toEqual({ provider: 'icloud', name: 'iCloud', username: '', password: '', carddav_url: '', caldav_url: '', color: '#1F3A6B' });
  });

  it.each([
    ['icloud', 'iCloud', false],
    ['fastmail', 'Fastmail', false],
    ['nextcloud', 'Nextcloud', true],
    ['custom', 'Vlastný server', true],
  ])('%s: the name %s replaces a typed one; addresses shown: %s', (provider, name, urls) => {
    const typed = { ...newForm(), provider: 'custom', name: 'Môj', username: 'ja', carddav_url: 'https://dav.test/' };
    const form = chooseProvider(typed, provider);
    expect(form).toEqual({ ...typed, provider, name });
    expect(showsUrls(provider)).toBe(urls);
  });

  it.each([
    ['', 'heslo', '', false],
    ['ja', '', '', false],
    ['ja', 'heslo', '', true],
    ['ja', 'heslo', 'add', false],
    ['ja', 'heslo', 'dav-1', false],
  ])('user %j, password %j, busy %j: add allowed %s', (username, password, busy, ok) => {
    expect(canAdd({ ...newForm(), username, password }, busy)).toBe(ok);
  });

  it('reads the accounts of the settings document', () => {
    expect(davAccounts({})).toEqual([]);
    expect(davAccounts({ dav: [{ id: 'dav-1' }] }).map((a) => a.id)).toEqual(['dav-1']);
    expect(importedText('Fastmail', 12)).toBe('Fastmail: 12 kontaktov v cache.');
  });
});
