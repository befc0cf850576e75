import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import type { Account, Profile, Signature } from '../api/types';
import { DEFAULT_LEFT, DEFAULT_RIGHT } from '../keys/swipe';
import { canSave, canTest, followAddress, isMicrosoftAddress, newForm, saveInput, testInput } from './accountForm';
import { dragSize } from './dialogSize';
import { Arming } from './arming.svelte';
import { accountWord, addGroup, removeGroup, setAccountGroup } from './groups';
import { SECTIONS, dirtySectionIds, searchSections } from './sections';
import { SettingsWindow, type SettingsEvents } from './settingsWindow.svelte';
import { appliesTo, keyLabel, signaturePreview, toggleDefault } from './signatures';
import { menuFull, menuMode, menuSlot, oneAction, oneActionMode } from './swipeChoice';
import { registerSettingsTab, unregisterSettingsTab } from './tabRegistry';

const profile = (): Profile => ({
  version: 1,
  default_account: 'jana@firma.test',
  signatures: [
    { id: 's1', name: 'Práca', source: '', html: '<b>Jana</b>', mobile_html: '', default_for: ['a1'] },
    { id: 's2', name: 'Skupina', source: '', html: '', mobile_html: '', default_for: ['grp:g1'] },
  ],
  appearance: { theme: '', density: '', font_size: 0, skin: '', threads: true, swipe_right: '', swipe_left: '' },
  groups: [{ id: 'g1', name: 'Práca', color: '#1E3A6E' }],
  account_groups: { 'jana@firma.test': 'g1', 'peter@firma.test': 'g1' },
  sync: { days: 0, prilohy: 'pri_otvoreni', prilohy_dni: 30, cache_dni: 0 },
  rules: [],
  snoozes: [],
  updated_at: '',
});
const account = (id: string, email: string, name = ''): Account => ({
  id, email, name, imap_host: 'imap.firma.test', imap_port: 993, imap_security: 'tls', smtp_host: 'smtp.firma.test',
  smtp_port: 465, smtp_security: 'tls', username: email, color: '#C4362C', created_at: '',
});
const accounts = [account('a1', 'jana@firma.test', 'Jana'), account('a2', 'peter@firma.test'), account('a3', 'eva@doma.test', 'Eva')];

function events(): SettingsEvents & { log: Array<[string, unknown]> } {
  const log: Array<[string, unknown]> = [];
  const note = (name: string) => (v?: unknown) => void log.push([name, v]);
  return {
    log,
    close: note('close'), saved: note('saved'), updated: note('updated'), deleted: note('deleted'), synced: note('synced'),
    edit: note('edit'), add: note('add'), nahlad: note('nahlad'),
  };
}

describe('search', () => {
  const names = (text: string, offered = SECTIONS) => searchSections(text, offered).map((l) => [l.section.nazov, l.matches]);

  it.each([
    ['accents and case are ignored', 'pismo', [['Vzhľad', ['písmo']]]],
    ['every word must be in one search word', 'tmavy rezim', [['Vzhľad', ['tmavý režim']]]],
    ['at most the first three matches; a description that holds the word lists its section', 'podpis', [['Podpisy', ['podpis', 'HTML podpisu', 'predvolený podpis']], ['Zorvelo', []]]],
    ['name and description count without a match', 'obrazky v e-mailoch sifrovane', [['Zabezpečenie', []]]],
    ['nothing holds it', 'zzz', []],
  ] as const)('%s', (_, text, want) => expect(names(text)).toEqual(want));

  it('an empty or blank search lists every offered section without matches', () => {
    const offered = SECTIONS.filter((s) => s.id !== 'update');
    expect(names('   ', offered)).toEqual(offered.map((s) => [s.nazov, []]));
  });
});

