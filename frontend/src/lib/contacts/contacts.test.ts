import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import type { ContactRow, Profile } from '../api/types';
import { initials } from '../appearance/format';
import { companyFacts, contactGroups, contactLines, lineAt, personLine, showsFilterBar, sourceCounts, sourceLabel, type SourceFilter } from './contactGroups';
import {
  canSaveNewContact,
  cardEditArgument,
  cardFields,
  cardSecondLine,
  cardCompanies,
  cardSourceLabel,
  companySuggestions,
  foundsCompany,
  newContactArgument,
  newContactSavedText,
  presetFields,
  senderIsKnown,
  writeAddress,
  type NewContactFields,
} from './contactForms';
import { ContactsState } from './contactsState.svelte';

const row = (id: string, name: string, extra: Partial<ContactRow> = {}): ContactRow => ({
  id, source: 'zorvelo', name, email: '', phone: '', company: '', position: '', companies: [], ...extra,
});
const firm = (id: number, name: string, extra: Partial<ContactRow> = {}) => row(`mf${id}`, name, { position: 'firma', ...extra });

// Each group as "name[company id]: people".
const shape = (rows: ContactRow[], filter: SourceFilter = 'all', search = '') =>
  contactGroups(rows, filter, search).map((g) => `${g.name}${g.company ? `[${g.company.id}]` : ''}: ${g.people.map((p) => p.id).join(' ')}`);

