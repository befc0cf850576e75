import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import type { Account, FullMessage, MessageRow } from '../api/types';
import { AppState } from '../frame/appState.svelte';
import { registerComposer } from './composer';
import type { FrameSlots } from '../frame/slots';
import { ReaderState } from '../reader/readerState.svelte';
import { ComposerHost } from './composerHost.svelte';
import * as entry from './entryPoints';
import { buildMessageHtml } from './messageHtml';

const acc = (id: string, email: string): Account =>
  ({ id, email, name: '', imap_host: 'imap.x.sk', imap_port: 993, imap_security: 'tls', smtp_host: '', smtp_port: 0, smtp_security: 'tls', username: email, color: '#123', created_at: '' }) as Account;
const A1 = acc('a1', 'ja@firma.sk');
const A2 = acc('a2', 'druhy@firma.sk');
const A3 = acc('a3', 'treti@firma.sk');

let backend: FakeBackend;
let c: entry.ComposeContext;
const toast = () => c.app.toastText;

beforeEach(() => {
  backend = new FakeBackend().install();
  const app = new AppState();
  app.accounts = [A1, A2, A3];
  app.profile = {};
  c = { app, reader: new ReaderState(), host: new ComposerHost(), loadFolders: vi.fn(async () => undefined), refreshOutbox: vi.fn(async () => undefined) };
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
});

const mail = (over: Partial<FullMessage> = {}): FullMessage => ({
  uid: 5, subject: 'Ponuka', from: 'Eva <eva@x.sk>', to: 'ja@firma.sk, Peter <peter@x.sk>', cc: '', date: '2026-03-01T10:00:00Z',
  html: '<p>text</p>', text: 'text', message_id: '<m5@x.sk>', in_reply_to: '', receipt_to: '', attachments: [], ...over,
});
const openRow = (account_id: string) => ({ account_id, folder: 'INBOX', uid: 5 }) as MessageRow;

describe('composeAccount', () => {
  it.each([
    ['the companion mailbox first', { preset: { zorvelo: { ucetId: 7, vlaknoId: null, email: 'tim@z.sk' } }, override: 'a2' }, 'zorvelo:7'],
    ['the From choice', { preset: {}, override: 'a2', def: 'treti@firma.sk' }, 'a2'],
    ['a From choice that is gone counts for nothing', { preset: {}, override: 'zz', row: 'a3' }, 'a3'],
    ['default_account (any case) for anything but a reply', { preset: { inReplyTo: '' }, def: 'TRETI@firma.sk', row: 'a2' }, 'a3'],
    ['a reply: the account of the open row', { preset: { inReplyTo: '<x>' }, def: 'treti@firma.sk', row: 'a2' }, 'a2'],
    ['no composer: default_account is not asked', { def: 'treti@firma.sk', row: 'a2' }, 'a2'],
    ['the account of the view', { preset: {}, view: 'a2' }, 'a2'],
    ['a view over all accounts: the first', { preset: {}, view: '*' }, 'a1'],
  ])('%s', (_, o: { preset?: object; override?: string; def?: string; row?: string; view?: string }, want) => {
    c.app.composerPreset = o.preset ?? null;
    c.host.fromOverride = o.override ?? null;
    c.app.profile = { default_account: o.def };
    c.app.openRow = o.row ? openRow(o.row) : null;
    c.app.currentView = o.view ? { accountId: o.view, folder: 'INBOX' } : null;
    expect(entry.composeAccount(c.app, c.host)?.id).toBe(want);
  });

  it('no account at all: none; the companion record is complete', () => {
    c.app.accounts = [];
    expect(entry.composeAccount(c.app, c.host)).toBeNull();
    c.app.composerPreset = { zorvelo: { ucetId: 3, vlaknoId: 9, email: 'tim@z.sk' } };
    expect(entry.composeAccount(c.app, c.host)).toEqual({
      id: 'zorvelo:3', name: 'tim@z.sk', email: 'tim@z.sk', username: 'tim@z.sk', imap_host: '', imap_port: 0, imap_security: 'tls',
      smtp_host: '', smtp_port: 0, smtp_security: 'tls', color: '#1E3A6E', created_at: '', auth: 'heslo',
    });
  });
});

