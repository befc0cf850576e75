import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import type { Folder, MessageRow } from '../api/types';
import { AppState, rowKey } from '../frame/appState.svelte';
import { ReaderState } from '../reader/readerState.svelte';
import { bulkAction, bulkTargets, runBulk, toolbarAction } from './bulk';
import { folderLabel, folderTitle, sidebarSections } from './folders';
import { ListState } from './listState.svelte';
import { makeMailWindow, shownRows, type MailWindow } from './mailWindow';
import { loadOlder, openFolder } from './navigation';
import { deletePhrase, freeMailDomains, imageWord } from './phrases';
import { runSwipeAction } from './rowActions';
import { deleteForever, withSpamRule } from './spam';
import { flushUndoable, undoPending, UNDO_MS } from './undo';
import { visibleRows, type ListInputs } from './visibleRows';

const row = (uid: number, over: Partial<MessageRow> = {}): MessageRow => ({
  account_id: 'a1', folder: 'INBOX', uid, subject: `Predmet ${uid}`, from_name: '', from_email: `s${uid}@firma.test`,
  date: `2026-11-${String(10 + uid).padStart(2, '0')}T10:00:00Z`, seen: true, flagged: false, snippet: '', size: 1, has_attachments: false,
  message_id: `m${uid}`, thread_id: '', ...over,
});
const folder = (name: string, role: string | null): Folder => ({ name, display: name, delimiter: '/', role, unread: 0, total: 0 });
const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};
const NOW = new Date('2026-11-20T12:00:00Z');
const base = (rows: MessageRow[], over: Partial<ListInputs> = {}): ListInputs => ({
  rows, view: { accountId: 'a1', folder: 'INBOX' }, search: '', time: 'all', from: '', to: '', sort: 'date_desc', threads: false, now: NOW, ...over,
});
const uids = (rs: MessageRow[]) => rs.map((r) => r.uid);

describe('visibleRows', () => {
  // newest first as the back end answers: uid 9 … 1 (dates Nov 19 … Nov 11)
  const rows = [9, 8, 7, 6, 5, 4, 3, 2, 1].map((u) => row(u));
  rows[0] = { ...rows[0], subject: 'Ďalšia faktúra', from_name: 'Čaba' };
  rows[1] = { ...rows[1], subject: 'cena', from_name: 'Zuzana', seen: false };
  rows[2] = { ...rows[2], subject: 'Árie', from_name: 'Adam', from_email: 'adam@FIRMA.test' };
  rows[3] = { ...rows[3], date: 'nie je dátum', seen: false };

  it.each([
    ['search by subject, ignoring case', { search: '  FAKTÚRA ' }, [9]],
    ['search by sender address', { search: 'adam@firma' }, [7]],
    ['search by sender name', { search: 'zuz' }, [8]],
    ['today: from local midnight', { time: 'today' }, []],
    ['7 days: not older than 604,800,000 ms', { time: '7' }, [9, 8, 7, 5, 4]],
    ['30 days drops the undated row', { time: '30' }, [9, 8, 7, 5, 4, 3, 2, 1]],
    ['custom range, both days kept whole (UTC midnight)', { time: 'custom', from: '2026-11-12', to: '2026-11-14' }, [4, 3, 2]],
    ['custom range with an open end', { time: 'custom', from: '2026-11-17', to: '' }, [9, 8, 7]],
    ['custom range with an open start', { time: 'custom', from: '', to: '2026-11-11' }, [1]],
  ] as const)('%s', (_, over, want) => {
    expect(uids(visibleRows(base(rows, over as Partial<ListInputs>)))).toEqual(want);
  });

  it.each([
    ['date_desc keeps the answer\'s order', 'date_desc', [9, 8, 7, 6, 5, 4, 3, 2, 1]],
    ['date_asc by timestamp', 'date_asc', [6, 1, 2, 3, 4, 5, 7, 8, 9]],
    ['unread first, newest first within', 'unread', [8, 6, 9, 7, 5, 4, 3, 2, 1]],
    ['from: Slovak collation (Č after C, name else address)', 'from', [7, 9, 1, 2, 3, 4, 5, 6, 8]],
    ['subject: Slovak collation', 'subject', [7, 8, 9, 1, 2, 3, 4, 5, 6]],
  ] as const)('sort %s', (_, sort, want) => {
    expect(uids(visibleRows(base(rows, { sort })))).toEqual(want);
  });

  const thread = [row(5, { thread_id: 't' }), row(4), row(3, { thread_id: 't' }), row(2, { thread_id: 't', account_id: 'a2' }), row(1, { thread_id: 't' })];
  it('threads on: grouped by account and thread, the first in order shows, carrying the whole thread', () => {
    const shown = visibleRows(base(thread, { threads: true }));
    expect(uids(shown)).toEqual([5, 4, 2]);
    expect(uids(shown[0].thr!)).toEqual([5, 3, 1]);
    expect(shown[1].thr).toBeUndefined();
    expect(shown[2].thr).toBeUndefined();
  });
  it('threads on, sorted oldest first: the oldest member shows', () => {
    expect(uids(visibleRows(base(thread, { threads: true, sort: 'date_asc' }))[0].thr!)).toEqual([1, 3, 5]);
  });
  it.each([
    ['threads off', { threads: false }],
    ['the starred view never threads', { threads: true, view: { accountId: '*', folder: '__star__' } }],
  ] as const)('%s: every row stands alone', (_, over) => {
    const shown = visibleRows(base(thread, over));
    expect(uids(shown)).toEqual([5, 4, 3, 2, 1]);
    expect(shown.every((r) => !('thr' in r))).toBe(true);
  });
  it('a group view keeps only its accounts\' rows', () => {
    const shown = visibleRows(base(thread, { view: { accountId: 'g1', folder: '__group__' }, inGroup: (id) => id === 'a2' }));
    expect(uids(shown)).toEqual([2]);
  });
});