describe('the settings window', () => {
  let backend: FakeBackend;
  beforeEach(() => {
    backend = new FakeBackend().install();
  });
  afterEach(() => {
    backend.uninstall();
    unregisterSettingsTab('dav');
    unregisterSettingsTab('rules');
  });

  it('a change undone leaves the window clean; marks follow the fields', () => {
    const w = new SettingsWindow(profile(), events());
    expect([w.isDirty, w.dirtySections]).toEqual([false, []]);
    w.workingCopy.appearance!.font_size = 16;
    w.workingCopy.sync = { ...(w.workingCopy.sync as object), days: 90 };
    expect([w.isDirty, w.dirtySections]).toEqual([true, ['appearance', 'accounts']]);
    w.workingCopy.appearance!.font_size = 0;
    w.workingCopy.sync = { days: 0, prilohy: 'pri_otvoreni', prilohy_dni: 30, cache_dni: 0 };
    expect([w.isDirty, w.dirtySections]).toEqual([false, []]);
  });

  it.each([
    ['a missing field counts as null', (p: Profile) => delete p.default_account, { ...profile(), default_account: null }, []],
    ['a field only the window knows marks nothing', (p: Profile) => (p.zorvelo = { url: 'x' }), profile(), []],
    ['odpoved_na marks the rules', (p: Profile) => (p.odpoved_na = { 'a@b': 'c' }), profile(), ['rules']],
  ])('dirty sections: %s', (_, change, saved, want) => {
    const working = profile();
    change(working);
    expect(dirtySectionIds(working, JSON.stringify(saved))).toEqual(want);
  });

  it('revert brings back the saved document and keeps the selected signature only when it is still there', () => {
    const w = new SettingsWindow(profile(), events());
    w.workingCopy.signatures!.push({ id: 'new', name: 'Nový podpis', html: '' } as Signature);
    w.workingCopy.extra = 1;
    w.selectedSignatureId = 'new';
    w.revert();
    expect([w.isDirty, w.selectedSignatureId, 'extra' in w.workingCopy]).toEqual([false, null, false]);
    w.selectedSignatureId = 's1';
    w.workingCopy.signatures![0].name = 'iné';
    w.revert();
    expect([w.selectedSignatureId, w.workingCopy.signatures![0].name]).toEqual(['s1', 'Práca']);
  });

  it('save sends the whole working copy and emits the answered document', async () => {
    const e = events();
    const w = new SettingsWindow(profile(), e);
    w.workingCopy.default_account = 'eva@doma.test';
    backend.answer('set_profile', (args: Record<string, unknown>) => ({ ...(args.profile as Profile), updated_at: '2026-12-01T10:00:00+00:00' }));
    await w.save();
    expect(JSON.parse(backend.argsText('set_profile')[0]).profile.default_account).toBe('eva@doma.test');
    expect([w.isDirty, w.saving, e.log.map((l) => l[0])]).toEqual([false, false, ['saved']]);
  });

  it('a failed save shows its text and keeps the changes', async () => {
    const e = events();
    const w = new SettingsWindow(profile(), e);
    w.workingCopy.default_account = 'eva@doma.test';
    backend.fail('set_profile', 'databáza: disk je plný');
    await w.save();
    expect([w.errorText, w.isDirty, e.log]).toEqual(['databáza: disk je plný', true, []]);
  });

  it('a hosted tab\'s stored document replaces the working copy and counts as saved', () => {
    const e = events();
    const w = new SettingsWindow(profile(), e);
    w.workingCopy.appearance!.skin = 'pelinar';
    const stored = { ...profile(), dav: [{ id: 'd1' }] };
    w.applyUpdated(stored);
    expect([w.isDirty, w.workingCopy.appearance!.skin, w.workingCopy.dav]).toEqual([false, '', [{ id: 'd1' }]]);
    expect(e.log).toEqual([['updated', stored]]);
  });

  it('the Escape chain: preview, question, focused search, then the close request', () => {
    const e = events();
    const w = new SettingsWindow(profile(), e);
    const key = () => new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    const search = document.createElement('input');
    w.previewMode = true;
    w.askSave = true;
    w.setSearch('písmo');
    const steps: unknown[] = [];
    for (let i = 0; i < 4; i++) {
      const k = key();
      w.escape(k, search, false);
      steps.push([w.previewMode, w.askSave, w.searchText, e.log.length, k.defaultPrevented]);
    }
    expect(steps).toEqual([
      [false, true, 'písmo', 0, true],
      [false, false, 'písmo', 0, true],
      [false, false, '', 0, true],
      [false, false, '', 1, true],
    ]);
    const pending = key();
    w.escape(pending, null, true);
    expect([pending.defaultPrevented, e.log.length]).toEqual([false, 1]);
  });

  it('with unsaved changes the close request asks first', () => {
    const e = events();
    const w = new SettingsWindow(profile(), e);
    w.workingCopy.appearance!.theme = 'dark';
    w.requestClose();
    expect([w.askSave, w.appearanceChanged, e.log]).toEqual([true, true, []]);
    w.discard();
    expect(e.log).toEqual([['close', undefined]]);
  });

  it('hosted sections are offered only while their tab is registered; updates only when allowed', () => {
    const w = new SettingsWindow(profile(), events());
    expect(w.offered.map((s) => s.id)).toEqual(['signatures', 'appearance', 'accounts']);
    registerSettingsTab('dav', (() => undefined) as never);
    const w2 = new SettingsWindow(profile(), events());
    w2.inAppUpdates = true;
    registerSettingsTab('update' as never, (() => undefined) as never);
    expect(w2.offered.map((s) => s.id)).toEqual(['signatures', 'appearance', 'accounts', 'dav', 'update']);
    unregisterSettingsTab('update');
  });

  it('a search that hides the current section moves to the first listed one (not in the narrow layout)', () => {
    const w = new SettingsWindow(profile(), events());
    w.setSearch('hustota');
    expect(w.currentSection).toBe('appearance');
    w.narrow = true;
    w.setSearch('podpis');
    expect(w.currentSection).toBe('appearance');
  });
});

