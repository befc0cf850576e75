// Every way a composer opens (new message, reply, reply all, forward, one attachment, a mailto:
// link, a message taken back from the outbox), the account it writes from, what its events do,
// and the read receipt that the reader sends without a composer.
import { commandApi } from '../api/commandApi';
import type { Account, FullMessage, OutboxItem } from '../api/types';
import type { AppState } from '../frame/appState.svelte';
import { showToast } from '../frame/toast';
import { mailtoBodyHtml, parseMailto, type ParsedMailto } from '../mail/mailto';
import { readerKey, replyTargetOfOpen, type ReaderState } from '../reader/readerState.svelte';
import { addressKey } from '../reader/replyTarget';
import { whenLabel } from '../time/timeHelpers';
import { writeFromCompanionMailbox } from '../companionMail/mailView.svelte';
import type { ComposerHost } from './composerHost.svelte';
import { splitStoredHtml } from './messageHtml';
import type { ComposePreset, OutAttachment, Outgoing } from './outgoing';
import { forwardQuote, forwardSubject, readReceiptMessage, replyAllRecipients, replyQuote, replySubject } from './presets';

export interface ComposeContext {
  app: AppState;
  reader: ReaderState;
  host: ComposerHost;
  loadFolders(accountId: string): Promise<void>;
  refreshOutbox(): Promise<void>;
  // after a send through the companion server: its view shows the thread with the new message
  companionSent?(): void;
}

// Opens a mailto: link this long after the composer before it closed.
export const MAILTO_REOPEN_MS = 250;

export const NO_ACCOUNT_FOR_MAILTO = 'Na písanie správy najprv pridaj účet (Nastavenia → Účty).';
export const MAILTO_QUEUED = 'Nová správa z odkazu sa otvorí po zavretí rozpísanej.';
export const ALREADY_SENT = 'Správa sa medzitým odoslala, upraviť ju už nejde.';

export function companionAccount(email: string, ucetId: number): Account {
  return {
    id: `zorvelo:${ucetId}`,
    name: email,
    email,
    username: email,
    imap_host: '',
    imap_port: 0,
    imap_security: 'tls',
    smtp_host: '',
    smtp_port: 0,
    smtp_security: 'tls',
    color: '#1E3A6E',
    created_at: '',
    auth: 'heslo',
  };
}

// The account the message goes out from; null when none exists.
export function composeAccount(s: AppState, h: ComposerHost): Account | null {
  const preset = s.composerPreset;
  if (preset?.zorvelo) return companionAccount(preset.zorvelo.email, preset.zorvelo.ucetId);
  const byId = (id: string | undefined | null) => (id ? s.accounts.find((a) => a.id === id) : undefined);
  const picked = byId(h.fromOverride);
  if (picked) return picked;
  if (preset && !preset.inReplyTo && s.profile?.default_account) {
    const wanted = s.profile.default_account.toLowerCase();
    const def = s.accounts.find((a) => a.email.toLowerCase() === wanted);
    if (def) return def;
  }
  const view = s.currentView?.accountId;
  return byId(s.openRow?.account_id) ?? (view && view !== '*' ? byId(view) : undefined) ?? s.accounts[0] ?? null;
}

// The composer's host loads the sending account's folders when it does not know them yet.
function open(c: ComposeContext, preset: ComposePreset): void {
  c.app.composerPreset = preset;
}

export function startNewMessage(c: ComposeContext): void {
  // Inside a companion mailbox the message is written from that mailbox.
  if (writeFromCompanionMailbox(c.app)) return;
  if (!composeAccount(c.app, c.host)) return;
  open(c, { to: '', subject: '', quote: '', inReplyTo: '' });
}

export async function startReply(c: ComposeContext, extra: Partial<ComposePreset> = {}, all = false): Promise<void> {
  const mail = c.app.openMail;
  if (!mail) return;
  const target = await replyTargetOfOpen(c.app, c.reader);
  if (!target) return;
  const preset: ComposePreset = {
    to: target.to,
    subject: replySubject(mail.subject),
    quote: replyQuote(mail),
    inReplyTo: mail.message_id,
  };
  if (target.inam && target.zPamate && target.inaDomena) preset.odpovedInam = { replyTo: target.to, from: mail.from };
  Object.assign(preset, extra);
  if (all) {
    const lists = replyAllRecipients(mail, c.app.accounts);
    const skip = new Set([addressKey(mail.from), addressKey(target.to)]);
    preset.to = [target.to, ...lists.to.filter((e) => !skip.has(addressKey(e)))].join(', ');
    preset.cc = lists.cc.join(', ');
  }
  open(c, preset);
}

export function startReplyAll(c: ComposeContext): Promise<void> {
  const mail = c.app.openMail;
  if (!mail) return Promise.resolve();
  const lists = replyAllRecipients(mail, c.app.accounts);
  return startReply(c, {}, lists.to.length + lists.cc.length > 1);
}

// The open message's attachments as the back end hands them over for sending.
async function fetchAttachments(c: ComposeContext, mail: FullMessage): Promise<OutAttachment[]> {
  const row = c.app.openRow;
  if (!row || mail.attachments.length === 0) return [];
  return (await commandApi.forwardAttachments(row.account_id, row.folder, row.uid, mail.attachments.length)) as OutAttachment[];
}

