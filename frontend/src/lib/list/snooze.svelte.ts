// Snoozing: a message leaves the list until a time (the back end moves it on the server and
// records the snooze in the profile), the reader's snooze menu, and returning a snoozed message
// at once. The snoozed view lists the profile's entries, earliest return first.
import { commandApi } from '../api/commandApi';
import type { MessageRow, Profile } from '../api/types';
import { rowKey } from '../frame/appState.svelte';
import { showToast } from '../frame/toast';
import { closeReader, openMessage } from '../reader/readerState.svelte';
import { nextFullHour, whenLabel } from '../time/timeHelpers';
import { shownRows, type MailWindow } from './mailWindow';
import { refreshList } from './navigation';

export interface Snooze {
  account: string;
  message_id: string;
  folder: string;
  subject: string;
  from: string;
  until: string;
  created_at?: string;
}

export const FUTURE_ONLY = 'Čas musí byť v budúcnosti';

class SnoozeMenu {
  open = $state(false);
  // a local time in the value form of a local date-and-time input
  time = $state(nextFullHour());

  toggle(now: Date = new Date()): void {
    this.open = !this.open;
    this.time = nextFullHour(now);
  }
}

export const snoozeMenu = new SnoozeMenu();

export function snoozedList(profile: Profile | null): Snooze[] {
  const entries = Array.isArray(profile?.snoozes) ? (profile.snoozes as Snooze[]) : [];
  return [...entries].sort((a, b) => a.until.localeCompare(b.until));
}

// Snoozes `row`, or the message open in the reader when no row is given. Snoozing from the
// reader opens the message that now stands where it stood.
export async function snoozeMessage(w: MailWindow, time: Date, row?: MessageRow, now: Date = new Date()): Promise<void> {
  const s = w.app;
  const target = row ?? s.openRow;
  snoozeMenu.open = false;
  w.list.sheet = null;
  if (!target) return;
  if (!(time.getTime() > now.getTime())) {
    showToast(FUTURE_ONLY, s);
    return;
  }
  try {
    s.profile = await commandApi.snooze(target.account_id, target.folder, target.uid, time.toISOString());
  } catch (e) {
    showToast(String(e), s);
    return;
  }
  const key = rowKey(target);
  const open = s.openRow;
  const position = open ? shownRows(w).findIndex((r) => rowKey(r) === rowKey(open)) : -1;
  s.listRows = s.listRows.filter((r) => rowKey(r) !== key);
  if (!row || (open && rowKey(open) === key)) closeReader(s);
  if (!row && position >= 0) {
    const rows = shownRows(w);
    const next = rows[position] ?? rows.at(-1);
    if (next) void openMessage(next, s, w.reader);
  }
  showToast(`Odložené na ${whenLabel(time)}`, s);
}

export async function returnSnoozed(w: MailWindow, entry: Snooze): Promise<void> {
  const s = w.app;
  try {
    s.profile = await commandApi.snoozeWake(entry.account, entry.message_id);
  } catch (e) {
    showToast(String(e), s);
    return;
  }
  showToast('Vrátené do doručených', s);
  const view = s.currentView;
  if (view && (view.folder === '__all__' || view.folder === 'INBOX')) await refreshList(w);
}