describe('signatures', () => {
  it('toggleDefault: one main signature per key', () => {
    const p = profile();
    const [s1, s2] = p.signatures!;
    toggleDefault(p.signatures!, s2, 'a1');
    expect([s1.default_for, s2.default_for]).toEqual([[], ['grp:g1', 'a1']]);
    toggleDefault(p.signatures!, s2, 'grp:g1');
    expect(s2.default_for).toEqual(['a1']);
  });

  it.each([
    ['own key, and group members without their own signature', 's2', ['peter@firma.test']],
    ['an own key only', 's1', ['jana@firma.test']],
  ])('appliesTo: %s', (_, id, want) => {
    const p = profile();
    const s = p.signatures!.find((x) => x.id === id)!;
    expect(appliesTo(p, s, accounts).map((a) => a.email)).toEqual(want);
  });

  it.each([
    ['grp:g1', { text: 'skupina Práca', color: '#1E3A6E' }],
    ['grp:none', null],
    ['a1', { text: 'Jana', color: '#C4362C' }],
    ['a2', { text: 'peter@firma.test', color: '#C4362C' }],
    ['gone', null],
  ])('label of %s', (key, want) => expect(keyLabel(profile(), key, accounts)).toEqual(want));

  it.each([
    ['<div><b>Jana</b>\n  <i>Nováková</i></div>', 'Jana Nováková'],
    ['<br><p> </p>', 'prázdny podpis'],
    ['x'.repeat(100), 'x'.repeat(90)],
  ])('preview of %j', (html, want) => expect(signaturePreview(html)).toBe(want));
});

describe('account groups', () => {
  it.each([
    [0, 'účtov'],
    [1, 'účet'],
    [2, 'účty'],
    [4, 'účty'],
    [5, 'účtov'],
    [12, 'účtov'],
  ])('%i %s', (n, word) => expect(accountWord(n)).toBe(word));

  it('a new group takes the next colour and a base-36 time id; a blank name adds nothing', () => {
    const p = profile();
    expect(addGroup(p, '   ')).toBeNull();
    expect(addGroup(p, ' Súkromné ', 1_700_000_000_000)).toEqual({ id: 'g' + (1_700_000_000_000).toString(36), name: 'Súkromné', color: '#A8842F' });
  });

  it('an account\'s group is keyed by its lower-cased address; removing a group answers its members', () => {
    const p = profile();
    setAccountGroup(p, account('a4', 'Ana@Firma.test'), 'g1');
    setAccountGroup(p, accounts[1], '');
    expect(p.account_groups).toEqual({ 'jana@firma.test': 'g1', 'ana@firma.test': 'g1' });
    expect(removeGroup(p, 'g1')).toEqual(['jana@firma.test', 'ana@firma.test']);
    expect([p.groups, p.account_groups]).toEqual([[], {}]);
  });
});

describe('swipe writes', () => {
  it.each([
    ['one action from a menu keeps its first action', () => oneActionMode('ponuka:archiv,kos|prva', DEFAULT_LEFT), 'archiv'],
    ['one action from the left default', () => oneActionMode('', DEFAULT_LEFT), 'kos'],
    ['a menu keeps several actions', () => menuMode('', DEFAULT_LEFT), 'ponuka:kos,hviezdicka|prva'],
    ['a menu from one action adds the star', () => menuMode('archiv', DEFAULT_RIGHT), 'ponuka:archiv,hviezdicka|prva'],
    ['a menu from "nothing" starts with the bin', () => menuMode('nic', DEFAULT_RIGHT), 'ponuka:kos,hviezdicka|prva'],
    ['a one-action choice', () => oneAction('odlozit'), 'odlozit'],
    ['a third slot', () => menuSlot('ponuka:kos,hviezdicka|prva', DEFAULT_LEFT, 2, 'archiv'), 'ponuka:kos,hviezdicka,archiv|prva'],
    ['"— bez tretieho —" removes it', () => menuSlot('ponuka:kos,hviezdicka,archiv|nic', DEFAULT_LEFT, 2, ''), 'ponuka:kos,hviezdicka|nic'],
    ['a repeat later in the row goes', () => menuSlot('ponuka:kos,hviezdicka,archiv|prva', DEFAULT_LEFT, 0, 'archiv'), 'ponuka:archiv,hviezdicka|prva'],
    ['the long swipe off', () => menuFull('ponuka:kos,hviezdicka|prva', DEFAULT_LEFT, false), 'ponuka:kos,hviezdicka|nic'],
  ])('%s', (_, write, want) => expect(write()).toBe(want));
});