describe('reply, reply all and forward', () => {
  it('a reply: target, Re: subject, the quote and the reference; nothing without a message', async () => {
    await entry.startReply(c);
    expect(c.app.composerPreset).toBeNull();
    c.app.openMail = mail();
    c.app.openRow = openRow('a2');
    await entry.startReply(c, { draft: '<p>návrh</p>' });
    expect(c.app.composerPreset).toEqual({
      to: 'Eva <eva@x.sk>',
      subject: 'Re: Ponuka',
      quote: '<br><br><blockquote style="border-left:2px solid #ccc;margin:0;padding-left:10px;color:#555"><p>text</p></blockquote>',
      inReplyTo: '<m5@x.sk>',
      draft: '<p>návrh</p>',
    });
  });

  it('reply all: the others in To, Cc apart; a single recipient makes a plain reply', async () => {
    c.app.openMail = mail({ cc: 'Zuzka <zuzka@x.sk>, ja@firma.sk' });
    await entry.startReplyAll(c);
    expect(c.app.composerPreset).toMatchObject({ to: 'Eva <eva@x.sk>, Peter <peter@x.sk>', cc: 'Zuzka <zuzka@x.sk>' });
    c.app.composerPreset = null;
    c.app.openMail = mail({ to: 'ja@firma.sk' });
    await entry.startReplyAll(c);
    expect(c.app.composerPreset).not.toHaveProperty('cc');
  });

  it('a forward fetches every attachment and lists them even when there are none', async () => {
    c.app.openRow = openRow('a2');
    c.app.openMail = mail({ attachments: [{ name: 'a.pdf' }, { name: 'b.png' }] as FullMessage['attachments'] });
    const list = [{ name: 'a.pdf', mime: 'application/pdf', data: 'QQ==' }, { name: 'b.png', mime: 'image/png', data: 'Qg==' }];
    backend.answer('forward_attachments', list);
    await entry.startForward(c);
    expect(backend.argsText('forward_attachments')).toEqual(['{"accountId":"a2","folder":"INBOX","uid":5,"count":2}']);
    expect(c.app.composerPreset).toMatchObject({ to: '', subject: 'Fwd: Ponuka', inReplyTo: '', attachments: list });
    expect(c.app.composerPreset?.quote).toContain('---------- Preposlaná správa ----------<br>Od: Eva &lt;eva@x.sk&gt;');
    expect(c.host.forwarding).toBe(false);

    c.app.composerPreset = null;
    c.app.openMail = mail();
    await entry.startForward(c);
    expect(backend.sent('forward_attachments')).toHaveLength(1);
    expect(c.app.composerPreset).toMatchObject({ attachments: [] });
  });

  it('a failed forward opens nothing and says why; one attachment that is not there says so', async () => {
    c.app.openRow = openRow('a1');
    c.app.openMail = mail({ attachments: [{ name: 'a.pdf' }] as FullMessage['attachments'] });
    backend.fail('forward_attachments', 'prílohy spolu presahujú 25 MB — prepošli ich po častiach');
    await entry.startForward(c);
    expect(c.app.composerPreset).toBeNull();
    expect(toast()).toBe('prílohy spolu presahujú 25 MB — prepošli ich po častiach');
    backend.answer('forward_attachments', []);
    await entry.forwardAttachment(c, 0);
    expect(toast()).toBe('príloha sa nenašla');
    backend.answer('forward_attachments', [{ name: 'a.pdf', mime: 'application/pdf', data: 'QQ==' }]);
    await entry.forwardAttachment(c, 0);
    expect(c.app.composerPreset).toEqual({ to: '', subject: 'a.pdf', quote: '', inReplyTo: '', attachments: [{ name: 'a.pdf', mime: 'application/pdf', data: 'QQ==' }] });
  });
});