describe('folders and the sidebar', () => {
  it.each([
    [folder('INBOX', 'INBOX'), 'Doručené'],
    [folder('Junk', 'Junk'), 'Spam'],
    [folder('Snoozed', 'Snoozed'), 'Odložené (server)'],
    [{ name: 'Práca/Klienti/Nový', display: 'Práca/Klienti/Nový', delimiter: '/', role: null }, 'Nový'],
    [{ name: 'a.b', display: 'Zákazky.2026', delimiter: '.', role: null }, '2026'],
  ])('folderLabel %#', (f, want) => expect(folderLabel(f)).toBe(want));

  const acct = (id: string, email: string) => ({ id, email, name: '' }) as never;
  it.each([
    ['no group has accounts: everyone without a heading', [], {}, [], ['a', 'b'], false],
    ['a group and the rest under "Bez skupiny" (mixed-case e-mail matches)', [{ id: 'g', name: 'Práca' }], { 'a@x.test': 'g' }, [['g', ['a']]], ['b'], true],
    ['an unknown group id counts as none', [{ id: 'g', name: 'Práca' }], { 'a@x.test': 'g', 'b@x.test': 'zz' }, [['g', ['a']]], ['b'], true],
    ['a group without accounts has no row', [{ id: 'g', name: 'Práca' }], { 'a@x.test': 'zz' }, [], ['a', 'b'], false],
  ] as const)('%s', (_, groups, map, wantGroups, wantRest, heading) => {
    const s = sidebarSections([acct('a', 'A@X.test'), acct('b', 'b@x.test')], { groups: [...groups], account_groups: { ...map } });
    expect(s.groups.map((g) => [g.group.id, g.accounts.map((a) => a.id)])).toEqual(wantGroups);
    expect(s.ungrouped.map((a) => a.id)).toEqual(wantRest);
    expect(s.heading).toBe(heading);
  });

  it.each([
    [null, 'Pelinar'],
    [{ accountId: '*', folder: '__all__' }, 'Všetky doručené'],
    [{ accountId: '*', folder: '__notif__' }, 'Upozornenia zo Zorvela'],
    [{ accountId: 'g9', folder: '__group__' }, 'Skupina'],
    [{ accountId: 'a1', folder: 'Junk' }, 'Spam'],
    [{ accountId: 'a1', folder: 'Neznámy' }, 'Neznámy'],
  ])('folderTitle %#', (view, want) => {
    const s = new AppState();
    s.foldersByAccount = { a1: [folder('Junk', 'Junk')] };
    expect(folderTitle(s, view)).toBe(want);
  });
});

