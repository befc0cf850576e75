// Account groups in the working copy: adding one, an account's group, the count with its word,
// and deleting a group (with its accounts, which go from this device at once).
import type { Account, Profile } from '../api/types';
import { accountGroupsOf, groupsOf, type Group } from './signatures';
import { COUNTED, pluralForm } from '../text/plural';

export const GROUP_COLORS = ['#1E3A6E', '#A8842F', '#2E7D5B', '#B3261E', '#7C3AED', '#0E7490'] as const;

export function addGroup(p: Profile, name: string, now: number = Date.now()): Group | null {
  const trimmed = name.trim();
  if (trimmed === '') return null;
  const groups = groupsOf(p);
  const group = { id: 'g' + now.toString(36), name: trimmed, color: GROUP_COLORS[groups.length % GROUP_COLORS.length] };
  p.groups = [...groups, group];
  return group;
}

// "" for "bez skupiny".
export function setAccountGroup(p: Profile, account: Account, groupId: string): void {
  const map = { ...accountGroupsOf(p) };
  const key = account.email.toLowerCase();
  if (groupId === '') delete map[key];
  else map[key] = groupId;
  p.account_groups = map;
}

export const accountGroupId = (p: Profile, account: Account): string => accountGroupsOf(p)[account.email.toLowerCase()] ?? '';

export const groupAccounts = (p: Profile, groupId: string, accounts: Account[]): Account[] =>
  accounts.filter((a) => accountGroupsOf(p)[a.email.toLowerCase()] === groupId);

export function accountWord(n: number): string {
  return pluralForm(n, COUNTED.ucet);
}

// Removes the group and every entry that names it; answers the lower-cased addresses removed.
export function removeGroup(p: Profile, groupId: string): string[] {
  const map = { ...accountGroupsOf(p) };
  const removed = Object.keys(map).filter((k) => map[k] === groupId);
  for (const k of removed) delete map[k];
  p.account_groups = map;
  p.groups = groupsOf(p).filter((g) => g.id !== groupId);
  return removed;
}
