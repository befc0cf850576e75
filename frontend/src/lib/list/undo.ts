// Moves that can be taken back for five seconds: the rows leave the list at once, the server
// work waits. A pending move runs when its time ends, when another starts, or when the page is
// hidden or unloaded, so it is never lost.
import { commandApi } from '../api/commandApi';
import { rowKey } from '../frame/appState.svelte';
import { closeReader } from '../reader/readerState.svelte';
import type { MailWindow } from './mailWindow';
import { withThread, type ShownRow } from './visibleRows';

export const UNDO_MS = 5_000;

export function undoableAction(w: MailWindow, text: string, rows: ShownRow[], run: () => unknown): void {
  flushUndoable(w);
  const s = w.app;
  const before = s.listRows;
  const keys = new Set<string>();
  for (const r of rows) for (const m of withThread(r)) keys.add(rowKey(m));
  // with the other rows of each thread, also those the shown row does not carry
  const threads = new Set(rows.flatMap(withThread).filter((r) => r.thread_id).map((r) => `${r.account_id}|${r.thread_id}`));
  s.listRows = before.filter((r) => !keys.has(rowKey(r)) && !threads.has(`${r.account_id}|${r.thread_id}`));
  if (s.openRow && !s.listRows.some((r) => rowKey(r) === rowKey(s.openRow!))) closeReader(s);
  const timer = setTimeout(() => flushUndoable(w), UNDO_MS);
  w.list.pending = { text, run, timer, before };
}

export function flushUndoable(w: MailWindow): void {
  const p = w.list.pending;
  if (!p) return;
  w.list.pending = null;
  clearTimeout(p.timer);
  void p.run();
}

export function undoPending(w: MailWindow): void {
  const p = w.list.pending;
  if (!p) return;
  w.list.pending = null;
  clearTimeout(p.timer);
  w.app.listRows = p.before;
  void commandApi.haptika(0);
}