describe('phrases and domains', () => {
  it.each([
    [1, 'správa sa zmaže', 'obrázok'],
    [2, 'správy sa zmažú', 'obrázky'],
    [4, 'správy sa zmažú', 'obrázky'],
    [5, 'správ sa zmaže', 'obrázkov'],
    [21, 'správ sa zmaže', 'obrázkov'],
  ])('%i', (n, phrase, word) => {
    expect(deletePhrase(n)).toBe(phrase);
    expect(imageWord(n)).toBe(word);
  });
  it('27 free-mail domains, web-mail and Slovak and Czech portals among them', () => {
    expect(freeMailDomains.size).toBe(27);
    for (const d of ['gmail.com', 'azet.sk', 'seznam.cz']) expect(freeMailDomains.has(d)).toBe(true);
    expect(freeMailDomains.has('firma.sk')).toBe(false);
  });
});

describe('bulkTargets', () => {
  const roles: Record<string, Record<string, string>> = {
    a1: { Archive: 'Archív', Trash: 'Kôš', Junk: 'Spam' },
    a2: { All: '[Gmail]/Všetky', Trash: '[Gmail]/Kôš' },
    a3: {},
  };
  it.each([
    ['every role found', [row(1)], { 'a1:Archive': 'Archív', 'a1:Trash': 'Kôš', 'a1:Junk': 'Spam' }],
    ['no archive: the all-mail folder; missing roles left out', [row(1, { account_id: 'a2' })], { 'a2:Archive': '[Gmail]/Všetky', 'a2:Trash': '[Gmail]/Kôš' }],
    ['an account without folders adds nothing', [row(1, { account_id: 'a3' })], {}],
  ])('%s', (_, rows, want) => {
    expect(bulkTargets(rows, (id, role) => roles[id]?.[role] ?? null)).toEqual(want);
  });
});

describe('spam rules', () => {
  it('replaces the sender\'s block or allow rule, keeps word rules and the other spam settings', () => {
    const profile = { spam: { skore: false, prah: 9, pravidla: [
      { id: '1', druh: 'povol', hodnota: 'x@y.test', ucet: '', vytvorene: '' },
      { id: '2', druh: 'slovo', hodnota: 'x@y.test', ucet: '', vytvorene: '' },
      { id: '3', druh: 'blok', hodnota: 'iny@y.test', ucet: '', vytvorene: '' },
    ] } };
    const out = withSpamRule(profile, 'blok', '  X@Y.test ', new Date('2026-11-20T10:00:00Z')) as typeof profile;
    expect(out.spam.skore).toBe(false);
    expect(out.spam.prah).toBe(9);
    expect(out.spam.pravidla.map((p) => [p.druh, p.hodnota])).toEqual([['slovo', 'x@y.test'], ['blok', 'iny@y.test'], ['blok', 'x@y.test']]);
    expect(out.spam.pravidla[2].vytvorene).toBe('2026-11-20T10:00:00.000Z');
    expect(profile.spam.pravidla).toHaveLength(3); // the original is untouched
  });
});

// ---------------------------------------------------------------- actions on a fake back end
let backend: FakeBackend;
let w: MailWindow;
const folders = { a1: [folder('INBOX', 'INBOX'), folder('Archive', 'Archive'), folder('Trash', 'Trash'), folder('Junk', 'Junk')] };
beforeEach(() => {
  localStorage.clear();
  backend = new FakeBackend().install();
  backend.answer('list_folders', () => folders.a1).answer('bulk', (a: Record<string, unknown>) => (a.refs as unknown[]).length);
  backend.answer('haptika', null);
  w = makeMailWindow(new AppState(), new ListState(), new ReaderState());
  w.app.foldersByAccount = { ...folders };
  w.app.profile = { appearance: { threads: true } };
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
});

