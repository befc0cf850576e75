// Actions on many rows at once: the selection bar, the list menu, the reader's toolbar, the
// keys and the swipes all end here. A thread is always acted on whole.
import { commandApi } from '../api/commandApi';
import type { MessageRef, MessageRow } from '../api/types';
import { folderByRole, rowKey } from '../frame/appState.svelte';
import { showToast } from '../frame/toast';
import { closeReader, openMessage } from '../reader/readerState.svelte';
import { roleOfRowFolder } from './folders';
import type { MailWindow } from './mailWindow';
import { shownRows } from './mailWindow';
import { withThread, type ShownRow } from './visibleRows';
import { count } from '../text/plural';

export type BulkName = 'archive' | 'trash' | 'delete' | 'junk' | 'inbox' | 'seen' | 'unseen' | 'flag' | 'unflag';

const MOVES = new Set<BulkName>(['archive', 'trash', 'delete', 'junk', 'inbox']);
const TOASTS: Partial<Record<BulkName, string>> = {
  archive: 'Archivované',
  trash: 'Do koša',
  delete: 'Zmazané navždy',
  junk: 'Do spamu',
  inbox: 'Presunuté do doručených',
};
const TARGET_ROLES = ['Archive', 'Trash', 'Junk'] as const;

export function expandThreads(rows: ShownRow[]): MessageRow[] {
  return rows.flatMap(withThread);
}

// For each account of the rows: its archive (else all-mail), trash and spam folder names under
// "{account}:{role}".
export function bulkTargets(rows: MessageRow[], folderOf: (accountId: string, role: string) => string | null): Record<string, string> {
  const targets: Record<string, string> = {};
  for (const r of rows)
    for (const role of TARGET_ROLES) {
      const name = folderOf(r.account_id, role) ?? (role === 'Archive' ? folderOf(r.account_id, 'All') : null);
      if (name !== null) targets[`${r.account_id}:${role}`] = name;
    }
  return targets;
}

export async function runBulk(w: MailWindow, action: BulkName, rows: ShownRow[], quiet = false): Promise<void> {
  const s = w.app;
  try {
    const all = expandThreads(rows);
    const accounts = [...new Set(all.map((r) => r.account_id))];
    await Promise.all(accounts.filter((id) => !s.foldersByAccount[id]?.length).map((id) => w.loadFolders(id)));
    const refs: MessageRef[] = all.map((r) => ({ account_id: r.account_id, folder: r.folder, uid: r.uid }));
    const n = await commandApi.bulk(refs, action, bulkTargets(all, (id, role) => folderByRole(id, role, s)));
    const keys = new Set(all.map(rowKey));
    if (MOVES.has(action)) {
      const visible = shownRows(w);
      const openKey = s.openRow ? rowKey(s.openRow) : null;
      const position = openKey === null ? -1 : visible.findIndex((r) => rowKey(r) === openKey);
      s.listRows = s.listRows.filter((r) => !keys.has(rowKey(r)));
      if (openKey !== null && keys.has(openKey)) {
        closeReader(s);
        const after = shownRows(w);
        if (all.length === 1 && after.length > 0 && position >= 0) void openMessage(after[Math.min(position, after.length - 1)], s, w.reader);
      }
      if (!quiet) showToast(`${TOASTS[action]}: ${n}`, s);
    } else {
      const field = action === 'seen' || action === 'unseen' ? 'seen' : 'flagged';
      const value = action === 'seen' || action === 'flag';
      s.listRows = s.listRows
        .map((r) => (keys.has(rowKey(r)) ? { ...r, [field]: value } : r))
        .filter((r) => !(action === 'unflag' && s.currentView?.folder === '__star__' && !r.flagged));
      if (s.openRow && keys.has(rowKey(s.openRow))) s.openRow = { ...s.openRow, [field]: value };
      if (action === 'unflag' && s.currentView?.folder === '__star__' && s.openRow && keys.has(rowKey(s.openRow))) closeReader(s);
    }
    w.list.clearSelection();
    for (const id of accounts) void w.loadFolders(id);
  } catch (e) {
    showToast(String(e), s);
  }
}

// The rows an action works on: the given ones, else the selected shown rows, else the open one.
export function actionRows(w: MailWindow, rows?: ShownRow[]): ShownRow[] {
  if (rows && rows.length) return rows;
  const selected = w.list.selectedVisible(shownRows(w));
  if (selected.length) return selected;
  return w.app.openRow ? [w.app.openRow as ShownRow] : [];
}

const inTrashOrJunk = (w: MailWindow, r: MessageRow) => ['Trash', 'Junk'].includes(roleOfRowFolder(w.app, r.account_id, r.folder));

export function bulkAction(w: MailWindow, action: BulkName, given?: ShownRow[]): void {
  const rows = actionRows(w, given);
  if (rows.length === 0) return;
  if (action === 'trash' && expandThreads(rows).every((r) => inTrashOrJunk(w, r))) action = 'delete';
  if (action === 'delete' && rows.length > 1) {
    w.list.confirm = {
      title: 'Zmazať navždy?',
      text: `${count(rows.length, 'spravaSaZmaze')} zo servera bez možnosti obnovy.`,
      danger: 'Zmazať navždy',
      run: () => runBulk(w, 'delete', rows),
    };
    return;
  }
  void runBulk(w, action, rows);
}

export type ToolbarKind = 'archive' | 'trash' | 'unread' | 'flag';

export function toolbarAction(w: MailWindow, kind: ToolbarKind): void {
  const open = w.app.openRow;
  const selected = w.list.selectedVisible(shownRows(w)).length > 0;
  if (!open && !selected) return;
  const single = !!open && !selected;
  const action: BulkName =
    kind === 'unread' ? (single && !open!.seen ? 'seen' : 'unseen') : kind === 'flag' ? (single && open!.flagged ? 'unflag' : 'flag') : kind;
  bulkAction(w, action);
}
