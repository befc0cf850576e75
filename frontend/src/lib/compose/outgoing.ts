// The message the composer hands to the back end, and the preset a composer starts from.
import type { Account, Profile } from '../api/types';

export interface OutAttachment {
  name: string;
  mime: string;
  // the bytes in standard base64
  data: string;
}

export interface InlineImage {
  cid: string;
  mime: string;
  data: string;
}

export interface Outgoing {
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  html: string;
  text: string;
  in_reply_to: string;
  read_receipt: boolean;
  inline_images: InlineImage[];
  attachments: OutAttachment[];
}

// A conversation of the companion server's mailbox that the message is sent into.
export interface CompanionTarget {
  ucetId: number;
  vlaknoId: number | null;
  email: string;
}

export interface ComposePreset {
  to?: string;
  cc?: string;
  bcc?: string;
  subject?: string;
  // the replied or forwarded message: added under the signature, never shown in the editor
  quote?: string;
  inReplyTo?: string;
  draft?: string;
  noSig?: boolean;
  attachments?: OutAttachment[];
  zorvelo?: CompanionTarget;
  zAi?: unknown;
  odpovedInam?: { replyTo: string; from: string };
  // a scheduled message taken back from the outbox: what the preset's other keys cannot carry
  restored?: { attachments: OutAttachment[]; readReceipt: boolean };
}

export function composeTitle(preset: ComposePreset, subject: string): string {
  if (preset.inReplyTo) return 'Odpoveď';
  if ('attachments' in preset || /^fwd?:/i.test(subject)) return 'Preposlanie';
  return 'Nová správa';
}

// The signature to preselect for an account: its own default, its group's, and with the
// fallback the first one. The empty text means none.
export function defaultSignatureFor(account: Pick<Account, 'id' | 'email'>, profile: Profile | null, fallback: boolean): string {
  const signatures = profile?.signatures ?? [];
  const groups = (profile?.account_groups ?? {}) as Record<string, string>;
  const defaults = (s: (typeof signatures)[number]) => (Array.isArray(s.default_for) ? (s.default_for as string[]) : []);
  const own = signatures.find((s) => defaults(s).includes(account.id));
  if (own) return own.id;
  const groupKey = `grp:${groups[account.email.toLowerCase()] ?? ''}`;
  if (groupKey.length > 'grp:'.length) {
    const grouped = signatures.find((s) => defaults(s).includes(groupKey));
    if (grouped) return grouped.id;
  }
  return fallback && signatures.length > 0 ? signatures[0].id : '';
}

// A discard asked for while the composer has content waits this long for its confirmation.
export const DISCARD_ARMED_MS = 6000;

// Whether closing would lose something the user wrote (attachments, copies, the signature and
// the quote do not count). A subject or a To that the preset gave and that still stands is not
// the user's writing, so a reply left as it opened closes at once.
export function hasContent(body: string, subject: string, to: string, preset: ComposePreset): boolean {
  const ownSubject = subject.trim() !== '' && subject !== (preset.subject ?? '');
  return body.replace(/<[^>]*>/g, '').trim() !== '' || ownSubject || (to.trim() !== '' && !preset.to);
}

export type SentNoteKind = 'companion' | 'gmail' | 'folder' | 'none';

// Where the sent copy ends up, as the note under the body tells it.
export function sentNoteKind(account: Pick<Account, 'imap_host'>, sentFolder: string | null, preset: ComposePreset): SentNoteKind {
  if (preset.zorvelo) return 'companion';
  if (/gmail/i.test(account.imap_host ?? '')) return 'gmail';
  return sentFolder ? 'folder' : 'none';
}
