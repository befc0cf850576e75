// The presets and messages built from a received message: the quote of a reply, the header of
// a forward, the subject prefixes, the reply-all lists and the read receipt.
import type { Account, FullMessage } from '../api/types';
import { addressKey } from '../reader/replyTarget';
import type { Outgoing } from './outgoing';

const escapeText = (t: string) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// Received HTML enters the composer's own document: its style sheets must not come along, or
// they would restyle the composer itself.
export function withoutStyleElements(html: string): string {
  if (!/<style/i.test(html)) return html;
  const t = document.createElement('template');
  t.innerHTML = html;
  for (const el of Array.from(t.content.querySelectorAll('style'))) el.remove();
  return t.innerHTML;
}

// The message's HTML, or its plain text kept as written.
function bodyOf(mail: Pick<FullMessage, 'html' | 'text'>): string {
  if (mail.html) return withoutStyleElements(mail.html);
  return `<pre style="white-space:pre-wrap;font-family:inherit">${escapeText(mail.text ?? '')}</pre>`;
}

export function replyQuote(mail: Pick<FullMessage, 'html' | 'text'>): string {
  return `<br><br><blockquote style="border-left:2px solid #ccc;margin:0;padding-left:10px;color:#555">${bodyOf(mail)}</blockquote>`;
}

export function replySubject(subject: string): string {
  return subject.startsWith('Re:') ? subject : `Re: ${subject}`;
}

export function forwardSubject(subject: string): string {
  return /^fwd?:/i.test(subject) ? subject : `Fwd: ${subject}`;
}

// A date as the reader's locale writes it; a text that is no date stays as it is.
export function localDateTime(value: string): string {
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : d.toLocaleString('sk-SK');
}

export function forwardQuote(mail: Pick<FullMessage, 'from' | 'date' | 'subject' | 'to' | 'html' | 'text'>): string {
  const lines = [
    '---------- Preposlaná správa ----------',
    `Od: ${escapeText(mail.from)}`,
    `Dátum: ${escapeText(localDateTime(mail.date))}`,
    `Predmet: ${escapeText(mail.subject)}`,
    `Komu: ${escapeText(mail.to)}`,
  ];
  return `<br><br><div style="color:#555;font-size:13px;margin-bottom:8px">${lines.join('<br>')}</div>${bodyOf(mail)}`;
}

function entries(list: string): string[] {
  return list
    .split(/[,;]/)
    .map((e) => e.trim())
    .filter(Boolean);
}

// Everyone a reply to all goes to: the sender and the To list without the user's own addresses,
// and the Cc list likewise; an address stands once, where it was met first.
export function replyAllRecipients(mail: Pick<FullMessage, 'from' | 'to' | 'cc'>, accounts: Pick<Account, 'email'>[]): { to: string[]; cc: string[] } {
  const own = new Set(accounts.map((a) => a.email.toLowerCase()));
  const seen = new Set<string>();
  const take = (list: string[]) =>
    list.filter((e) => {
      const key = addressKey(e);
      if (!key || seen.has(key)) return false;
      seen.add(key);
      return true;
    });
  const notOwn = (e: string) => !own.has(addressKey(e));
  const to = take([mail.from, ...entries(mail.to ?? '').filter(notOwn)]);
  const cc = take(entries(mail.cc ?? '').filter(notOwn));
  return { to, cc };
}

// The read receipt: an ordinary message to the address the sender asked for. It carries no
// read_receipt and no attachments keys; the back end's defaults apply.
export function readReceiptMessage(
  mail: Pick<FullMessage, 'receipt_to' | 'subject' | 'date' | 'message_id'>,
  now: Date = new Date(),
): Omit<Outgoing, 'read_receipt' | 'attachments'> {
  const html =
    `<p>Správa „${escapeText(mail.subject)}“ odoslaná ${escapeText(localDateTime(mail.date))} bola zobrazená ${now.toLocaleString('sk-SK')}.</p>` +
    '<p style="color:#777;font-size:13px">Toto je potvrdenie o prečítaní z Pelinaru.</p>';
  return {
    to: [mail.receipt_to],
    cc: [],
    bcc: [],
    subject: `Prečítané: ${mail.subject}`,
    html,
    text: '',
    in_reply_to: mail.message_id,
    inline_images: [],
  };
}
