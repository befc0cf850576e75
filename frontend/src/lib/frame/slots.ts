// Entry points that the views of the main window register when they mount. The frame calls an
// entry point only while its view is there; until then the frame leaves that step out.
import type { MessageRow, OutboxItem } from '../api/types';
import type { ParsedMailto } from '../mail/mailto';
import type { ListView } from './appState.svelte';

export interface FrameSlots {
  // the message list: open a folder or virtual folder; refresh the list shown
  openFolder?: (view: ListView) => unknown;
  refreshList?: () => unknown;
  // the composer's mailto: opener, with its queue while a composer is open
  openMailto?: (url: string) => unknown;
  // the composer, opened from a mailto: link inside a displayed mail
  openMailtoPreset?: (link: ParsedMailto) => unknown;
  // undoable actions: run the pending one now
  flushPendingUndo?: () => unknown;
  // the main window's keyboard shortcuts and the back-navigation stack
  shortcuts?: (e: KeyboardEvent) => unknown;
  backStep?: (e: PopStateEvent) => unknown;
  // what the demo scenes show
  openInReader?: (row: MessageRow) => unknown;
  showSwipe?: (row: MessageRow, side: 'left' | 'right') => unknown;
  openActionSheet?: (row: MessageRow) => unknown;
  openDrawer?: () => unknown;
  // entry points of the composer, the snooze menu and the AI summary
  startReply?: (extra?: { draft?: string; zAi?: unknown }) => unknown;
  startReplyAll?: () => unknown;
  startForward?: () => unknown;
  startNewMessage?: () => unknown;
  toggleSnoozeMenu?: () => unknown;
  summarizeMail?: () => unknown;
  sendReadReceipt?: () => unknown;
  forwardAttachment?: (index: number) => unknown;
  openNewContact?: () => unknown;
  openSettings?: () => unknown;
  // snoozing a row until a time
  snoozeMessage?: (until: Date, row: MessageRow) => unknown;
  // the composer: a scheduled message taken back from the outbox
  reopenFromOutbox?: (item: OutboxItem) => unknown;
}

export type EntryName =
  | 'startReply'
  | 'startReplyAll'
  | 'startForward'
  | 'startNewMessage'
  | 'toggleSnoozeMenu'
  | 'summarizeMail'
  | 'sendReadReceipt'
  | 'openNewContact'
  | 'openSettings';

// What a control says whose view is not part of the window yet.
export const NOT_YET = 'Táto časť Pelinara ešte nie je hotová.';

export const slots: FrameSlots = {};
