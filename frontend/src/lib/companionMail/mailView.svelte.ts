// The companion mail view of the main window ("__mposta__"): the thread list of the chosen
// mailbox, the thread open in the reading pane, and what the view asks of the server and of
// the composer. Nothing is kept between openings beyond the search text.
import { commandApi } from '../api/commandApi';
import type { ZorveloPriloha, ZorveloVlakno, ZorveloVlaknoDetail } from '../api/types';
import type { AppState } from '../frame/appState.svelte';
import { isAndroid, isIos } from '../frame/platform';
import { showToast } from '../frame/toast';
import { openAttachment } from '../mail/attachmentRisk';
import { errorText as companionErrorText } from '../zorvelo/zorveloView';
import { newMessagePreset, replyPreset } from './threads';

export const MAIL_FOLDER = '__mposta__';
export const THREAD_LIMIT = 80;

export class CompanionMailState {
  threads = $state.raw<ZorveloVlakno[]>([]);
  open = $state.raw<ZorveloVlaknoDetail | null>(null);
  search = $state('');
  loading = $state(false);
  error = $state('');
  // remote pictures allowed for the open thread, and how many each message's display blocked
  showImages = $state(false);
  blocked = $state<Record<number, number>>({});
  listRound = 0;
  threadRound = 0;
}

export const companionMail = new CompanionMailState();

export interface CompanionMailWindow {
  app: AppState;
  companionMail: CompanionMailState;
}

function setOpen(cm: CompanionMailState, thread: ZorveloVlaknoDetail | null): void {
  cm.open = thread;
  cm.showImages = false;
  cm.blocked = {};
}

export function closeCompanionThread(cm: CompanionMailState): void {
  setOpen(cm, null);
}

// The mailbox of a selection: "*" (opened from a notification) stands for the first mailbox
// of the sidebar.
export function companionAccountId(accountId: string, s: AppState): string {
  if (accountId !== '*') return accountId;
  const first = s.companionMailboxes[0];
  return first ? String(first.id) : accountId;
}

// Reads the selected mailbox's threads; the rows on screen stay until the answer comes, and
// only the newest of overlapping reads fills the list.
export async function loadCompanionThreads(w: CompanionMailWindow): Promise<void> {
  const { app: s, companionMail: cm } = w;
  const view = s.currentView;
  if (view?.folder !== MAIL_FOLDER) return;
  const round = ++cm.listRound;
  cm.loading = true;
  cm.error = '';
  try {
    const threads = await commandApi.zorveloPosta(Number(view.accountId), 'inbox', cm.search.trim(), THREAD_LIMIT);
    if (round === cm.listRound) cm.threads = threads;
  } catch (e) {
    if (round === cm.listRound) {
      cm.error = companionErrorText(e);
      cm.threads = [];
    }
  } finally {
    cm.loading = false;
  }
}

// Reads one thread into the reading pane; opening an unread row marks it read and lowers its
// mailbox's count once. Of two threads clicked in quick succession only the later one opens.
export async function openCompanionThread(w: CompanionMailWindow, row: ZorveloVlakno): Promise<void> {
  const { app: s, companionMail: cm } = w;
  const round = ++cm.threadRound;
  cm.loading = true;
  cm.error = '';
  try {
    const thread = await commandApi.zorveloPostaVlakno(row.id);
    if (round !== cm.threadRound) return;
    setOpen(cm, thread);
    if (!row.precitane) {
      cm.threads = cm.threads.map((t) => (t.id === row.id ? { ...t, precitane: true } : t));
      s.companionMailboxes = s.companionMailboxes.map((m) =>
        m.id === row.ucet_id && (m.neprecitane ?? 0) > 0 ? { ...m, neprecitane: (m.neprecitane ?? 0) - 1 } : m,
      );
    }
  } catch (e) {
    if (round === cm.threadRound) cm.error = companionErrorText(e);
  } finally {
    cm.loading = false;
  }
}

export function replyInCompanionThread(w: CompanionMailWindow): void {
  const thread = w.companionMail.open;
  if (!thread) return;
  const preset = replyPreset(thread, w.app.companionMailboxes);
  if (preset) w.app.composerPreset = preset;
}

// "Nová správa" inside the view: written from the shown mailbox.
export function writeFromCompanionMailbox(s: AppState): boolean {
  const view = s.currentView;
  if (view?.folder !== MAIL_FOLDER) return false;
  const preset = newMessagePreset(view.accountId, s.companionMailboxes);
  if (preset) s.composerPreset = preset;
  return true;
}

// After a send through the server: the list is read again and the thread that was open is
// opened afresh when the list shown at this moment still holds it.
export function afterCompanionSend(w: CompanionMailWindow): void {
  const { companionMail: cm } = w;
  const openId = cm.open?.id;
  void loadCompanionThreads(w);
  const row = openId === undefined ? undefined : cm.threads.find((t) => t.id === openId);
  if (row) void openCompanionThread(w, row);
}

export async function saveCompanionAttachment(s: AppState, a: ZorveloPriloha): Promise<void> {
  try {
    const path = await commandApi.zorveloPriloha(a.url, a.nazov);
    if (!isIos() && !isAndroid()) showToast('Príloha uložená do Stiahnutých', s);
    await openAttachment(path, a.nazov, (t) => showToast(t, s));
  } catch (e) {
    showToast(companionErrorText(e), s);
  }
}