describe('mailto: links', () => {
  it('open with the link\'s fields; wait while a composer is open and open 250 ms after it closes, in order', async () => {
    vi.useFakeTimers();
    c.host.fromOverride = 'a2';
    entry.openMailtoUrl(c, 'mailto:a@x.sk?subject=Prvý&body=riadok%0A%0Adruhý');
    expect(c.host.fromOverride).toBeNull();
    expect(c.app.composerPreset).toEqual({ to: 'a@x.sk', subject: 'Prvý', quote: '', inReplyTo: '', draft: '<p>riadok</p><p>druhý</p>' });
    entry.openMailtoUrl(c, 'mailto:b@x.sk?cc=c@x.sk');
    entry.openMailtoUrl(c, 'mailto:d@x.sk');
    expect(toast()).toBe(entry.MAILTO_QUEUED);
    entry.composerClosed(c);
    expect(c.app.composerPreset).toBeNull();
    vi.advanceTimersByTime(249);
    expect(c.app.composerPreset).toBeNull();
    vi.advanceTimersByTime(1);
    expect(c.app.composerPreset).toEqual({ to: 'b@x.sk', cc: 'c@x.sk', subject: '', quote: '', inReplyTo: '' });
    entry.composerClosed(c);
    // a composer opened meanwhile keeps the link waiting
    c.app.composerPreset = { to: '' };
    vi.advanceTimersByTime(250);
    expect(c.app.composerPreset).toEqual({ to: '' });
    entry.composerClosed(c);
    vi.advanceTimersByTime(250);
    expect(c.app.composerPreset).toMatchObject({ to: 'd@x.sk' });
  });

  it('without any account the link is dropped with a message', () => {
    c.app.accounts = [];
    entry.openMailtoUrl(c, 'mailto:a@x.sk');
    expect(c.app.composerPreset).toBeNull();
    expect(toast()).toBe(entry.NO_ACCOUNT_FOR_MAILTO);
  });
});

describe('after the composer', () => {
  it.each([
    ['fresh', false, true, false],
    ['pelinar', false, false, true],
    ['pelinar', true, true, true],
  ])('sent with the skin %s (ambient effects off: %s): notice %s, animation %s', (skin, ambientOff, notice, flight) => {
    c.app.profile = { appearance: { skin } as never };
    c.app.composerPreset = { to: 'x' };
    c.host.fromOverride = 'a2';
    entry.afterSent(c, () => ambientOff);
    expect(c.app.composerPreset).toBeNull();
    expect(c.host.fromOverride).toBeNull();
    expect(toast()).toBe(notice ? 'Odoslané' : '');
    expect(c.app.flightOn).toBe(flight);
  });

  it.each([['fresh', false], ['pelinar', true]])('sent with the skin %s, the Sent copy lost: its notice is shown', (skin, flight) => {
    c.app.profile = { appearance: { skin } as never };
    c.app.composerPreset = { to: 'x' };
    entry.afterSent(c, () => false, 'Správa odišla, ale jej kópia sa do priečinka Odoslané neuložila (x).');
    expect(toast()).toBe('Správa odišla, ale jej kópia sa do priečinka Odoslané neuložila (x).');
    expect(c.app.flightOn).toBe(flight);
  });

  it('scheduled: closed, the time told, the outbox refreshed', () => {
    c.app.composerPreset = { to: 'x' };
    const later = new Date(Date.now() + 86_400_000 * 3).toISOString();
    entry.composerScheduled(c, later);
    expect(c.app.composerPreset).toBeNull();
    expect(toast()).toMatch(/^Odošle sa /);
    expect(c.refreshOutbox).toHaveBeenCalled();
  });
});