describe('contactGroups', () => {
  it.each([
    ['people under their companies, sorted the Slovak way ("ch" after "h"), "Bez firmy" last',
      [row('mk1', 'Eva', { companies: ['Chata'] }), row('mk2', 'Ivan', { companies: ['Hora'] }), row('mk3', 'Ján'), row('mk4', 'Oto', { companies: ['Alfa'] })],
      'all', '', ['Alfa: mk4', 'Hora: mk2', 'Chata: mk1', 'Bez firmy: mk3']],
    ['a company row holds its group; a person in two companies is listed in both',
      [firm(1, 'Alfa'), row('mk1', 'Eva', { companies: ['Alfa', 'Beta'] })], 'all', '', ['Alfa[mf1]: mk1', 'Beta: mk1']],
    ['a company nobody belongs to shows only while a search text is entered',
      [firm(1, 'Alfa'), firm(2, 'Beta'), row('mk1', 'Eva', { companies: ['Alfa'] })], 'all', '', ['Alfa[mf1]: mk1']],
    ['… and with one',
      [firm(1, 'Alfa'), firm(2, 'Beta'), row('mk1', 'Eva', { companies: ['Alfa'] })], 'all', 'a', ['Alfa[mf1]: mk1', 'Beta[mf2]: ']],
    ['an empty companies list falls back to the one company, with no company row for it',
      [row('mk1', 'Eva', { company: 'Gama' })], 'all', '', ['Gama: mk1']],
    ['a Google contact joins the companion people of a company of the same name',
      [firm(1, 'Alfa'), row('mk1', 'Eva', { companies: ['Alfa'] }), row('g7', 'Pavol', { source: 'google', company: 'Alfa', companies: ['Alfa'] })],
      'all', '', ['Alfa[mf1]: mk1 g7']],
    ['the later of two company rows with one name takes the group over',
      [firm(1, 'Alfa'), firm(2, 'Alfa'), row('mk1', 'Eva', { companies: ['Alfa'] })], 'all', '', ['Alfa[mf2]: mk1']],
    ['a name given twice lists the person once',
      [row('mk1', 'Eva', { companies: ['Alfa', 'Alfa'] })], 'all', '', ['Alfa: mk1']],
    ['the filter keeps one source group; DAV sources of any account count as "dav"',
      [row('mk1', 'Eva', { companies: ['Alfa'] }), row('d1', 'Dana', { source: 'dav:a1' }), row('d2', 'Dušan', { source: 'dav:b2', company: 'Alfa' })],
      'dav', '', ['Alfa: d2', 'Bez firmy: d1']],
    ['nothing loaded, nothing listed', [], 'all', '', []],
  ])('%s', (_name, rows, filter, search, groups) => {
    expect(shape(rows, filter as SourceFilter, search)).toEqual(groups);
  });

  it('counts, labels and when the filter bar shows', () => {
    const profile = { dav: [{ id: 'a1', name: 'Fastmail' }] } as Profile;
    const rows = [row('mk1', 'A'), firm(2, 'B'), row('g1', 'C', { source: 'google' }), row('d1', 'D', { source: 'dav:a1' }), row('d2', 'E', { source: 'dav:gone' })];
    expect(sourceCounts(rows)).toEqual({ all: 5, zorvelo: 2, google: 1, dav: 2 });
    expect(rows.map((r) => sourceLabel(r.source, profile))).toEqual(['Zorvelo', 'Zorvelo', 'Google', 'Fastmail', 'CardDAV']);
    expect([showsFilterBar(sourceCounts(rows.slice(0, 2))), showsFilterBar(sourceCounts(rows.slice(0, 3))), showsFilterBar(sourceCounts([]))]).toEqual([false, true, false]);
  });

  it.each([
    ['firma · Žilina', 'info@alfa.sk', '+421 2', 'Žilina · info@alfa.sk · +421 2'],
    ['firma', '', '', ''],
    ['firma', '', '041 5', '041 5'],
  ])('a company header with %j, %j, %j', (position, email, phone, facts) => {
    expect(companyFacts(firm(1, 'Alfa', { position, email, phone }))).toBe(facts);
  });

  it.each([
    ['the filter at all: the source label at least', row('mk1', 'Eva', { companies: ['A'] }), 'A', 'all', 'Zorvelo'],
    ['position, the other companies and the label', row('mk1', 'Eva', { position: 'CFO', companies: ['A', 'B'] }), 'A', 'all', 'CFO · aj: B · Zorvelo'],
    ['in group B the other is A', row('mk1', 'Eva', { companies: ['A', 'B'] }), 'B', 'zorvelo', 'aj: A'],
    ['filtered, nothing else to say: no line', row('mk1', 'Eva', { companies: ['A'] }), 'A', 'zorvelo', ''],
  ])('a person\'s third line: %s', (_name, person, group, filter, line) => {
    expect(personLine(person, group, filter as SourceFilter, 'Zorvelo')).toBe(line);
  });

  it.each([
    ['Ján Novák', 'jan@x.sk', 'JN'],
    ['', 'jana.kovacova@x.sk', 'JK'],
    ['Ľubica', '', 'ĽU'],
    ['  ', '', ''],
    ['', '', '?'],
    ['anna_maria-x', '', 'AM'],
  ])('avatar letters of %j %j', (name, email, letters) => {
    expect(initials(name, email)).toBe(letters);
  });
});

describe('the contacts view\'s search', () => {
  let backend: FakeBackend;
  beforeEach(() => (backend = new FakeBackend().install()));
  afterEach(() => backend.uninstall());

  it('asks for 2,000 rows with or without an address; only the newest answer fills the list', async () => {
    const c = new ContactsState();
    const held = backend.hold('search_contacts');
    c.search = 'ev';
    const older = c.load();
    c.search = 'eva';
    const newer = c.load();
    await vi.waitFor(() => expect(backend.sent('search_contacts')).toHaveLength(2));
    held.release([row('mk1', 'Eva')]);
    await Promise.all([older, newer]);
    expect(backend.argsText('search_contacts')).toEqual(['{"q":"ev","limit":2000,"vsetky":true}', '{"q":"eva","limit":2000,"vsetky":true}']);
    expect(c.rows.map((r) => r.id)).toEqual(['mk1']);
  });

  it('a late answer of an older search never replaces the newer list; a failure empties it', async () => {
    const c = new ContactsState();
    let release: (v: ContactRow[]) => void = () => undefined;
    backend.answer('search_contacts', (a: Record<string, unknown>) => (a.q === 'e' ? new Promise((r) => (release = r)) : [row('mk2', 'Eva')]));
    c.search = 'e';
    const older = c.load();
    c.search = 'ev';
    await c.load();
    release([row('mk9', 'Emil')]);
    await older;
    expect(c.rows.map((r) => r.id)).toEqual(['mk2']);
    backend.fail('search_contacts', 'databáza: x');
    await c.load();
    expect(c.rows).toEqual([]);
  });
});