describe('opening, refreshing and older mail', () => {
  it('an account folder: cached rows at once, then the synchronisation replaces them', async () => {
    backend.answer('cached_headers', [row(1)]);
    const held = backend.hold('sync_folder');
    const done = openFolder(w, { accountId: 'a1', folder: 'INBOX' });
    await settle();
    expect(uids(w.app.listRows)).toEqual([1]);
    expect(w.app.syncBusy).toBe(true);
    held.release([row(2), row(1)]);
    await done;
    expect(uids(w.app.listRows)).toEqual([2, 1]);
    expect(backend.argsText('sync_folder')).toEqual(['{"accountId":"a1","folder":"INBOX","limit":100}']);
  });
  it('a folder opened while another synchronises is synchronised once that one ends', async () => {
    backend.answer('cached_all', []).answer('cached_headers', []).answer('sync_folder', [row(7)]);
    const held = backend.hold('sync_all_inboxes');
    const first = openFolder(w, { accountId: '*', folder: '__all__' });
    await settle();
    await openFolder(w, { accountId: 'a1', folder: 'Archive' });
    expect(backend.calls.some((c) => c.cmd === 'sync_folder')).toBe(false);
    held.release([row(1)]);
    await first;
    expect(backend.argsText('sync_folder')).toEqual(['{"accountId":"a1","folder":"Archive","limit":100}']);
    expect(uids(w.app.listRows)).toEqual([7]);
    expect(w.app.syncBusy).toBe(false);
  });
  it('a failing synchronisation keeps the cached rows and says so', async () => {
    backend.answer('cached_headers', [row(1)]).fail('sync_folder', 'spojenie: odmietnuté');
    await openFolder(w, { accountId: 'a1', folder: 'INBOX' });
    expect(uids(w.app.listRows)).toEqual([1]);
    expect(w.app.toastText).toBe('Synchronizácia: spojenie: odmietnuté');
  });
  it('the starred view: 300 flagged cached rows and no synchronisation', async () => {
    backend.answer('cached_all', [row(1, { flagged: true })]);
    await openFolder(w, { accountId: '*', folder: '__star__' });
    expect(backend.argsText('cached_all')).toEqual(['{"limit":300,"flaggedOnly":true}']);
    expect(backend.calls.some((c) => c.cmd.startsWith('sync_'))).toBe(false);
  });
  it.each([
    ['the snooze view: nothing to reload', '__snooze__', []],
    ['the outbox view: the outbox reloads', '__outbox__', ['outbox_list']],
  ])('refresh in %s', async (_, folderId, want) => {
    backend.answer('outbox_list', []);
    await openFolder(w, { accountId: '*', folder: folderId });
    backend.calls.length = 0;
    const { refreshList } = await import('./navigation');
    await refreshList(w);
    expect(backend.calls.map((c) => c.cmd)).toEqual(want);
  });
  it('unflagging in the starred view removes the row at once', async () => {
    backend.answer('cached_all', [row(1, { flagged: true }), row(2, { flagged: true })]);
    await openFolder(w, { accountId: '*', folder: '__star__' });
    await runBulk(w, 'unflag', [w.app.listRows[0]]);
    expect(uids(w.app.listRows)).toEqual([2]);
  });
  it('older mail: the limit grows by 200 each time', async () => {
    backend.answer('cached_all', []).answer('sync_all_inboxes', []);
    await openFolder(w, { accountId: '*', folder: '__all__' });
    await loadOlder(w);
    await loadOlder(w);
    expect(backend.calls.filter((c) => c.cmd === 'sync_all_inboxes').map((c) => c.args.limit)).toEqual([100, 300, 500]);
  });
});

