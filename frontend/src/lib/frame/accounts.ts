// Loading accounts, the settings profile and the folder lists; the outbox list.
import { commandApi } from '../api/commandApi';
import { applyAppearance, effectiveAppearance } from '../appearance/appearance';
import { accountById, type AppState } from './appState.svelte';
import type { FrameSlots } from './slots';
import { showToast } from './toast';

export interface AccountLoader {
  state: AppState;
  slots: FrameSlots;
  // runs once, on the first load of the page's life: opens the mailto gate and drains it
  firstLoad(): void;
}

// A failure of list_accounts or get_profile ends the load with that failure (what was already
// replaced stays replaced); the callers show nothing for it.
export async function loadAccounts(f: AccountLoader): Promise<void> {
  const { state } = f;
  state.accounts = await commandApi.listAccounts();
  state.profile = await commandApi.getProfile();
  f.firstLoad();
  state.missingPasswords = await commandApi.accountsMissingPassword().catch(() => []);
  applyAppearance(effectiveAppearance(state));
  for (const a of state.accounts) void loadFolders(state, a.id);
  if (state.currentView === null && state.accounts.length > 0) f.slots.openFolder?.({ accountId: '*', folder: '__all__' });
}

export async function loadFolders(state: AppState, accountId: string): Promise<void> {
  try {
    const folders = await commandApi.listFolders(accountId);
    state.foldersByAccount = { ...state.foldersByAccount, [accountId]: folders };
  } catch (e) {
    showToast(`Priečinky (${accountById(accountId, state)?.email ?? ''}): ${String(e)}`, state);
  }
}

export async function refreshOutbox(state: AppState): Promise<void> {
  state.outboxItems = await commandApi.outboxList().catch(() => []);
}
