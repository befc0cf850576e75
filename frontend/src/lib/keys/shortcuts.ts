// The main window's keyboard map and moving from message to message.
import type { MessageRow } from '../api/types';
import { rowKey } from '../frame/appState.svelte';
import { confirmQueue } from '../frame/confirm.svelte';
import { NOT_YET, slots, type EntryName } from '../frame/slots';
import { showToast } from '../frame/toast';
import { linkState } from '../mail/linkState.svelte';
import { toolbarAction } from '../list/bulk';
import { listRoleOf } from '../list/folders';
import type { MailWindow } from '../list/mailWindow';
import { shownRows } from '../list/mailWindow';
import { refreshList } from '../list/navigation';
import { markNotSpam, markSpam } from '../list/spam';
import { openMessage } from '../reader/readerState.svelte';

export function stepMessage(w: MailWindow, step: 1 | -1): void {
  const rows = shownRows(w);
  if (rows.length === 0) return;
  const open = w.app.openRow;
  const index = open ? rows.findIndex((r) => rowKey(r) === rowKey(open)) : -1;
  const target = Math.max(0, Math.min(rows.length - 1, index + step));
  void openMessage(rows[target], w.app, w.reader);
}

function editable(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (el as HTMLElement).isContentEditable;
}

// Overlays under which the window's keys are quiet.
export function keysBlocked(w: MailWindow): boolean {
  const s = w.app;
  return (
    s.composerPreset !== null ||
    s.addAccountOpen ||
    s.editAccount !== null ||
    s.settingsOpen ||
    w.list.confirm !== null ||
    w.reader.replyQuestion !== null ||
    confirmQueue.pending !== null ||
    linkState.sheet !== null
  );
}

// Runs an entry point of a view that is not part of the window yet, or says so.
export function entry(name: EntryName, w: MailWindow): void {
  const fn = slots[name];
  if (fn) void fn();
  else showToast(NOT_YET, w.app);
}

export function handleKey(w: MailWindow, e: KeyboardEvent, selectAll: () => void): void {
  if (w.reader.replyQuestion && e.key === 'Escape') {
    w.reader.answerReply?.(null);
    return;
  }
  if (editable(document.activeElement) || keysBlocked(w)) return;
  if (e.metaKey || e.ctrlKey) {
    const k = e.key.toLowerCase();
    if (k === 'r') {
      e.preventDefault();
      void refreshList(w);
    } else if (k === 'a') {
      e.preventDefault();
      selectAll();
    }
    return;
  }
  if (e.altKey) return;
  const open: MessageRow | null = w.app.openRow;
  switch (e.key) {
    case 'j':
    case 'ArrowDown':
      e.preventDefault();
      return stepMessage(w, 1);
    case 'k':
    case 'ArrowUp':
      e.preventDefault();
      return stepMessage(w, -1);
    case 'x':
      if (open) w.list.toggleSelect(open, false, shownRows(w));
      return;
    case 'e':
      return toolbarAction(w, 'archive');
    case '#':
    case 'Delete':
    case 'Backspace':
      return toolbarAction(w, 'trash');
    case 'u':
      return toolbarAction(w, 'unread');
    case 's':
      return toolbarAction(w, 'flag');
    case 'r':
      return entry('startReply', w);
    case 'a':
      return entry('startReplyAll', w);
    case 'f':
      return entry('startForward', w);
    case 'c':
      return entry('startNewMessage', w);
    case 'z':
      return open ? entry('summarizeMail', w) : undefined;
    case 'h':
      return open ? entry('toggleSnoozeMenu', w) : undefined;
    case '!':
      if (!open) return;
      if (listRoleOf(w.app) === 'Junk') void markNotSpam(w, false);
      else markSpam(w, false);
      return;
    case 'Escape':
      w.list.clearSelection();
      w.list.menuOpen = false;
      return;
    case '/':
      e.preventDefault();
      document.getElementById('search')?.focus();
      return;
  }
}
