// Handing a finished message to the back end: at once, at a later time, or through the
// companion server's mailbox.
import { commandApi } from '../api/commandApi';
import { splitAddresses } from './addresses';
import { buildMessageHtml } from './messageHtml';
import type { ComposePreset, OutAttachment, Outgoing } from './outgoing';

// What the composer holds when the user sends.
export interface ComposedFields {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
  signatureHtml: string | null;
  attachments: OutAttachment[];
  readReceipt: boolean;
}

export const COMPANION_NO_IMAGES =
  'Vložené obrázky zatiaľ pri odpovedi zo Zorvela nejdú — priložte ich ako odkaz alebo pošlite z vlastného účtu.';
export const COMPANION_NO_ATTACHMENTS = 'Prílohy zatiaľ pri odpovedi zo Zorvela nejdú — pošli správu z vlastného účtu.';
export const COMPANION_REFUSED = 'Zorvelo správu neodoslalo.';
export const NOT_IN_FUTURE = 'Čas odoslania musí byť v budúcnosti.';

export function composeOutgoing(f: ComposedFields, preset: ComposePreset, now: number = Date.now()): Outgoing {
  const { html, inlineImages } = buildMessageHtml(f.body, f.signatureHtml, preset.quote ?? '', now);
  return {
    to: splitAddresses(f.to),
    cc: splitAddresses(f.cc),
    bcc: splitAddresses(f.bcc),
    subject: f.subject,
    html,
    text: '',
    in_reply_to: preset.inReplyTo ?? '',
    read_receipt: f.readReceipt,
    inline_images: inlineImages,
    attachments: f.attachments,
  };
}

// What a send answers: the error to show in the composer (empty after a send), and a notice for
// after it (the message went out but its Sent copy was lost; empty otherwise).
export interface SendResult {
  error: string;
  notice: string;
}

const failed = (error: string): SendResult => ({ error, notice: '' });

// Sends now.
export async function sendComposed(accountId: string, sentFolder: string | null, f: ComposedFields, preset: ComposePreset): Promise<SendResult> {
  const message = composeOutgoing(f, preset);
  try {
    const target = preset.zorvelo;
    if (!target) {
      const notice = await commandApi.sendMessage(accountId, message, sentFolder);
      return { error: '', notice: typeof notice === 'string' ? notice : '' };
    }
    if (message.inline_images.length > 0) return failed(COMPANION_NO_IMAGES);
    if (message.attachments.length > 0) return failed(COMPANION_NO_ATTACHMENTS);
    const answer = (await commandApi.zorveloPostaOdoslat({
      ucet_id: target.ucetId,
      vlakno_id: target.vlaknoId,
      to: message.to,
      cc: message.cc,
      bcc: message.bcc,
      subject: message.subject,
      html: message.html,
      in_reply_to: message.in_reply_to,
    })) as { ok?: unknown } | null;
    return failed(answer?.ok === false ? COMPANION_REFUSED : '');
  } catch (e) {
    return failed(String(e));
  }
}

// The send time of a later send as ISO 8601 UTC text, or null when it is not in the future
// (an unreadable time included).
export function sendTimeOf(time: Date | string, now: Date = new Date()): string | null {
  const d = time instanceof Date ? time : new Date(time);
  if (Number.isNaN(d.getTime()) || d.getTime() <= now.getTime()) return null;
  return d.toISOString();
}

export async function scheduleComposed(
  accountId: string,
  sentFolder: string | null,
  f: ComposedFields,
  preset: ComposePreset,
  sendAt: string,
): Promise<string> {
  try {
    await commandApi.sendLater(accountId, composeOutgoing(f, preset), sentFolder, sendAt);
    return '';
  } catch (e) {
    return String(e);
  }
}
