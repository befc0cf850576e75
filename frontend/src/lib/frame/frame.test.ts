import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import type { MessageRow } from '../api/types';
import { AppState, folderByRole, rowKey, unreadInboxTotal } from './appState.svelte';
import { sentLaterToast, snoozeReturnedToast } from './backendEvents';
import { companionNotices } from './companion';
import { NewMailCheck, newMailNotifications } from './newMail';
import { readColumnWidths, readPreferences } from './preferences';
import { reloadIfNewVersion } from './versions';
import { isAndroid, isIos } from './platform';

const row = (uid: number, from_name: string, subject: string, seen = false): MessageRow => ({
  account_id: 'a1', folder: 'INBOX', uid, subject, from_name, from_email: 'x@example.test', date: '', seen, flagged: false,
  snippet: '', size: 0, has_attachments: false, message_id: '', thread_id: '',
});
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

let backend: FakeBackend;
beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  backend = new FakeBackend().install();
});
afterEach(() => backend.uninstall());

describe('texts of the scheduler events', () => {
  it.each([
    [{ ok: true, subject: 'Ponuka', error: '' }, 'Odoslané: Ponuka'],
    [{ ok: false, subject: 'Ponuka', error: 'SMTP: x' }, 'Odoslanie zlyhalo: SMTP: x'],
    [null, 'Odoslanie zlyhalo: '],
  ])('odoslane-neskor %j', (p, text) => expect(sentLaterToast(p)).toBe(text));
  it.each([
    [{ subject: 'Faktúra', from: 'Peter' }, 'Vrátené do doručených: Faktúra'],
    [{ subject: '', from: 'Peter <p@x>' }, 'Vrátené do doručených: Peter <p@x>'],
  ])('odlozene-vratene %j', (p, text) => expect(snoozeReturnedToast(p)).toBe(text));
});

describe('notifications', () => {
  it('up to three: one each, sender or address, subject or "(bez predmetu)"', () => {
    expect(newMailNotifications([row(1, 'Eva', 'A'), row(2, '', '')])).toEqual([
      { title: 'Eva', body: 'A' },
      { title: 'x@example.test', body: '(bez predmetu)' },
    ]);
  });
  it('more than three: one summary with the first three', () => {
    expect(newMailNotifications([row(1, 'A', 's1'), row(2, 'B', 's2'), row(3, 'C', 's3'), row(4, 'D', 's4')])).toEqual([
      { title: 'Pelinar: 4 nové správy', body: 'A: s1 · B: s2 · C: s3' },
    ]);
  });
  it('companion notices: titles, "Zorvelo" for an empty text, a summary for more than three', () => {
    expect(companionNotices([{ nazov: 'Úloha', text: '' }])).toEqual([{ title: 'Úloha', body: 'Zorvelo' }]);
    const four = ['a', 'b', 'c', 'd'].map((n) => ({ nazov: n }));
    expect(companionNotices(four)).toEqual([{ title: 'Zorvelo: 4 nové upozornenia', body: 'a · b · c' }]);
  });
});