describe('the new-contact form', () => {
  it.each([
    [{ name: '"Novák" Ján Peter', email: 'jan@x.sk' }, ['Novák', 'Ján Peter', 'jan@x.sk']],
    [{ name: ' <Eva>   Malá ' }, ['Eva', 'Malá', '']],
    [{}, ['', '', '']],
    [{ name: 'Cher' }, ['Cher', '', '']],
  ])('prefill from %j', (preset, [meno, priezvisko, email]) => {
    expect(presetFields(preset)).toEqual({ meno, priezvisko, email, telefon: '', pozicia: '', firma_nazov: '', poznamka: '' });
  });

  const known = [firm(7, 'ACME s.r.o.'), firm(8, 'Acme Trade'), firm(9, 'Beta'), ...[1, 2, 3, 4, 5, 6].map((i) => firm(10 + i, `Acme ${i}`))];
  it.each([
    ['acme', ['ACME s.r.o.', 'Acme Trade', 'Acme 1', 'Acme 2', 'Acme 3', 'Acme 4'], true],
    ['ACME s.r.o.', [], false],
    ['  acme s.r.o. ', [], false],
    ['Gama', [], true],
    ['', [], false],
    ['   ', [], true],
  ])('typing %j suggests %j; founds a company: %s', (typed, names, founds) => {
    expect(companySuggestions(known, typed).map((c) => c.name)).toEqual(names);
    expect(foundsCompany(known, typed)).toBe(founds);
  });

  const f = (extra: Partial<NewContactFields>): NewContactFields => ({ ...presetFields({}), ...extra });
  it.each([
    [{ email: 'a@b.sk' }, false, true],
    [{ meno: 'Ján' }, false, false],
    [{ meno: 'Ján', priezvisko: 'Novák' }, false, true],
    [{ meno: ' ', priezvisko: ' ' }, false, true],
    [{ email: 'a@b.sk' }, true, false],
  ])('saving %j (busy %s) possible: %s', (fields, busy, can) => {
    expect(canSaveNewContact(f(fields), busy)).toBe(can);
  });

  it('sends the fields as typed and the matched company\'s number, or null', () => {
    const typed = f({ meno: ' Ján ', priezvisko: 'Novák', email: 'jan@x.sk', firma_nazov: 'acme s.r.o.' });
    expect(newContactArgument(typed, known)).toEqual({
      meno: ' Ján ', priezvisko: 'Novák', email: 'jan@x.sk', telefon: '', pozicia: '', firma_id: 7, firma_nazov: 'acme s.r.o.', poznamka: '',
    });
    expect(newContactArgument({ ...typed, firma_nazov: 'Gama' }, known).firma_id).toBeNull();
  });

  it.each([
    [{ id: 1, existuje: true, meno: 'Ján Novák', firma_id: null }, false, 'V Adresári už je: Ján Novák. Nič sa nezdvojilo.'],
    [{ id: 1, existuje: false, meno: '', firma_id: 3 }, true, 'Uložené do Adresára Zorvela (označené „z Pelinaru“), firma založená.'],
    [{ id: 1, existuje: false, meno: '', firma_id: 7 }, false, 'Uložené do Adresára Zorvela (označené „z Pelinaru“).'],
  ])('the saved text of %j', (answer, founded, text) => {
    expect(newContactSavedText(answer, founded)).toBe(text);
  });
});

