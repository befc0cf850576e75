// Actions on one row by id (the action sheet and the swipes), moving a row to a folder, and
// emptying the open folder.
import { commandApi } from '../api/commandApi';
import type { MessageRow } from '../api/types';
import { folderByRole } from '../frame/appState.svelte';
import { showToast } from '../frame/toast';
import { closeReader } from '../reader/readerState.svelte';
import { runBulk } from './bulk';
import { folderLabel, folderTitle, listRoleOf, roleOfRowFolder } from './folders';
import type { SheetMode } from './listState.svelte';
import type { MailWindow } from './mailWindow';
import { undoableAction } from './undo';
import { threadUnseen, withThread, type ShownRow } from './visibleRows';
import { count } from '../text/plural';

export type SwipeId = 'prepnut_citanie' | 'precitane' | 'neprecitane' | 'archiv' | 'kos' | 'hviezdicka' | 'presunut' | 'odlozit' | 'nic' | 'viac';

export function actionSheet(w: MailWindow, row: ShownRow, mode: SheetMode): void {
  w.list.sheet = { row, mode };
}

// `closeSwipe` closes a row that is swiped open before anything runs.
export function runSwipeAction(w: MailWindow, id: SwipeId, row: ShownRow, closeSwipe: () => void = () => undefined): void {
  closeSwipe();
  if (id === 'viac') return actionSheet(w, row, 'akcie');
  w.list.sheet = null;
  const inTrash = ['Trash', 'Junk'].includes(roleOfRowFolder(w.app, row.account_id, row.folder));
  switch (id) {
    case 'prepnut_citanie':
      return void runBulk(w, threadUnseen(row) ? 'seen' : 'unseen', [row]);
    case 'precitane':
      return void runBulk(w, 'seen', [row]);
    case 'neprecitane':
      return void runBulk(w, 'unseen', [row]);
    case 'hviezdicka':
      return void runBulk(w, row.flagged ? 'unflag' : 'flag', [row]);
    case 'archiv':
      return undoableAction(w, 'Archivované', [row], () => runBulk(w, 'archive', [row], true));
    case 'kos':
      return inTrash
        ? undoableAction(w, 'Zmazané navždy', [row], () => runBulk(w, 'delete', [row], true))
        : undoableAction(w, 'Presunuté do koša', [row], () => runBulk(w, 'trash', [row], true));
    case 'presunut':
      return actionSheet(w, row, 'presun');
    case 'odlozit':
      return actionSheet(w, row, 'odloz');
  }
}

export function moveToFolder(w: MailWindow, row: ShownRow, target: { name: string; display: string; delimiter: string; role: string | null }): void {
  w.list.sheet = null;
  const members: MessageRow[] = withThread(row);
  undoableAction(w, `Presunuté do „${folderLabel(target)}“`, [row], async () => {
    try {
      for (const m of members) await commandApi.moveMessage(m.account_id, m.folder, m.uid, target.name);
    } catch (e) {
      showToast(String(e), w.app);
    }
    void w.loadFolders(row.account_id);
  });
}

export function emptyCurrentFolder(w: MailWindow): void {
  const s = w.app;
  const view = s.currentView;
  if (!view || view.accountId === '*') return;
  const role = listRoleOf(s);
  const permanent = role === 'Trash' || role === 'Junk';
  const trash = folderByRole(view.accountId, 'Trash', s);
  const title = folderTitle(s);
  w.list.confirm = permanent
    ? { title: `Vyprázdniť ${title}?`, text: `Všetky správy (na serveri ${s.listRows.length}+) sa zmažú navždy.`, danger: 'Zmazať navždy', run }
    : {
        title: 'Presunúť celý priečinok do koša?',
        text: `Všetky správy z „${title}“ sa presunú do koša (${trash ?? 'kôš chýba'}).`,
        danger: 'Presunúť do koša',
        run,
      };
  async function run() {
    try {
      const n = await commandApi.emptyFolder(view!.accountId, view!.folder, permanent, trash);
      s.listRows = [];
      closeReader(s);
      showToast(`Hotovo: ${count(n, 'sprava')}`, s);
      void w.loadFolders(view!.accountId);
    } catch (e) {
      showToast(String(e), s);
    }
  }
}