describe('NewMailCheck', () => {
  it('takes the baseline first, then notifies only for unseen rows not known before', async () => {
    const state = new AppState();
    state.accounts = [{ id: 'a1' } as never];
    const check = new NewMailCheck(state);
    backend.answer('sync_all_inboxes', [row(1, 'A', 'x')]).answer('list_folders', []);
    await check.run();
    await settle();
    expect(backend.notifications).toEqual([]);
    backend.answer('sync_all_inboxes', [row(2, 'B', 'y'), row(3, 'C', 'z', true), row(1, 'A', 'x')]);
    await check.run();
    await vi.waitFor(() => expect(backend.notifications).toEqual([{ title: 'B', body: 'y' }]));
    expect(backend.argsText('sync_all_inboxes')[0]).toBe('{"limit":60}');
  });

  it('does nothing without accounts or while a list refresh runs; a failure leaves the baseline to the next', async () => {
    const state = new AppState();
    const check = new NewMailCheck(state);
    await check.run();
    state.accounts = [{ id: 'a1' } as never];
    state.syncBusy = true;
    await check.run();
    expect(backend.sent('sync_all_inboxes')).toHaveLength(0);
    state.syncBusy = false;
    backend.fail('sync_all_inboxes', 'IMAP: x');
    await check.run();
    backend.answer('sync_all_inboxes', [row(1, 'A', 'x')]).answer('list_folders', []);
    await check.run();
    await new Promise((r) => setTimeout(r, 300));
    expect(backend.notifications).toEqual([]);
  });

  it('replaces the list rows while the unified inbox is shown', async () => {
    const state = new AppState();
    state.accounts = [{ id: 'a1' } as never];
    state.currentView = { accountId: '*', folder: '__all__' };
    backend.answer('sync_all_inboxes', [row(1, 'A', 'x')]).answer('list_folders', []);
    await new NewMailCheck(state).run();
    expect(state.listRows.map((r) => r.uid)).toEqual([1]);
  });
});

describe('reloadIfNewVersion', () => {
  it.each([
    ['0.20.7', 0],
    ['', 0],
    ['0.20.8', 1],
  ])('the program says %j: %i reloads', async (version, reloads) => {
    backend.answer('app_version', version).answer('reload_fresh', null);
    await reloadIfNewVersion();
    await reloadIfNewVersion();
    expect(backend.sent('reload_fresh')).toHaveLength(reloads);
  });
  it('a failure is ignored', async () => {
    backend.fail('app_version', 'x');
    await expect(reloadIfNewVersion()).resolves.toBeUndefined();
  });
});

describe('shared state and preferences', () => {
  it('rowKey, folderByRole and the unread total of the inboxes', () => {
    const state = new AppState();
    state.foldersByAccount = {
      a1: [{ name: 'INBOX', display: 'INBOX', delimiter: '/', role: 'INBOX', unread: 2, total: 5 }, { name: 'Odoslané', display: 'Odoslané', delimiter: '/', role: 'Sent', unread: 4, total: 9 }],
      a2: [{ name: 'INBOX', display: 'INBOX', delimiter: '/', role: 'INBOX', unread: 3, total: 3 }],
    };
    expect(rowKey(row(7, '', ''))).toBe('a1|INBOX|7');
    expect(folderByRole('a1', 'Sent', state)).toBe('Odoslané');
    expect(folderByRole('a2', 'Sent', state)).toBeNull();
    expect(unreadInboxTotal(state)).toBe(5);
  });

  it.each([
    [null, { side: 252, list: 400 }],
    ['nie json', { side: 252, list: 400 }],
    ['{"side":"x","list":400}', { side: 252, list: 400 }],
    ['{"side":300,"list":420}', { side: 300, list: 420 }],
  ])('colW %j', (stored, widths) => {
    if (stored !== null) localStorage.setItem('colW', stored);
    expect(readColumnWidths()).toEqual(widths);
  });

  it('unreadable lists and orders count as absent', () => {
    localStorage.setItem('pelinar.collapsed', '{"a":1}');
    localStorage.setItem('collapsedGroups', '["g1"]');
    localStorage.setItem('sortBy', 'podla-nalady');
    const state = new AppState();
    readPreferences(state);
    expect([state.collapsedAccounts, state.collapsedGroups, state.sortBy]).toEqual([[], ['g1'], 'date_desc']);
  });

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 0, false, false],
    ['Mozilla/5.0 (Linux; Android 14)', 5, true, false],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 5, false, true],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 5, false, true],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 0, false, false],
  ])('%s with %i touch points: android %s, ios %s', (ua, touch, android, ios) => {
    expect([isAndroid(ua), isIos(ua, touch)]).toEqual([android, ios]);
  });
});
