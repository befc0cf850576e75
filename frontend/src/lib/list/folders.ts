// Names, titles, groups and counts of folders as the sidebar, the list header and the reader
// show them.
import type { Account, Folder, Profile } from '../api/types';
import type { AppState, ListView } from '../frame/appState.svelte';
import { accountById } from '../frame/appState.svelte';
import { count } from '../text/plural';

export interface Group {
  id: string;
  name: string;
  color?: string;
}

const ROLE_LABELS: Record<string, string> = {
  INBOX: 'Doručené',
  Sent: 'Odoslané',
  Drafts: 'Koncepty',
  Trash: 'Kôš',
  Junk: 'Spam',
  Archive: 'Archív',
  All: 'Všetka pošta',
  Snoozed: 'Odložené (server)',
};

export function folderLabel(f: Pick<Folder, 'name' | 'display' | 'delimiter' | 'role'>): string {
  if (f.role && ROLE_LABELS[f.role]) return ROLE_LABELS[f.role];
  const text = f.display || f.name;
  if (!f.delimiter) return text;
  const parts = text.split(f.delimiter);
  return parts[parts.length - 1] || text;
}

// The stand-in row for an account whose folder list has not arrived yet.
export const INBOX_PLACEHOLDER: Folder = { name: 'INBOX', display: 'INBOX', delimiter: '/', role: 'INBOX', unread: 0, total: 0 };

export function foldersShown(state: AppState, accountId: string): Folder[] {
  return state.foldersByAccount[accountId] ?? [INBOX_PLACEHOLDER];
}

export function profileGroups(profile: Profile | null): Group[] {
  const g = profile?.groups;
  return Array.isArray(g) ? (g as Group[]).filter((x) => x && typeof x.id === 'string') : [];
}

export function accountGroupOf(account: Pick<Account, 'email'>, profile: Profile | null): string | null {
  const map = profile?.account_groups as Record<string, string> | undefined;
  return map?.[account.email.toLowerCase()] ?? null;
}

export function inboxUnread(state: AppState): number {
  let total = 0;
  for (const folders of Object.values(state.foldersByAccount)) for (const f of folders) if (f.role === 'INBOX') total += f.unread;
  return total;
}

export function groupUnread(state: AppState, groupId: string): number {
  let total = 0;
  for (const a of state.accounts) {
    if (accountGroupOf(a, state.profile) !== groupId) continue;
    for (const f of state.foldersByAccount[a.id] ?? []) if (f.role === 'INBOX') total += f.unread;
  }
  return total;
}

export interface SidebarSections {
  groups: Array<{ group: Group; accounts: Account[] }>;
  // accounts with no existing group; `heading` says whether "Bez skupiny" stands above them
  ungrouped: Account[];
  heading: boolean;
}

export function sidebarSections(accounts: Account[], profile: Profile | null): SidebarSections {
  const groups = profileGroups(profile);
  const known = new Set(groups.map((g) => g.id));
  const withAccounts = groups
    .map((group) => ({ group, accounts: accounts.filter((a) => accountGroupOf(a, profile) === group.id) }))
    .filter((g) => g.accounts.length > 0);
  const ungrouped = accounts.filter((a) => {
    const g = accountGroupOf(a, profile);
    return g === null || !known.has(g);
  });
  return { groups: withAccounts, ungrouped, heading: withAccounts.length > 0 && ungrouped.length > 0 };
}

export function listRoleOf(state: AppState, view: ListView | null = state.currentView): string {
  if (!view || view.accountId === '*') return '';
  return state.foldersByAccount[view.accountId]?.find((f) => f.name === view.folder)?.role ?? '';
}

export function roleOfRowFolder(state: AppState, accountId: string, folder: string): string {
  return state.foldersByAccount[accountId]?.find((f) => f.name === folder)?.role ?? '';
}

export function folderTitle(state: AppState, view: ListView | null = state.currentView): string {
  if (!view) return 'Pelinar';
  switch (view.folder) {
    case '__all__':
      return 'Všetky doručené';
    case '__star__':
      return 'S hviezdičkou';
    case '__cal__':
      return 'Kalendár';
    case '__mposta__': {
      const box = state.companionMailboxes.find((m) => String(m.id) === view.accountId);
      return (box?.nazov as string | undefined) || 'Zorvelo pošta';
    }
    case '__notif__':
      return 'Upozornenia zo Zorvela';
    case '__snooze__':
      return 'Odložené';
    case '__outbox__':
      return 'Naplánované';
    case '__con__':
      return 'Kontakty';
    case '__group__':
      return profileGroups(state.profile).find((g) => g.id === view.accountId)?.name || 'Skupina';
  }
  const f = state.foldersByAccount[view.accountId]?.find((x) => x.name === view.folder);
  return f ? folderLabel(f) : view.folder;
}

// The line under the title: the account, the number of accounts, or nothing for a group.
export function folderSubtitle(state: AppState, view: ListView | null = state.currentView): string {
  if (!view || view.folder === '__group__' || view.folder === '__mposta__' || view.folder === '__con__' || view.folder === '__notif__') return '';
  if (view.accountId === '*') return count(state.accounts.length, 'ucet');
  const a = accountById(view.accountId, state);
  return a ? a.name || a.email : '';
}

// Rows in views over several accounts carry a chip with their account.
export function showsAccountChip(view: ListView | null): boolean {
  return !!view && (view.accountId === '*' || view.folder === '__group__');
}
