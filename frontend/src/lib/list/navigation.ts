// Opening a folder or virtual folder, refreshing it from the servers, and asking for older mail.
// The list shows cached rows at once and replaces them with the answer of a synchronisation.
import { commandApi } from '../api/commandApi';
import type { MessageRow } from '../api/types';
import type { ListView } from '../frame/appState.svelte';
import { pollNotifikacie } from '../frame/companion';
import { closeCompanionThread, companionAccountId, MAIL_FOLDER } from '../companionMail/mailView.svelte';
import { showToast } from '../frame/toast';
import { FIRST_LIMIT, OLDER_STEP } from './listState.svelte';
import type { MailWindow } from './mailWindow';

// Views whose content belongs to another part of the window: the list column stays empty.
const HOSTED = new Set(['__cal__', '__con__', '__mposta__', '__snooze__', '__notif__', '__outbox__']);
export const STAR_LIMIT = 300;

export async function openFolder(w: MailWindow, view: ListView): Promise<void> {
  const { app: s, list: l } = w;
  l.drawerOpen = false;
  l.menuOpen = false;
  l.limit = FIRST_LIMIT;
  const accountId = view.folder === MAIL_FOLDER ? companionAccountId(view.accountId, s) : view.accountId;
  s.currentView = { accountId, folder: view.folder };
  s.openRow = null;
  s.openMail = null;
  w.contacts.selected = null;
  w.notices.clear();
  closeCompanionThread(w.companionMail);
  l.clearSelection();
  const cached = (p: Promise<MessageRow[]>) => p.catch(() => [] as MessageRow[]);
  if (view.folder === '__star__') {
    setRows(w, view, await cached(commandApi.cachedAll(STAR_LIMIT, true)));
    return;
  }
  if (HOSTED.has(view.folder)) {
    s.listRows = [];
    if (view.folder === '__outbox__') await w.refreshOutbox();
    if (view.folder === MAIL_FOLDER) await w.loadCompanionThreads();
    if (view.folder === '__cal__') {
      w.calendar.paneOpen = false;
      await w.loadCalendar();
    }
    if (view.folder === '__con__') await w.contacts.load();
    // the list of the last poll shows at once; the bell is asked again
    if (view.folder === '__notif__') await pollNotifikacie(s);
    return;
  }
  const rows =
    view.folder === '__all__' || view.folder === '__group__'
      ? await cached(commandApi.cachedAll(l.limit, false))
      : await cached(commandApi.cachedHeaders(view.accountId, view.folder, l.limit));
  setRows(w, view, rows);
  await refreshList(w);
}

// An answer counts only while its view is still the one shown.
function setRows(w: MailWindow, view: ListView, rows: MessageRow[]): void {
  const cur = w.app.currentView;
  if (cur && cur.accountId === view.accountId && cur.folder === view.folder) w.app.listRows = rows;
}

export async function refreshList(w: MailWindow): Promise<void> {
  const { app: s, list: l } = w;
  const view = s.currentView;
  if (!view || view.folder === '__star__') return;
  if (s.syncBusy) {
    s.syncAgain = true;
    return;
  }
  if (view.folder === '__outbox__') return w.refreshOutbox();
  if (view.folder === '__cal__') return w.loadCalendar();
  if (view.folder === '__con__') return w.contacts.load();
  if (view.folder === '__notif__') return pollNotifikacie(s);
  if (view.folder === MAIL_FOLDER) return w.loadCompanionThreads();
  if (HOSTED.has(view.folder)) return;
  s.syncBusy = true;
  try {
    if (view.folder === '__all__' || view.folder === '__group__') {
      setRows(w, view, await commandApi.syncAllInboxes(l.limit));
      for (const a of s.accounts) void w.loadFolders(a.id);
    } else {
      setRows(w, view, await commandApi.syncFolder(view.accountId, view.folder, l.limit));
      void w.loadFolders(view.accountId);
    }
  } catch (e) {
    showToast(`Synchronizácia: ${String(e)}`, s);
  } finally {
    s.syncBusy = false;
  }
  if (s.syncAgain) {
    s.syncAgain = false;
    await refreshList(w);
  }
}

export function loadOlder(w: MailWindow): Promise<void> {
  w.list.limit += OLDER_STEP;
  return refreshList(w);
}