describe('the account form', () => {
  it('the login name follows the address while it was empty or the same, never a typed one', () => {
    const f = newForm();
    let before = '';
    for (const ch of 'jana@firma.test') {
      before = f.email;
      f.email += ch;
      followAddress(f, before);
    }
    expect(f.username).toBe('jana@firma.test');
    const typed = { ...newForm(), username: 'jnovak' };
    typed.email = 'jana@';
    followAddress(typed, 'jana');
    expect(typed.username).toBe('jnovak');
  });

  it.each([
    ['jana@outlook.com', true],
    [' Jana@HOTMAIL.co.uk ', true],
    ['x@live.sk', true],
    ['x@msn.com', true],
    ['x@outlook.com.evil1', false],
    ['x@outlookx.com', false],
    ['x@firma.sk', false],
  ])('Microsoft warning for %j: %s', (email, want) => expect(isMicrosoftAddress(email)).toBe(want));

  it('empty login name and name are sent as the address; the rules for test and save', () => {
    const f = { ...newForm(), email: 'jana@firma.test', password: '' };
    expect([testInput(f).username, saveInput(f).username, saveInput(f).name]).toEqual(['jana@firma.test', 'jana@firma.test', 'jana@firma.test']);
    expect([canTest(f, false), canSave(f, false, false), canSave(f, false, true)]).toEqual([false, false, true]);
    const google = { ...f, auth: 'google' };
    expect([canTest(google, false), canSave(google, false, false), canTest({ ...f, password: 'x' }, true)]).toEqual([true, true, false]);
  });
});

describe('arming a deletion', () => {
  afterEach(() => vi.useRealTimers());

  it('a signature stays armed 6 s; a new arming restarts the time; the second press does it', () => {
    vi.useFakeTimers();
    const a = new Arming<string>(6_000);
    expect(a.press('s1')).toBe(false);
    vi.advanceTimersByTime(5_000);
    a.arm('s1');
    vi.advanceTimersByTime(5_999);
    expect(a.armed).toBe('s1');
    vi.advanceTimersByTime(1);
    expect(a.armed).toBeNull();
    a.arm('s1');
    expect([a.press('s2'), a.armed]).toEqual([false, 's2']);
    expect([a.press('s2'), a.armed]).toEqual([true, null]);
  });

  it('a group: the other kind re-arms for that kind', () => {
    const a = new Arming<{ id: string; withAccounts: boolean }>(8_000);
    const same = (x: { id: string; withAccounts: boolean }, y: { id: string; withAccounts: boolean }) => x.id === y.id && x.withAccounts === y.withAccounts;
    expect(a.press({ id: 'g1', withAccounts: false }, same)).toBe(false);
    expect(a.press({ id: 'g1', withAccounts: true }, same)).toBe(false);
    expect(a.armed).toEqual({ id: 'g1', withAccounts: true });
    expect(a.press({ id: 'g1', withAccounts: true }, same)).toBe(true);
    a.disarm();
  });
});

describe('dialog size', () => {
  const view = { w: 1000, h: 800 };
  it.each([
    ['east grows the width', 'e', 50, 0, { w: 750, h: 500 }],
    ['west shrinks it, not below 640', 'w', 200, 0, { w: 640, h: 500 }],
    ['south-east, at most 96 %', 'se', 900, 900, { w: 960, h: 768 }],
    ['north grows the height when dragged up', 'n', 0, -40, { w: 700, h: 540 }],
    ['not below 360 px high', 'n', 0, 400, { w: 700, h: 360 }],
  ] as const)('%s', (_, edge, dx, dy, want) => expect(dragSize(edge, { w: 700, h: 500 }, dx, dy, view)).toEqual(want));
});