describe('the contact card', () => {
  const person = row('mk42', 'Ján Peter Novák', { email: 'jan@x.sk', phone: '0900', position: 'CFO', company: 'Z', companies: ['A', 'B'] });
  const company = firm(7, 'Alfa', { position: 'firma · Žilina', email: 'info@alfa.sk' });

  it('a person: the form, the lines and what a save sends (id 42, the first company)', () => {
    expect(cardFields(person)).toEqual({ meno: 'Ján', priezvisko: 'Peter Novák', nazov: 'Ján Peter Novák', email: 'jan@x.sk', telefon: '0900', pozicia: 'CFO', firma_nazov: 'A' });
    expect([cardSecondLine(person), cardCompanies(person)]).toEqual(['CFO · A, B', 'A, B']);
    expect(cardEditArgument(person, cardFields(person))).toEqual({ id: 42, meno: 'Ján', priezvisko: 'Peter Novák', email: 'jan@x.sk', telefon: '0900', pozicia: 'CFO', firma_nazov: 'A' });
  });

  it('a company: its town, and a save sends id 7 and firma true without the person\'s fields', () => {
    expect(cardFields(company)).toMatchObject({ meno: '', priezvisko: '', pozicia: '', nazov: 'Alfa' });
    expect(cardSecondLine(company)).toBe('Žilina');
    expect(cardEditArgument(company, { ...cardFields(company), nazov: 'Alfa a.s.' })).toEqual({ id: 7, firma: true, nazov: 'Alfa a.s.', email: 'info@alfa.sk', telefon: '' });
  });

  it.each([
    [row('mk1', 'Eva', { company: 'Gama' }), 'Gama', 'Gama'],
    [row('mk1', 'Eva', { companies: ['', 'B'] }), '', 'B'],
    [row('mk1', 'Eva'), '', ''],
  ])('the main company and the company line of %j', (r, main, line) => {
    expect([cardFields(r).firma_nazov, cardCompanies(r)]).toEqual([main, line]);
  });

  it.each([
    [{ name: 'Ján Novák', email: 'jan@x.sk' }, 'Ján Novák <jan@x.sk>'],
    [{ name: 'jan@x.sk', email: 'jan@x.sk' }, 'jan@x.sk'],
    [{ name: '', email: 'jan@x.sk' }, 'jan@x.sk'],
  ])('writes to %j as %j', (r, address) => {
    expect(writeAddress(r)).toBe(address);
  });

  it.each([['zorvelo', 'Zorvelo'], ['google', 'google'], ['dav:a1', 'CardDAV']])('the source %j is labelled %j', (source, label) => {
    expect(cardSourceLabel(source)).toBe(label);
  });
});

describe('senderKnown', () => {
  const search = (rows: ContactRow[] | Error) => vi.fn(async () => {
    if (rows instanceof Error) throw rows;
    return rows;
  });
  it.each([
    ['no address', '', search([]), true],
    ['a row with the address in other letter case', 'Jan@X.sk', search([row('mk1', 'J', { email: 'jan@x.SK' })]), true],
    ['rows with other addresses only', 'jan@x.sk', search([row('mk1', 'J', { email: 'jana@x.sk' })]), false],
    ['a failed search', 'jan@x.sk', search(new Error('databáza')), true],
  ])('%s', async (_name, address, fn, known) => {
    expect(await senderIsKnown(address, fn)).toBe(known);
    if (address) expect(fn).toHaveBeenCalledWith(address, 5);
    else expect(fn).not.toHaveBeenCalled();
  });
});

describe('the lines of the grouped list', () => {
  const groups = contactGroups([row('mk1', 'Eva', { companies: ['A'] }), row('mk2', 'Ivan', { companies: ['A'] }), row('mk3', 'Ján')], 'all', '');
  const lines = contactLines(groups, 30, 60);
  it('headers and people one after the other, with their tops', () => {
    expect(lines.map((l) => [l.key, l.top])).toEqual([['h:A', 0], ['p:A:mk1', 30], ['p:A:mk2', 90], ['h:Bez firmy', 150], ['p:Bez firmy:mk3', 180]]);
  });
  it.each([[0, 0], [29, 0], [30, 1], [149, 2], [150, 3], [10_000, 4], [-5, 0]])('the line at %i is %i', (y, index) => {
    expect(lineAt(lines, y)).toBe(index);
  });
  it('no lines: index 0', () => expect(lineAt([], 100)).toBe(0));
});
