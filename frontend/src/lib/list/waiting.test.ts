// Snoozing and the outbox on the fake back end: what goes out, what the list and the reader do.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import type { MessageRow, OutboxItem } from '../api/types';
import { AppState } from '../frame/appState.svelte';
import { ReaderState } from '../reader/readerState.svelte';
import { ListState } from './listState.svelte';
import { makeMailWindow, type MailWindow } from './mailWindow';
import { cancelOutboxItem, recipients, sendOutboxNow, senderAddress } from './outbox';
import { FUTURE_ONLY, returnSnoozed, snoozedList, snoozeMenu, snoozeMessage, type Snooze } from './snooze.svelte';

const row = (uid: number): MessageRow => ({
  account_id: 'a1', folder: 'INBOX', uid, subject: `Predmet ${uid}`, from_name: '', from_email: `s${uid}@firma.test`,
  date: `2026-11-${String(10 + uid).padStart(2, '0')}T10:00:00Z`, seen: true, flagged: false, snippet: '', size: 1, has_attachments: false,
  message_id: `m${uid}`, thread_id: '',
});
const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};
const NOW = new Date('2026-12-17T10:00:00Z');
const LATER = new Date('2026-12-18T07:00:00Z');
const uids = (rs: MessageRow[]) => rs.map((r) => r.uid);
const snooze = (until: string, subject = ''): Snooze => ({ account: 'a@firma.test', message_id: subject || until, folder: 'INBOX', subject, from: 'X', until });

let backend: FakeBackend;
let w: MailWindow;
beforeEach(() => {
  backend = new FakeBackend().install();
  backend.answer('snooze', { snoozes: [snooze('2026-12-18T07:00:00+00:00', 'x')] });
  backend.answer('get_message', (a: Record<string, unknown>) => ({ uid: a.uid, subject: '', from: '', to: '', cc: '', date: '', html: '', text: '', message_id: '', in_reply_to: '', receipt_to: '', attachments: [] }));
  backend.answer('set_seen', null);
  w = makeMailWindow(new AppState(), new ListState(), new ReaderState());
  w.app.profile = { appearance: { threads: false } };
  w.app.currentView = { accountId: 'a1', folder: 'INBOX' };
  w.app.listRows = [row(5), row(4), row(3), row(2), row(1)];
});
afterEach(() => backend.uninstall());

describe('snoozeMessage', () => {
  it.each([
    ['from the reader: the next message opens in its place', 3, undefined, [5, 4, 2, 1], 2],
    ['from the reader, the last message: the one now last opens', 1, undefined, [5, 4, 3, 2], 2],
    ['a row of the action sheet that is not the open one: the reader stays', 3, 5, [4, 3, 2, 1], 3],
    ['the action sheet\'s row is the open one: the reader closes, nothing opens', 3, 3, [5, 4, 2, 1], null],
  ])('%s', async (_, open, given, left, opened) => {
    w.app.openRow = w.app.listRows.find((r) => r.uid === open)!;
    const target = given === undefined ? undefined : w.app.listRows.find((r) => r.uid === given)!;
    snoozeMenu.open = true;
    w.list.sheet = { row: w.app.openRow, mode: 'odloz' } as never;
    await snoozeMessage(w, LATER, target, NOW);
    await settle();
    expect(JSON.parse(backend.argsText('snooze')[0])).toEqual({ accountId: 'a1', folder: 'INBOX', uid: given ?? open, until: '2026-12-18T07:00:00.000Z' });
    expect([uids(w.app.listRows), w.app.openRow?.uid ?? null, snoozeMenu.open, w.list.sheet]).toEqual([left, opened, false, null]);
    expect(w.app.profile?.snoozes).toHaveLength(1);
    expect(w.app.toastText).toMatch(/^Odložené na /);
  });

  it.each([
    ['now', NOW],
    ['a time that cannot be read', new Date('nie')],
  ])('refuses %s before any command', async (_, time) => {
    w.app.openRow = w.app.listRows[0];
    await snoozeMessage(w, time, undefined, NOW);
    expect([backend.commands(), w.app.toastText, w.app.listRows.length]).toEqual([[], FUTURE_ONLY, 5]);
  });

  it('a refusal of the back end shows its text; the list and the reader stay', async () => {
    backend.fail('snooze', 'správa nemá Message-ID, nedá sa odložiť');
    w.app.openRow = w.app.listRows[1];
    await snoozeMessage(w, LATER, undefined, NOW);
    expect([w.app.toastText, w.app.listRows.length, w.app.openRow?.uid]).toEqual(['správa nemá Message-ID, nedá sa odložiť', 5, 4]);
  });

  it('without a target nothing happens but the menu closes', async () => {
    snoozeMenu.open = true;
    await snoozeMessage(w, LATER, undefined, NOW);
    expect([backend.commands(), snoozeMenu.open]).toEqual([[], false]);
  });
});

