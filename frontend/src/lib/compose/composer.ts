// The page's composer entry points over the page's one main window, and their places in the
// frame's slots.
import type { OutboxItem } from '../api/types';
import type { FrameSlots } from '../frame/slots';
import { afterCompanionSend } from '../companionMail/mailView.svelte';
import { mailWindow } from '../list/mailWindow';
import { composerHost } from './composerHost.svelte';
import * as entry from './entryPoints';

export const composeContext: entry.ComposeContext = {
  app: mailWindow.app,
  reader: mailWindow.reader,
  host: composerHost,
  loadFolders: (id) => mailWindow.loadFolders(id),
  refreshOutbox: () => mailWindow.refreshOutbox(),
  companionSent: () => afterCompanionSend(mailWindow),
};

// The outbox view's "Upraviť": the scheduled message leaves the outbox and opens in a composer.
export function reopenFromOutbox(item: OutboxItem): Promise<void> {
  return entry.reopenFromOutbox(composeContext, item);
}

const ENTRY_SLOTS = ['startNewMessage', 'startReply', 'startReplyAll', 'startForward', 'forwardAttachment', 'openMailto', 'openMailtoPreset', 'sendReadReceipt', 'reopenFromOutbox'] as const;

// Called when the composer's host mounts; the answer takes the entry points out again.
export function registerComposer(slots: FrameSlots, c: entry.ComposeContext = composeContext): () => void {
  slots.startNewMessage = () => entry.startNewMessage(c);
  slots.startReply = (extra) => entry.startReply(c, extra);
  slots.startReplyAll = () => entry.startReplyAll(c);
  slots.startForward = () => entry.startForward(c);
  slots.forwardAttachment = (index) => entry.forwardAttachment(c, index);
  slots.openMailto = (url) => entry.openMailtoUrl(c, url);
  slots.openMailtoPreset = (link) => entry.openMailtoPreset(c, link);
  slots.sendReadReceipt = () => entry.sendReadReceipt(c);
  slots.reopenFromOutbox = (item) => entry.reopenFromOutbox(c, item);
  return () => {
    for (const k of ENTRY_SLOTS) delete slots[k];
  };
}
