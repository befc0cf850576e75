// Pulling the synchronised profile from the user's other devices. Quiet unless a newer profile
// was downloaded; then accounts and profile load again. Every failure is ignored.
import { commandApi } from '../api/commandApi';
import type { AppState } from './appState.svelte';
import { showToast } from './toast';

export async function profileSyncPull(state: AppState, loadAccounts: () => Promise<void>, silent: boolean): Promise<void> {
  try {
    const status = await commandApi.syncStatus().catch(() => null);
    if (!status?.email) return;
    if ((await commandApi.syncNow()) !== 'stiahnuté zo servera') return;
    await loadAccounts();
    if (!silent) showToast('Profil aktualizovaný z iného zariadenia', state);
  } catch {
    // a later pull tries again
  }
}
