// The other messages of the open message's thread: loaded when their card is expanded.
import { commandApi } from '../api/commandApi';
import type { MessageRow } from '../api/types';
import { rowKey, type AppState } from '../frame/appState.svelte';
import type { ShownRow } from '../list/visibleRows';
import { markSeen, type ReaderState } from './readerState.svelte';

// The thread's members other than the open row, newest first.
export function threadOthers(open: ShownRow | null): MessageRow[] {
  if (!open?.thr) return [];
  const key = rowKey(open);
  return open.thr.filter((r) => rowKey(r) !== key).sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
}

export async function toggleThreadMail(s: AppState, r: ReaderState, row: MessageRow): Promise<void> {
  const key = rowKey(row);
  const expanded = new Set(r.expandedThread);
  if (expanded.has(key)) {
    expanded.delete(key);
    r.expandedThread = expanded;
    return;
  }
  expanded.add(key);
  r.expandedThread = expanded;
  if (r.threadMails[key]) return;
  r.threadLoading = new Set([...r.threadLoading, key]);
  try {
    const mail = await commandApi.getMessage(row.account_id, row.folder, row.uid);
    r.threadMails = { ...r.threadMails, [key]: mail };
    markSeen(s, row);
  } catch {
    // the card stays empty
  } finally {
    const loading = new Set(r.threadLoading);
    loading.delete(key);
    r.threadLoading = loading;
  }
}

export async function expandAllThread(s: AppState, r: ReaderState, others: MessageRow[]): Promise<void> {
  const collapsed = others.filter((m) => !r.expandedThread.has(rowKey(m)));
  if (collapsed.length === 0) {
    r.expandedThread = new Set();
    return;
  }
  for (const m of collapsed) await toggleThreadMail(s, r, m);
}
