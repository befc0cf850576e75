// The reader's state for the open row, and opening a message: the answer of an older opening
// never replaces the message opened after it.
import { commandApi } from '../api/commandApi';
import type { FullMessage, MessageRow } from '../api/types';
import { app, rowKey, type AppState } from '../frame/appState.svelte';
import { askReplyQuestion, replyTarget, type ReplyChoice, type ReplyQuestion, type ReplyTarget } from './replyTarget';
import { showToast } from '../frame/toast';

export class ReaderState {
  mailError = $state('');
  showImagesOnce = $state(false);
  loadInsecureAnyway = $state(false);
  blockedCount = $state(0);
  threadBlocked = $state<Record<string, number>>({});
  expandedThread = $state.raw<ReadonlySet<string>>(new Set());
  threadMails = $state<Record<string, FullMessage>>({});
  threadLoading = $state.raw<ReadonlySet<string>>(new Set());
  // kept while the front end runs
  receiptsHandled = $state.raw<ReadonlySet<string>>(new Set());
  attachmentBusy = $state.raw<ReadonlySet<number>>(new Set());
  saveAllBusy = $state(false);
  attachmentMenu = $state<number | null>(null);
  spamMenuOpen = $state(false);
  senderKnown = $state(true);
  // the open question "Komu odpovedať?" and how it is answered
  replyQuestion = $state.raw<ReplyQuestion | null>(null);
  answerReply: ((a: { choice: ReplyChoice; remember: boolean } | null) => void) | null = null;
}

export const reader = new ReaderState();

export function readerKey(row: MessageRow | null): string {
  return row ? `${row.account_id}/${row.folder}/${row.uid}` : '';
}

const isOpen = (state: AppState, row: MessageRow) => state.openRow !== null && rowKey(state.openRow) === rowKey(row);

export async function openMessage(row: MessageRow, state: AppState = app, r: ReaderState = reader): Promise<void> {
  state.openRow = row;
  state.openMail = null;
  state.mailBusy = true;
  r.loadInsecureAnyway = false;
  r.showImagesOnce = false;
  r.mailError = '';
  r.blockedCount = 0;
  r.threadBlocked = {};
  r.threadMails = {};
  r.expandedThread = new Set();
  r.spamMenuOpen = false;
  r.attachmentMenu = null;
  try {
    const mail = await commandApi.getMessage(row.account_id, row.folder, row.uid);
    if (!isOpen(state, row)) return;
    state.openMail = mail;
    markSeen(state, row);
  } catch (e) {
    if (isOpen(state, row)) r.mailError = String(e);
  } finally {
    if (isOpen(state, row)) state.mailBusy = false;
  }
}

// The back end marked it seen on the way: the list shows it read.
export function markSeen(state: AppState, row: MessageRow): void {
  const key = rowKey(row);
  let changed = false;
  const rows = state.listRows.map((x) => {
    if (rowKey(x) !== key || x.seen) return x;
    changed = true;
    return { ...x, seen: true };
  });
  if (changed) state.listRows = rows;
  if (state.openRow && rowKey(state.openRow) === key && !state.openRow.seen) state.openRow = { ...state.openRow, seen: true };
}

// Where a reply to the open message goes (the composer asks this before it opens a reply).
export function replyTargetOfOpen(state: AppState = app, r: ReaderState = reader): Promise<ReplyTarget | null> {
  const mail = state.openMail;
  if (!mail) return Promise.resolve(null);
  return replyTarget(mail, {
    profile: state.profile,
    ask: (q) => askReplyQuestion(r, q),
    saveProfile: async (p) => {
      await commandApi.setProfile(p);
      state.profile = p;
    },
    toast: (t) => showToast(t, state),
  });
}

export function closeReader(state: AppState = app): void {
  state.openRow = null;
  state.openMail = null;
  state.mailBusy = false;
}