describe('bulk actions', () => {
  const three = [row(3, { thread_id: 't' }), row(2, { thread_id: 't' }), row(1, { thread_id: 't' }), row(4)];
  it('a thread is archived whole; the toast gives the back end\'s count', async () => {
    w.app.listRows = three;
    const shown = shownRows(w);
    w.list.toggleSelect(shown[0], false, shown);
    bulkAction(w, 'archive');
    await settle();
    const sent = backend.calls.find((c) => c.cmd === 'bulk')!;
    expect((sent.args.refs as MessageRow[]).map((r) => r.uid)).toEqual([3, 2, 1]);
    expect(sent.args.targets).toEqual({ 'a1:Archive': 'Archive', 'a1:Trash': 'Trash', 'a1:Junk': 'Junk' });
    expect(uids(w.app.listRows)).toEqual([4]);
    expect(w.app.toastText).toBe('Archivované: 3');
    expect(w.list.selection.size).toBe(0);
  });
  it.each([
    ['one row in Trash is deleted without a question', [row(1, { folder: 'Trash' })], null, 'delete'],
    ['two rows in Junk ask "Zmazať navždy?"', [row(1, { folder: 'Junk' }), row(2, { folder: 'Junk' })], 'Zmazať navždy?', null],
    ['rows outside Trash go to the trash', [row(1), row(2, { folder: 'Trash' })], null, 'trash'],
  ] as const)('%s', async (_, rows, question, action) => {
    w.app.listRows = [...rows];
    bulkAction(w, 'trash', [...rows]);
    await settle();
    expect(w.list.confirm?.title ?? null).toBe(question);
    expect(backend.calls.find((c) => c.cmd === 'bulk')?.args.action ?? null).toBe(action);
  });
  it('the reader moves on to the row now at the same place after a single message leaves', async () => {
    w.app.listRows = [row(3), row(2), row(1)];
    w.app.openRow = w.app.listRows[1];
    backend.answer('get_message', { subject: 'x', attachments: [] });
    toolbarAction(w, 'archive');
    await settle();
    expect(w.app.openRow?.uid).toBe(1);
  });
  it('"Vymazať navždy?" counts thread members: 3 with the phrase for 2 to 4', () => {
    w.app.listRows = three;
    w.app.openRow = shownRows(w)[0];
    deleteForever(w);
    expect(w.list.confirm?.text).toBe('3 správy sa zmažú zo servera bez možnosti obnovy.');
  });
  it('toolbar unread and flag toggle a single open message', async () => {
    w.app.listRows = [row(1, { seen: false, flagged: true })];
    w.app.openRow = w.app.listRows[0];
    toolbarAction(w, 'unread');
    await settle();
    toolbarAction(w, 'flag');
    await settle();
    expect(backend.calls.filter((c) => c.cmd === 'bulk').map((c) => c.args.action)).toEqual(['seen', 'unflag']);
    expect(w.app.listRows[0]).toMatchObject({ seen: true, flagged: false });
  });
  it('a Shift-click selects the range from the last toggled row; without an anchor it toggles one', () => {
    const rows = [row(5), row(4), row(3), row(2), row(1)];
    w.list.toggleSelect(rows[3], true, rows);
    expect([...w.list.selection]).toEqual([rowKey(rows[3])]);
    w.list.toggleSelect(rows[0], true, rows);
    expect(w.list.selection.size).toBe(4);
    w.list.selectAll(rows);
    expect(w.list.selection.size).toBe(5);
    w.list.selectAll(rows);
    expect(w.list.selection.size).toBe(0);
  });
});

describe('undo', () => {
  beforeEach(() => vi.useFakeTimers());
  const thread = () => [row(3, { thread_id: 't' }), row(2), row(1, { thread_id: 't' })];
  it('a swiped thread leaves at once; "Späť" within 5 s restores the list and sends nothing', () => {
    w.app.listRows = thread();
    const before = w.app.listRows;
    runSwipeAction(w, 'archiv', shownRows(w)[0]);
    expect(uids(w.app.listRows)).toEqual([2]);
    expect(w.list.pending?.text).toBe('Archivované');
    vi.advanceTimersByTime(UNDO_MS - 1);
    undoPending(w);
    expect(w.app.listRows).toBe(before);
    vi.advanceTimersByTime(10_000);
    expect(backend.calls.filter((c) => c.cmd === 'bulk')).toHaveLength(0);
    expect(backend.calls.map((c) => c.cmd)).toContain('haptika');
  });
  it('after 5 s the move runs, quietly', async () => {
    w.app.listRows = thread();
    runSwipeAction(w, 'kos', shownRows(w)[0]);
    vi.advanceTimersByTime(UNDO_MS);
    await vi.runAllTimersAsync();
    expect(backend.calls.filter((c) => c.cmd === 'bulk').map((c) => c.args.action)).toEqual(['trash']);
    expect(w.app.toastText).toBe('');
  });
  it('a second undoable action runs the first at once; a flush runs the pending one', async () => {
    w.app.listRows = [row(2), row(1, { folder: 'Trash' })];
    runSwipeAction(w, 'archiv', shownRows(w)[0]);
    runSwipeAction(w, 'kos', w.app.listRows[0]);
    expect(w.list.pending?.text).toBe('Zmazané navždy');
    flushUndoable(w);
    await vi.runAllTimersAsync();
    expect(backend.calls.filter((c) => c.cmd === 'bulk').map((c) => c.args.action)).toEqual(['archive', 'delete']);
    expect(w.list.pending).toBeNull();
  });
});