async function whileForwarding(c: ComposeContext, work: (mail: FullMessage) => Promise<void>): Promise<void> {
  const mail = c.app.openMail;
  if (!mail || c.host.forwarding) return;
  c.host.forwarding = true;
  try {
    await work(mail);
  } catch (e) {
    showToast(String(e), c.app);
  } finally {
    c.host.forwarding = false;
  }
}

export function startForward(c: ComposeContext): Promise<void> {
  return whileForwarding(c, async (mail) => {
    const attachments = await fetchAttachments(c, mail);
    open(c, { to: '', subject: forwardSubject(mail.subject), quote: forwardQuote(mail), inReplyTo: '', attachments });
  });
}

export function forwardAttachment(c: ComposeContext, index: number): Promise<void> {
  return whileForwarding(c, async (mail) => {
    const one = (await fetchAttachments(c, mail))[index];
    if (!one) {
      showToast('príloha sa nenašla', c.app);
      return;
    }
    open(c, { to: '', subject: mail.attachments[index]?.name ?? one.name, quote: '', inReplyTo: '', attachments: [one] });
  });
}

// ------------------------------------------------------------------ mailto: links

export function openMailtoPreset(c: ComposeContext, link: ParsedMailto): void {
  if (!composeAccount(c.app, c.host) && c.app.accounts.length === 0) {
    showToast(NO_ACCOUNT_FOR_MAILTO, c.app);
    return;
  }
  if (c.app.composerPreset) {
    c.host.pendingMailto.push(link);
    showToast(MAILTO_QUEUED, c.app);
    return;
  }
  c.host.fromOverride = null;
  const preset: ComposePreset = { to: link.to };
  if (link.cc) preset.cc = link.cc;
  if (link.bcc) preset.bcc = link.bcc;
  Object.assign(preset, { subject: link.subject, quote: '', inReplyTo: '' });
  const draft = mailtoBodyHtml(link.body);
  if (draft) preset.draft = draft;
  open(c, preset);
}

export function openMailtoUrl(c: ComposeContext, url: string): void {
  openMailtoPreset(c, parseMailto(url));
}

// After a composer closed: the oldest waiting link opens, unless a composer opened meanwhile.
function openNextMailto(c: ComposeContext): void {
  if (c.host.pendingMailto.length === 0) return;
  setTimeout(() => {
    if (c.app.composerPreset) return;
    const next = c.host.pendingMailto.shift();
    if (next) openMailtoPreset(c, next);
  }, MAILTO_REOPEN_MS);
}

// ------------------------------------------------------------------ the composer's events

export function composerClosed(c: ComposeContext): void {
  c.app.composerPreset = null;
  c.host.fromOverride = null;
  openNextMailto(c);
}

export function composerScheduled(c: ComposeContext, time: string): void {
  composerClosed(c);
  showToast(`Odošle sa ${whenLabel(time)}`, c.app);
  void c.refreshOutbox();
}

// Where ambient effects are off the animation does not show, so the notice is given instead. A
// notice from the send (its Sent copy was lost) replaces "Odoslané" and is always shown.
export function afterSent(
  c: ComposeContext,
  ambientOff: () => boolean = () => document.documentElement.classList.contains('no-ambient'),
  notice = '',
): void {
  const companion = !!c.app.composerPreset?.zorvelo;
  composerClosed(c);
  if (companion) c.companionSent?.();
  const skin = c.app.profile?.appearance?.skin ?? 'fresh';
  if (skin === 'pelinar') c.app.flightOn = true;
  if (notice) showToast(notice, c.app);
  else if (skin !== 'pelinar' || ambientOff()) showToast('Odoslané', c.app);
}

// ------------------------------------------------------------------ the outbox

// A scheduled message back in a composer: the row leaves the outbox; addresses, subject, body
// and reply reference go into the preset, the quote returns apart from the body, the inline
// pictures return into the body and the attachments and the receipt request come along.
export async function reopenFromOutbox(c: ComposeContext, item: OutboxItem): Promise<void> {
  let message: Outgoing | null;
  try {
    message = (await commandApi.outboxCancel(item.id)) as Outgoing | null;
  } catch (e) {
    showToast(String(e), c.app);
    return;
  }
  await c.refreshOutbox();
  if (!message) {
    showToast(ALREADY_SENT, c.app);
    return;
  }
  const { draft, quote } = splitStoredHtml(message.html, message.inline_images ?? []);
  const accountId = typeof item.account_id === 'string' ? item.account_id : null;
  c.host.fromOverride = accountId && c.app.accounts.some((a) => a.id === accountId) ? accountId : null;
  open(c, {
    to: message.to.join(', '),
    cc: message.cc.join(', '),
    bcc: message.bcc.join(', '),
    subject: message.subject,
    quote,
    inReplyTo: message.in_reply_to,
    draft,
    noSig: true,
    restored: { attachments: message.attachments ?? [], readReceipt: !!message.read_receipt },
  });
}

// ------------------------------------------------------------------ read receipt

export async function sendReadReceipt(c: ComposeContext): Promise<void> {
  const mail = c.app.openMail;
  const account = composeAccount(c.app, c.host);
  if (!mail || !account) return;
  const key = readerKey(c.app.openRow);
  let notice: string | null;
  try {
    notice = await commandApi.sendMessage(account.id, readReceiptMessage(mail), null);
  } catch (e) {
    showToast(String(e), c.app);
    return;
  }
  c.reader.receiptsHandled = new Set([...c.reader.receiptsHandled, key]);
  showToast(typeof notice === 'string' && notice ? notice : 'Potvrdenie o prečítaní odoslané.', c.app);
}