describe('reopening from the outbox', () => {
  const quote = '<br><br><blockquote><style>body{display:none}</style><p>pôvodná</p></blockquote>';
  const built = buildMessageHtml('<p>Ahoj</p><img src="data:image/png;base64,iVBO">', '<i>Jana</i>', quote, 77);
  const stored = {
    to: ['"Kráľ, Ján" <jan@x.sk>', 'eva@x.sk'],
    cc: ['c@x.sk'],
    bcc: [],
    subject: 'Re: Ponuka',
    html: built.html,
    text: '',
    in_reply_to: '<m5@x.sk>',
    read_receipt: true,
    inline_images: built.inlineImages,
    attachments: [{ name: 'a.pdf', mime: 'application/pdf', data: 'QQ==' }],
  };

  it('keeps everything: the body with its pictures, the quote apart, attachments, the receipt, the sender', async () => {
    backend.answer('outbox_cancel', stored);
    await entry.reopenFromOutbox(c, { id: 12, account_id: 'a3' });
    expect(backend.argsText('outbox_cancel')).toEqual(['{"id":12}']);
    expect(c.refreshOutbox).toHaveBeenCalled();
    expect(c.host.fromOverride).toBe('a3');
    expect(c.app.composerPreset).toEqual({
      to: '"Kráľ, Ján" <jan@x.sk>, eva@x.sk',
      cc: 'c@x.sk',
      bcc: '',
      subject: 'Re: Ponuka',
      quote,
      inReplyTo: '<m5@x.sk>',
      draft: '<p>Ahoj</p><img src="data:image/png;base64,iVBO"><div style="margin-top:28px;padding-top:12px;border-top:1px solid #e5e7eb;color:#111"><i>Jana</i></div>',
      noSig: true,
      restored: { attachments: stored.attachments, readReceipt: true },
    });
  });

  it('a row that went out meanwhile opens nothing and says so; a failure is told', async () => {
    backend.answer('outbox_cancel', null);
    await entry.reopenFromOutbox(c, { id: 12, account_id: 'a1' });
    expect(c.app.composerPreset).toBeNull();
    expect(toast()).toBe(entry.ALREADY_SENT);
    backend.fail('outbox_cancel', 'databáza je zamknutá');
    await entry.reopenFromOutbox(c, { id: 12 });
    expect(toast()).toBe('databáza je zamknutá');
  });
});

describe('read receipt and the slots', () => {
  it('goes to receipt_to from the account of the open row; the strip goes', async () => {
    c.app.openRow = openRow('a2');
    c.app.openMail = mail({ receipt_to: 'potvrdenia@y.sk' });
    backend.answer('send_message', null);
    await entry.sendReadReceipt(c);
    const [call] = backend.sent('send_message');
    expect(call.args.accountId).toBe('a2');
    expect(call.args.sentFolder).toBeNull();
    expect(call.argsText).toMatch(/^\{"accountId":"a2","message":\{"to":\["potvrdenia@y.sk"\],"cc":\[\],"bcc":\[\],"subject":"Prečítané: Ponuka","html":"<p>/);
    expect(c.reader.receiptsHandled.has('a2/INBOX/5')).toBe(true);
    expect(toast()).toBe('Potvrdenie o prečítaní odoslané.');
  });

  it('a failed receipt keeps the strip', async () => {
    c.app.openRow = openRow('a2');
    c.app.openMail = mail({ receipt_to: 'potvrdenia@y.sk' });
    backend.fail('send_message', 'SMTP: 550 odmietnuté');
    await entry.sendReadReceipt(c);
    expect(c.reader.receiptsHandled.size).toBe(0);
    expect(toast()).toBe('SMTP: 550 odmietnuté');
  });

  it('registers its entry points and takes them out again', () => {
    const slots: FrameSlots = {};
    const off = registerComposer(slots, c);
    expect(Object.keys(slots).sort()).toEqual(['forwardAttachment', 'openMailto', 'openMailtoPreset', 'reopenFromOutbox', 'sendReadReceipt', 'startForward', 'startNewMessage', 'startReply', 'startReplyAll']);
    void slots.startNewMessage?.();
    expect(c.app.composerPreset).toEqual({ to: '', subject: '', quote: '', inReplyTo: '' });
    off();
    expect(slots).toEqual({});
  });
});
