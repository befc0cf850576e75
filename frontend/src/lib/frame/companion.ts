// The frame's calls to the companion server: the contact and signature import, the poll of
// its notifications and the list of its mailboxes. All of them stay quiet while the profile
// names no companion server; their failures are ignored or go to the view's error line.
import { commandApi } from '../api/commandApi';
import type { Profile, ZorveloNotifikacia } from '../api/types';
import type { AppState } from './appState.svelte';
import { errorText as companionErrorText } from '../zorvelo/zorveloView';
import { showToast } from './toast';

const paired = (p: Profile | null) => !!p?.zorvelo?.url;

export async function companionImport(state: AppState): Promise<void> {
  if (!paired(state.profile)) return;
  await commandApi.zorveloImportKontakty().catch(() => undefined);
  if (!state.profile?.signatures?.some((s) => typeof s.source === 'string' && s.source.startsWith('zorvelo:'))) return;
  try {
    state.profile = await commandApi.zorveloImportPodpisy();
  } catch {
    // the old signatures stay
  }
}

export async function loadCompanionMailboxes(state: AppState): Promise<void> {
  const z = state.profile?.zorvelo;
  if (!paired(state.profile) || !z?.posta) {
    state.companionMailboxes = [];
    return;
  }
  const all = await commandApi.zorveloPostaUcty().catch(() => []);
  const chosen = Array.isArray(z.posta_ucty) ? z.posta_ucty : [];
  state.companionMailboxes = chosen.length === 0 ? all : all.filter((m) => chosen.includes(m.id));
}

export const NOT_PAIRED = 'Zorvelo nie je nastavené (Nastavenia → Zorvelo).';
export const POLL_THROTTLE_MS = 15_000;
export const NOTIFICATIONS_SHOWN = 50;

export function companionNotices(fresh: ZorveloNotifikacia[]): Array<{ title: string; body: string }> {
  if (fresh.length <= 3) return fresh.map((n) => ({ title: n.nazov, body: n.text || 'Zorvelo' }));
  return [{ title: summaryTitle(fresh.length), body: fresh.slice(0, 3).map((n) => n.nazov).join(' · ') }];
}

const summaryTitle = (count: number) => `Zorvelo: ${count} nových upozornení`;

// One look at the companion's bell: the list keeps the first 50 entries, and what is new to this
// device (over the whole answer) becomes desktop notifications and a notice, when the desktop
// allows notifications. A poll on window focus is skipped within 15 s of the last poll's start.
export async function pollNotifikacie(state: AppState, focus = false, now = Date.now()): Promise<void> {
  if (!paired(state.profile)) {
    state.notifikacieChyba = NOT_PAIRED;
    return;
  }
  if (focus && now - state.notifikacieStart < POLL_THROTTLE_MS) return;
  state.notifikacieStart = now;
  state.notifikaciePolling = true;
  try {
    const answer = await commandApi.zorveloNotifikacie();
    state.notifikacieChyba = '';
    state.notifikacieOverene = new Date();
    state.notifikacie = answer.slice(0, NOTIFICATIONS_SHOWN);
    const fresh = answer.filter((n) => n.nova);
    if (fresh.length > 0) await announce(state, fresh).catch(() => undefined);
  } catch (e) {
    state.notifikacieChyba = companionErrorText(e);
  } finally {
    state.notifikaciePolling = false;
  }
}

async function announce(state: AppState, fresh: ZorveloNotifikacia[]): Promise<void> {
  const notify = await import('../api/notify');
  if (!(await notify.ensureNotificationPermission())) return;
  for (const n of companionNotices(fresh)) await notify.sendNotification(n.title, n.body);
  showToast(fresh.length === 1 ? fresh[0].nazov : summaryTitle(fresh.length), state);
}
