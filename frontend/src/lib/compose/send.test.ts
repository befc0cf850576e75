import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import type { ComposePreset } from './outgoing';
import { COMPANION_NO_ATTACHMENTS, COMPANION_NO_IMAGES, COMPANION_REFUSED, scheduleComposed, sendComposed, type ComposedFields } from './send';

let backend: FakeBackend;
beforeEach(() => (backend = new FakeBackend().install()));
afterEach(() => backend.uninstall());

const fields = (over: Partial<ComposedFields> = {}): ComposedFields => ({
  to: 'eva@x.sk', cc: '', bcc: '', subject: 'Ahoj', body: '<p>text</p>', signatureHtml: null, attachments: [], readReceipt: false, ...over,
});
const companion: ComposePreset = { zorvelo: { ucetId: 4, vlaknoId: 42, email: 'tim@z.sk' }, inReplyTo: '<m1@x.sk>' };

describe('sending', () => {
  it('to the own account: send_message with the account, the Outgoing and the Sent folder', async () => {
    backend.answer('send_message', null);
    expect(await sendComposed('a1', null, fields(), {})).toEqual({ error: '', notice: '' });
    expect(backend.argsText('send_message')[0]).toMatch(/^\{"accountId":"a1","message":\{"to":\["eva@x.sk"\],.*\},"sentFolder":null\}$/);
  });

  it.each([
    ['a failure is shown unchanged', () => backend.fail('send_message', 'SMTP: 535 prihlásenie zlyhalo'), {}, 'SMTP: 535 prihlásenie zlyhalo'],
    ['a companion send answered "ok": false is a failure', () => backend.answer('zorvelo_posta_odoslat', { ok: false, message_id: null, thread_id: null }), companion, COMPANION_REFUSED],
    ['a companion send that fails shows its text', () => backend.fail('zorvelo_posta_odoslat', 'Zorvelo nie je spárované'), companion, 'Zorvelo nie je spárované'],
  ])('%s', async (_, play, preset, want) => {
    play();
    expect(await sendComposed('a1', 'Sent', fields(), preset)).toEqual({ error: want, notice: '' });
  });

  it('sent, but the Sent copy was lost: no error, and the notice for after the send', async () => {
    const lost = 'Správa odišla, ale jej kópia sa do priečinka Odoslané neuložila (IMAP: No Response: Invalid mailbox name.).';
    backend.answer('send_message', lost);
    expect(await sendComposed('a1', null, fields(), {})).toEqual({ error: '', notice: lost });
  });

  it('through the companion: the record it asks for, without attachments or the receipt', async () => {
    backend.answer('zorvelo_posta_odoslat', { ok: true, message_id: 'x', thread_id: 42 });
    expect(await sendComposed('zorvelo:4', null, fields({ cc: 'c@x.sk', readReceipt: true }), companion)).toEqual({ error: '', notice: '' });
    const [call] = backend.sent('zorvelo_posta_odoslat');
    expect(Object.keys(call.args.sprava as object)).toEqual(['ucet_id', 'vlakno_id', 'to', 'cc', 'bcc', 'subject', 'html', 'in_reply_to']);
    expect(call.args.sprava).toMatchObject({ ucet_id: 4, vlakno_id: 42, to: ['eva@x.sk'], cc: ['c@x.sk'], bcc: [], subject: 'Ahoj', in_reply_to: '<m1@x.sk>' });
  });

  it.each([
    ['an inline picture', fields({ body: '<img src="data:image/png;base64,AAAA">' }), COMPANION_NO_IMAGES],
    ['an attachment', fields({ attachments: [{ name: 'a.pdf', mime: 'application/pdf', data: 'QQ==' }] }), COMPANION_NO_ATTACHMENTS],
  ])('a companion send with %s is refused before any call', async (_, f, want) => {
    expect(await sendComposed('zorvelo:4', null, f, companion)).toEqual({ error: want, notice: '' });
    expect(backend.commands()).toEqual([]);
  });

  it('scheduling: send_later with the time after the Sent folder', async () => {
    backend.answer('send_later', 9);
    expect(await scheduleComposed('a1', 'Sent', fields(), {}, '2030-01-01T08:00:00.000Z')).toBe('');
    expect(backend.argsText('send_later')[0]).toMatch(/"sentFolder":"Sent","sendAt":"2030-01-01T08:00:00.000Z"\}$/);
    backend.fail('send_later', 'účet neexistuje');
    expect(await scheduleComposed('a1', 'Sent', fields(), {}, '2030-01-01T08:00:00.000Z')).toBe('účet neexistuje');
  });
});
