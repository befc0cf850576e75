import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Args } from '../ipc';
import type { Folder, FullMessage, MessageRow, SearchAnswer } from '../api/types';
import { ukazkaBackend } from './backend';
import { ukazkaOn, ukazkaStart, ukazkaStop } from './flag';
import { initials } from '../appearance/format';

const shell = vi.fn(async (cmd: string) => (cmd === 'get_profile' ? { snoozes: [] } : null));
const ask = <T>(cmd: string, args: Args = {}) => ukazkaBackend(cmd, args, shell) as Promise<T>;
const counts = async (accountId: string) =>
  Object.fromEntries((await ask<Folder[]>('list_folders', { accountId })).map((f) => [f.name, [f.unread, f.total]]));
const uids = (rows: MessageRow[]) => rows.map((r) => r.uid);

beforeEach(() => {
  localStorage.clear();
  ukazkaStart();
  shell.mockClear();
});
afterEach(() => ukazkaStop());

describe('demo store', () => {
  it('answers the six folders with counts from the store', async () => {
    expect(await counts('ukazka-praca')).toEqual({
      INBOX: [2, 6], Odoslane: [0, 2], Koncepty: [0, 0], Archiv: [0, 1], Spam: [0, 0], Kos: [0, 0],
    });
    expect((await counts('ukazka-osobny')).INBOX).toEqual([1, 3]);
    const folders = await ask<Folder[]>('list_folders', { accountId: 'ukazka-praca' });
    expect(folders.map((f) => [f.role, f.display === f.name, f.delimiter])).toEqual([
      ['INBOX', true, '/'], ['Sent', true, '/'], ['Drafts', true, '/'], ['Archive', true, '/'], ['Junk', true, '/'], ['Trash', true, '/'],
    ]);
  });

  it('builds twelve messages, uids 101 to 112, newest first, with their shapes', async () => {
    const all = [
      ...(await ask<MessageRow[]>('cached_all', { limit: 100, flaggedOnly: false })),
    ];
    expect(uids(all)).toEqual([101, 107, 102, 103, 104, 108, 105, 106, 109]);
    const sent = await ask<MessageRow[]>('cached_headers', { accountId: 'ukazka-praca', folder: 'Odoslane', limit: 1 });
    expect(uids(sent)).toEqual([110, 111]);
    const first = all[0];
    expect(first.message_id).toBe('<ukazka-101@pelinar-ukazka.example>');
    expect(first.thread_id).toBe('<vlakno-logo@pelinar-ukazka.example>');
    expect(first.size).toBe(4000 + (840 + 312) * 1024);
    expect(first.has_attachments).toBe(true);
    expect(first.snippet.length).toBeLessThanOrEqual(140);
    expect(first.snippet).not.toMatch(/[<>]|\s{2}/);
    expect(first.from_email.endsWith('.example')).toBe(true);
  });

  it('get_message marks the message seen and answers the reader record', async () => {
    const m = await ask<FullMessage>('get_message', { accountId: 'ukazka-praca', folder: 'INBOX', uid: 101 });
    expect(Object.keys(m)).toEqual(['uid', 'subject', 'from', 'to', 'cc', 'date', 'html', 'text', 'attachments', 'message_id', 'in_reply_to', 'receipt_to']);
    expect(m.text).toBeNull();
    expect(m.cc).toBe('');
    expect(m.from).toBe('Zuzana Mrázková <zuzana@atelier-brazda.example>');
    expect(m.to).toBe('Veduzov Oredi <veduzov@atelier-brazda.example>');
    expect(m.html.startsWith('<div style="font-family:-apple-system,Segoe UI,Helvetica,Arial,sans-serif;font-size:15px;line-height:1.55;color:#1b2233">')).toBe(true);
    expect(m.attachments).toEqual([
      { name: 'prazidaren-logo-v2.pdf', mime: 'application/pdf', size: 840 * 1024 },
      { name: 'nahlad-tabula.jpg', mime: 'image/jpeg', size: 312 * 1024 },
    ]);
    expect((await counts('ukazka-praca')).INBOX).toEqual([1, 6]);
    await expect(ask('get_message', { accountId: 'ukazka-praca', folder: 'INBOX', uid: 999 })).rejects.toBe('Správa v ukážke neexistuje.');
  });

  it('bulk trash moves to Kos, and from Kos out of every list', async () => {
    const ref = { account_id: 'ukazka-praca', folder: 'INBOX', uid: 103 };
    expect(await ask('bulk', { refs: [ref, { ...ref, uid: 999 }], action: 'trash', targets: {} })).toBe(1);
    expect((await counts('ukazka-praca')).Kos).toEqual([0, 1]);
    await ask('bulk', { refs: [{ ...ref, folder: 'Kos' }], action: 'trash', targets: {} });
    expect((await counts('ukazka-praca')).Kos).toEqual([0, 0]);
    const [found] = await ask<SearchAnswer>('hladaj_filtrom', { filter: { slova: ['porada'] } });
    expect(found).toEqual([]);
  });

  it('bulk archive follows the given target; junk and inbox move too', async () => {
    const ref = { account_id: 'ukazka-praca', folder: 'INBOX', uid: 104 };
    await ask('bulk', { refs: [ref], action: 'archive', targets: { 'ukazka-praca:Archive': 'Spam' } });
    expect((await counts('ukazka-praca')).Spam).toEqual([0, 1]);
    await ask('bulk', { refs: [{ ...ref, folder: 'Spam' }], action: 'inbox', targets: {} });
    expect((await counts('ukazka-praca')).INBOX).toEqual([2, 6]);
  });

  it('cached_all with flaggedOnly answers flagged rows of every folder but the deleted ones', async () => {
    await ask('bulk', { refs: [{ account_id: 'ukazka-praca', folder: 'Archiv', uid: 112 }], action: 'flag', targets: {} });
    expect(uids(await ask('cached_all', { limit: 300, flaggedOnly: true }))).toEqual([101, 104, 112]);
    await ask('bulk', { refs: [{ account_id: 'ukazka-praca', folder: 'INBOX', uid: 104 }], action: 'delete', targets: {} });
    expect(uids(await ask('cached_all', { limit: 300, flaggedOnly: true }))).toEqual([101, 112]);
  });

  it('send_message adds uid 113 to Odoslane; nothing leaves the computer', async () => {
    await ask('send_message', { accountId: 'ukazka-praca', message: { to: ['a@b.example', 'c@d.example'], subject: '', html: '<p>Ahoj</p>', text: 'Ahoj' } });
    const sent = await ask<MessageRow[]>('cached_headers', { accountId: 'ukazka-praca', folder: 'Odoslane' });
    expect(sent[0]).toMatchObject({ uid: 113, subject: '(bez predmetu)', from_name: 'Veduzov Oredi', seen: true, size: 2000, snippet: 'Ahoj' });
    const m = await ask<FullMessage>('get_message', { accountId: 'ukazka-praca', folder: 'Odoslane', uid: 113 });
    expect(m.to).toBe('a@b.example, c@d.example');
    expect(shell).not.toHaveBeenCalled();
  });

  it('refuses what demo mode does not do, with its texts', async () => {
    await expect(ask('send_later', {})).rejects.toBe('V ukážke sa správy neplánujú — pridaj vlastný účet.');
    await expect(ask('save_attachment', {})).rejects.toBe('Prílohy v ukážke sú len na ukážku — pridaj vlastný účet.');
    await expect(ask('forward_attachments', {})).rejects.toBe('Prílohy v ukážke sú len na ukážku — pridaj vlastný účet.');
    await expect(ask('update_account', {})).rejects.toBe('Ukážkové účty sa nedajú meniť. Ukážku ukončíš pruhom hore.');
    await expect(ask('delete_account', {})).rejects.toBe('Ukážkové účty sa nedajú meniť. Ukážku ukončíš pruhom hore.');
    await expect(ask('sync_now', {})).rejects.toBe('Synchronizácia profilu sa v ukážke nespúšťa.');
    await expect(ask('sync_setup', {})).rejects.toBe('Synchronizácia profilu sa v ukážke nespúšťa.');
    expect(await ask('outbox_list')).toEqual([]);
    expect(await ask('sync_status')).toBeNull();
    expect(await ask('dav_events')).toEqual([[], []]);
    expect(await ask('contacts_counts')).toEqual({ zdroje: { ukazka: 5 }, google_dovod: '' });
    for (const c of ['doplnit_nazvy_priloh', 'rules_apply_now', 'spam_uplatnit_teraz']) expect(await ask(c)).toBe(0);
  });

  it('leaves settings, AI and the companion server to the back end', () => {
    for (const c of ['get_profile', 'set_profile', 'ai_status', 'zorvelo_stav', 'zorvelo_sparovat', 'guess_servers', 'predvoleny_mail_stav'])
      expect(ukazkaBackend(c, {}, shell)).toBeUndefined();
  });

  it('add_account ends demo mode and goes on to the back end', () => {
    expect(ukazkaBackend('add_account', { input: {} }, shell)).toBeUndefined();
    expect(ukazkaOn()).toBe(false);
  });

  it('snooze hides the message and answers the real profile', async () => {
    expect(await ask('snooze', { accountId: 'ukazka-osobny', folder: 'INBOX', uid: 107, until: 'x' })).toEqual({ snoozes: [] });
    expect(shell).toHaveBeenCalledWith('get_profile', {});
    expect((await counts('ukazka-osobny')).INBOX).toEqual([0, 2]);
  });

  it('hladaj_filtrom: unseen ones, ones with attachments, by sender and words', async () => {
    const find = async (filter: object) => uids((await ask<SearchAnswer>('hladaj_filtrom', { filter }))[0]);
    expect((await find({ neprecitane: true })).sort()).toEqual([101, 102, 107]);
    expect((await find({ s_prilohou: true })).sort()).toEqual([101, 102, 107, 108, 111, 112]);
    expect(await find({ od: 'ZUZANA' })).toEqual([101, 112]);
    expect(await find({ slova: ['logo', 'kolo'] })).toEqual([110, 101, 112]);
    const [, note] = await ask<SearchAnswer>('hladaj_na_serveri', { filter: {}, ucet: null });
    expect(note).toBe('');
  });

  it('search_contacts: five contacts, by name or address, up to the limit', async () => {
    const all = await ask<Array<{ id: string; companies: string[]; position: string }>>('search_contacts', { q: '', limit: 0 });
    expect(all.map((c) => c.id)).toEqual(['ukazka-k0', 'ukazka-k1', 'ukazka-k2', 'ukazka-k3', 'ukazka-k4']);
    expect(all.map((c) => c.position)).toEqual(['grafička', 'projektová manažérka', 'účtovník', 'riaditeľka', '']);
    expect(all[4].companies).toEqual([]);
    expect((await ask<unknown[]>('search_contacts', { q: 'ZUZ', limit: 8 })).length).toBe(1);
    expect((await ask<unknown[]>('search_contacts', { q: 'atelier-brazda', limit: 1 })).length).toBe(1);
  });

  it('the work account is named after the demo user; initials follow the algorithm', async () => {
    const [work] = await ask<Array<{ name: string }>>('list_accounts');
    expect(work.name).toBe('Veduzov Oredi');
    expect(initials(work.name, '')).toBe('VO');
  });

  it('stopping and starting builds the store afresh', async () => {
    await ask('get_message', { accountId: 'ukazka-praca', folder: 'INBOX', uid: 101 });
    ukazkaStop();
    ukazkaStart();
    expect((await counts('ukazka-praca')).INBOX).toEqual([2, 6]);
  });
});
