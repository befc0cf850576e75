// The state that every view of the main window shares, owned by the root component. Each
// field names the unit that sets it; views read and change these fields directly.
import type {
  Account,
  Appearance,
  Folder,
  FullMessage,
  MessageRow,
  OutboxItem,
  Profile,
  ZorveloNotifikacia,
  ZorveloSchranka,
} from '../api/types';
import type { ComposePreset } from '../compose/outgoing';

// The constant "0.20.7": the program version this front end belongs to.
export const frontendVersion = '0.20.7';

export interface ListView {
  // "*" marks a view over all accounts
  accountId: string;
  // a folder name or a virtual folder id such as "__all__"
  folder: string;
}

export interface ColumnWidths {
  side: number;
  list: number;
}

export const DEFAULT_COLUMN_WIDTHS: ColumnWidths = { side: 252, list: 400 };
export const SORT_ORDERS = ['date_desc', 'date_asc', 'from', 'subject', 'unread'] as const;
export type SortOrder = (typeof SORT_ORDERS)[number];

export class AppState {
  accounts = $state<Account[]>([]);
  foldersByAccount = $state<Record<string, Folder[]>>({});
  profile = $state<Profile | null>(null);
  currentView = $state<ListView | null>(null);
  // Large and replaced whole on change: kept shallow.
  listRows = $state.raw<MessageRow[]>([]);
  openRow = $state<MessageRow | null>(null);
  openMail = $state<FullMessage | null>(null);
  syncBusy = $state(false);
  // A refresh was asked for while a synchronisation ran (another folder opened, older mail
  // asked for): it runs, for the view shown then, once that one ends.
  syncAgain = false;
  mailBusy = $state(false);
  composerPreset = $state<ComposePreset | null>(null);
  settingsOpen = $state(false);
  // The id of the section the settings window opens at, or null for its first one.
  settingsSection = $state<string | null>(null);
  addAccountOpen = $state(false);
  editAccount = $state<Account | null>(null);
  appearancePreview = $state<Appearance | null>(null);
  demoOn = $state(false);
  outboxItems = $state<OutboxItem[]>([]);
  missingPasswords = $state<string[]>([]);
  toastText = $state('');
  flightOn = $state(false);
  newVersion = $state('');
  // The start-up update check found nothing newer (the sidebar's version line says so).
  newestVersion = $state(false);
  // Companion server: its notifications with the poll's error line, its flag, the time of its
  // last success and the start of the last poll (ms); the chosen mailboxes.
  notifikacie = $state<ZorveloNotifikacia[]>([]);
  notifikacieChyba = $state('');
  notifikaciePolling = $state(false);
  notifikacieOverene = $state<Date | null>(null);
  notifikacieStart = 0;
  companionMailboxes = $state<ZorveloSchranka[]>([]);
  // View preferences kept in local storage (the sidebar and the message list use them).
  columnWidths = $state<ColumnWidths>({ ...DEFAULT_COLUMN_WIDTHS });
  collapsedAccounts = $state<string[]>([]);
  collapsedGroups = $state<string[]>([]);
  sortBy = $state<SortOrder>('date_desc');
}

export const app = new AppState();

// Identifies a message row everywhere in the front end.
export function rowKey(row: Pick<MessageRow, 'account_id' | 'folder' | 'uid'>): string {
  return `${row.account_id}|${row.folder}|${row.uid}`;
}

export function folderByRole(accountId: string, role: string, state: AppState = app): string | null {
  return state.foldersByAccount[accountId]?.find((f) => f.role === role)?.name ?? null;
}

export function accountById(id: string, state: AppState = app): Account | undefined {
  return state.accounts.find((a) => a.id === id);
}

// The badge's number: unread mail in every account's inbox.
export function unreadInboxTotal(state: AppState = app): number {
  let total = 0;
  for (const folders of Object.values(state.foldersByAccount))
    for (const f of folders) if (f.role === 'INBOX') total += f.unread;
  return total;
}