describe('the reader\'s snooze menu', () => {
  it('the button and the key toggle it, each time with the next full hour in its own field', () => {
    snoozeMenu.open = false;
    snoozeMenu.time = '';
    snoozeMenu.toggle(new Date(2026, 11, 31, 23, 20));
    expect([snoozeMenu.open, snoozeMenu.time]).toEqual([true, '2027-01-01T00:00']);
    snoozeMenu.time = '2027-01-05T08:00';
    snoozeMenu.toggle(new Date(2026, 11, 17, 9, 0));
    expect([snoozeMenu.open, snoozeMenu.time]).toEqual([false, '2026-12-17T10:00']);
  });
});

describe('the snoozed view and returning', () => {
  it('lists the entries by their return time, earliest first, however they were stored', () => {
    const list = snoozedList({ snoozes: [snooze('2026-12-20T08:00:00+00:00'), snooze('2026-12-18T07:00:00+00:00'), snooze('2026-12-19T07:30:00.5+00:00')] });
    expect(list.map((s) => s.until)).toEqual(['2026-12-18T07:00:00+00:00', '2026-12-19T07:30:00.5+00:00', '2026-12-20T08:00:00+00:00']);
    expect(snoozedList(null)).toEqual([]);
  });

  it.each([
    ['the unified inbox refreshes', '__all__', ['snooze_wake', 'sync_all_inboxes']],
    ['an INBOX refreshes', 'INBOX', ['snooze_wake', 'sync_folder']],
    ['another view only changes the snoozed list', '__snooze__', ['snooze_wake']],
  ])('"Vrátiť": %s', async (_, folder, calls) => {
    backend.answer('snooze_wake', { snoozes: [] }).answer('cached_all', []).answer('sync_all_inboxes', []).answer('cached_headers', []).answer('sync_folder', []).answer('list_folders', []);
    w.app.currentView = { accountId: folder === 'INBOX' ? 'a1' : '*', folder };
    await returnSnoozed(w, snooze('2026-12-18T07:00:00+00:00', 'x'));
    await settle();
    expect(backend.commands().slice(0, calls.length)).toEqual(calls);
    expect(JSON.parse(backend.argsText('snooze_wake')[0])).toEqual({ account: 'a@firma.test', messageId: 'x' });
    expect([w.app.profile?.snoozes, w.app.toastText]).toEqual([[], 'Vrátené do doručených']);
  });

  it('a failed return shows its text and keeps the profile', async () => {
    backend.fail('snooze_wake', 'IMAP: spojenie zlyhalo');
    const before = w.app.profile;
    await returnSnoozed(w, snooze('2026-12-18T07:00:00+00:00', 'x'));
    expect([w.app.toastText, w.app.profile]).toEqual(['IMAP: spojenie zlyhalo', before]);
  });
});

describe('the outbox', () => {
  const item: OutboxItem = { id: 7, account_id: 'a1', to: [], subject: '', send_at: '2026-12-18T08:00:00+00:00', status: 'caka', error: '', pokusy: 0 };

  it.each([
    ['send now', sendOutboxNow, 'outbox_send_now', null, 'Odoslané'],
    ['send now fails', sendOutboxNow, 'outbox_send_now', 'SMTP: 550 mailbox unavailable', 'SMTP: 550 mailbox unavailable'],
    ['cancel', cancelOutboxItem, 'outbox_cancel', null, 'Zrušené'],
    ['cancel of a row already gone', cancelOutboxItem, 'outbox_cancel', 'správa vo fronte nie je', 'správa vo fronte nie je'],
  ])('%s: the toast, then the outbox reloads', async (_, action, cmd, error, toast) => {
    if (error) backend.fail(cmd, error);
    else backend.answer(cmd, null);
    backend.answer('outbox_list', []);
    w.app.outboxItems = [item];
    await action(w, item);
    expect([backend.commands(), backend.argsText(cmd)[0], w.app.toastText, w.app.outboxItems]).toEqual([[cmd, 'outbox_list'], '{"id":7}', toast, []]);
  });

  it('the first line and the sender', () => {
    expect([recipients(item), recipients({ ...item, to: ['a@x.test', 'b@x.test'] })]).toEqual(['(bez adresáta)', 'a@x.test, b@x.test']);
    expect([senderAddress(item, [{ id: 'a1', email: 'jana@firma.test' } as never]), senderAddress(item, [])]).toEqual(['jana@firma.test', '']);
  });
});
