import { describe, expect, it } from 'vitest';
import {
  accountsNoun,
  avatarLetters,
  codeReady,
  defaultDeviceName,
  deviceTime,
  errorText,
  hostOf,
  initialAddress,
  mailboxShown,
  PRESETS,
  rewriteStoredAddress,
  toggleCompany,
  toggleMailbox,
  mailboxFoot,
  countsLine,
  refreshedLine,
  unreadNoun,
} from './zorveloView';

describe('the stored address offered in the pairing form', () => {
  it.each([
    ['app label with port and path', 'https://app.firma.sk:8443/zorvelo/x', 'https://api.firma.sk'],
    ['admin', 'https://admin.firma.sk', 'https://api.firma.sk'],
    ['crm on plain http', 'http://crm.a.b.sk/', 'https://api.a.b.sk'],
    ['zorvelo', 'https://zorvelo.firma.sk', 'https://api.firma.sk'],
    ['api stays api', 'https://api.firma.sk/x', 'https://api.firma.sk'],
    ['mail is not rewritten', 'https://mail.firma.sk/x', 'https://mail.firma.sk/x'],
    ['label without a rest', 'http://app', 'http://app'],
    ['label inside a longer one', 'https://apps.firma.sk', 'https://apps.firma.sk'],
    ['local address', 'http://127.0.0.1:3000', 'http://127.0.0.1:3000'],
    ['does not parse', 'nie je adresa', 'nie je adresa'],
  ])('%s', (_n, stored, offered) => expect(rewriteStoredAddress(stored)).toBe(offered));

  it('nothing stored: the first preset', () => {
    expect(initialAddress('')).toBe(PRESETS[0].url);
    expect(initialAddress(undefined)).toBe(PRESETS[0].url);
  });
});

describe('the default device name', () => {
  it.each([
    ['MacIntel', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'Mac'],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows'],
    ['Linux armv8l', 'Mozilla/5.0 (Linux; Android 14)', 'Android'],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'Linux'],
    ['', 'iMAC browser', 'Mac'],
    ['', 'Nokia', 'Zariadenie'],
  ])('%s / %s', (platform, ua, name) => expect(defaultDeviceName(platform, ua)).toBe(name));
});

describe('nouns after numbers', () => {
  it.each([
    [0, 'účtov', 'nových'],
    [1, 'účet', 'nová'],
    [2, 'účty', 'nové'],
    [4, 'účty', 'nové'],
    [5, 'účtov', 'nových'],
    [21, 'účtov', 'nových'],
  ])('%i', (n, accounts, unread) => {
    expect(accountsNoun(n)).toBe(accounts);
    expect(unreadNoun(n)).toBe(unread);
  });
});

describe('device times', () => {
  const slovak = (iso: string) => new Date(iso).toLocaleString('sk-SK', { dateStyle: 'short', timeStyle: 'short' });
  it.each([
    ['empty', '', '—'],
    ['null', null, '—'],
    ['date blank time, read as UTC', '2026-12-17 08:05:09', slovak('2026-12-17T08:05:09Z')],
    ['already with T and Z', '2026-12-17T08:05:09Z', slovak('2026-12-17T08:05:09Z')],
    ['with an offset: taken as written', '2026-12-17T08:05:09+01:00', slovak('2026-12-17T08:05:09+01:00')],
    ['a negative offset', '2026-12-17 08:05:09-05:00', slovak('2026-12-17T13:05:09Z')],
    ['not a time: shown as it came', 'včera', 'včera'],
  ])('%s', (_n, t, shown) => expect(deviceTime(t)).toBe(shown));

  it('shows the local time of the test zone', () => {
    expect(deviceTime('2026-12-17 08:05:09')).toContain('9:05');
  });
});

describe('hosts and avatars', () => {
  it.each([
    ['https://api.firma.sk:8443/x', 'api.firma.sk:8443'],
    ['https://api.firma.sk', 'api.firma.sk'],
    ['nie je adresa', 'nie je adresa'],
  ])('host of %s', (url, host) => expect(hostOf(url)).toBe(host));

  it.each([
    ['Obchod', 'OB'],
    // Leading characters that are not ASCII letters or digits go, accented letters included.
    ['  „Účtáreň“', 'TÁ'],
    ['#1 podpora', '1 '],
    ['info@firma.sk', 'IN'],
    ['', ''],
  ])('avatar of %s', (text, letters) => expect(avatarLetters(text)).toBe(letters));
});

describe('company choice', () => {
  const all = [1, 2, 3];
  it.each([
    ['from all, one off', [], 2, { send: [1, 3] }],
    ['the last one off', [2], 2, { error: 'Aspoň jedna firma musí ostať zapnutá.' }],
    ['the last missing one back on: all', [1, 3], 2, { send: [] }],
    ['one more, not all', [1], 3, { send: [1, 3] }],
    ['a repeated id goes with every occurrence', [1, 1, 3], 1, { send: [3] }],
    // ids the server no longer offers still count: the lengths alone decide
    ['a stale id counts toward all', [1, 9], 2, { send: [] }],
    ['a stale id stays in what is sent', [2, 9, 3], 3, { send: [2, 9] }],
  ])('%s', (_n, firmy, id, result) => expect(toggleCompany(firmy, all, id)).toEqual(result));
});

describe('mailbox foot and contact counts', () => {
  it.each([
    [[], 3, 'V paneli sú všetky schránky · výber je v profile, platí na všetkých zariadeniach.'],
    [[5], 3, 'V paneli: 1 z 3 · výber je v profile, platí na všetkých zariadeniach.'],
  ])('foot of %j', (ids, offered, line) => expect(mailboxFoot(ids, offered)).toBe(line));

  it.each([
    [null, 'Len čítanie, nič sa do Googlu nezapisuje. Prepojenie: Zorvelo → Nastavenia → Pelinar → Google účet pre poštu.', 'Kontakty obnovené: Zorvelo 0, Google 0.'],
    [{ google_dovod: '', zdroje: { zorvelo: 12 } }, 'Zorvelo 12 · Google 0', 'Kontakty obnovené: Zorvelo 12, Google 0.'],
    [{ google_dovod: 'Google nie je prepojený', zdroje: { google: 3, zorvelo: 1 } }, 'Zorvelo 1 · Google 3 · Google nie je prepojený', 'Kontakty obnovené: Zorvelo 1, Google 3.'],
  ])('counts %j', (counts, line, refreshed) => {
    expect(countsLine(counts)).toBe(line);
    expect(refreshedLine(counts)).toBe(refreshed);
  });
});

describe('mailbox choice', () => {
  it('adds and removes; an empty choice shows every mailbox', () => {
    expect(toggleMailbox([], 4)).toEqual([4]);
    expect(toggleMailbox([4, 5], 4)).toEqual([5]);
    // repeated ids fall together in the order they first came
    expect(toggleMailbox([5, 4, 5, 2], 7)).toEqual([5, 4, 2, 7]);
    expect(toggleMailbox([5, 4, 5], 5)).toEqual([4]);
    expect(toggleMailbox([4], 4)).toEqual([]);
    expect(mailboxShown([], 9)).toBe(true);
    expect(mailboxShown([4], 9)).toBe(false);
  });
});

describe('the pairing code and error texts', () => {
  it.each([
    ['ABCD123', false],
    [' ABCD1234 ', true],
    ['  ABCD12  ', false],
  ])('%s', (code, ready) => expect(codeReady(code)).toBe(ready));

  it('error texts', () => {
    expect(errorText(new Error('zlé'))).toBe('zlé');
    expect(errorText('Zorvelo 401: x')).toBe('Zorvelo 401: x');
  });
});
