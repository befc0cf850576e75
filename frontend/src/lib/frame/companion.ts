// The frame's calls to the companion server: the contact and signature import, the poll of
// its notifications and the list of its mailboxes. All of them stay quiet while the profile
// names no companion server; their failures are ignored or go to the view's error line.
import { commandApi } from '../api/commandApi';
import type { Profile, ZorveloNotifikacia } from '../api/types';
import type { AppState } from './appState.svelte';
import { errorText as companionErrorText } from '../zorvelo/zorveloView';
import { showToast } from './toast';
import { count } from '../text/plural';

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

// What decides the sidebar's companion mailboxes: the address, the switch and the chosen ids.
export function companionMailboxKey(p: Profile | null): string {
  const z = p?.zorvelo;
  return [z?.url ?? '', z?.posta === true, Array.isArray(z?.posta_ucty) ? z.posta_ucty.join(',') : ''].join('|');
}

// Per window state: the key of the last load and its number; only the newest load fills the list.
const mailboxLoads = new WeakMap<AppState, { key: string; round: number }>();

export async function loadCompanionMailboxes(state: AppState): Promise<void> {
  const last = mailboxLoads.get(state);
  const round = (last?.round ?? 0) + 1;
  mailboxLoads.set(state, { key: companionMailboxKey(state.profile), round });
  const z = state.profile?.zorvelo;
  let shown: typeof state.companionMailboxes = [];
  if (paired(state.profile) && z?.posta) {
    const all = await commandApi.zorveloPostaUcty().catch(() => []);
    const chosen = Array.isArray(z.posta_ucty) ? z.posta_ucty : [];
    shown = chosen.length === 0 ? all : all.filter((m) => chosen.includes(m.id));
  }
  if (mailboxLoads.get(state)?.round === round) state.companionMailboxes = shown;
}

// After the first load: loads again when the settings document now names another address,
// switch or choice of mailboxes than the list was loaded for (a profile sync brought it, say).
export function followCompanionMailboxes(state: AppState): void {
  const last = mailboxLoads.get(state);
  if (state.profile && last && companionMailboxKey(state.profile) !== last.key) void loadCompanionMailboxes(state);
}

export const NOT_PAIRED = 'Zorvelo nie je nastavené (Nastavenia → Zorvelo).';
export const POLL_THROTTLE_MS = 15_000;
export const NOTIFICATIONS_SHOWN = 50;

export function companionNotices(fresh: ZorveloNotifikacia[]): Array<{ title: string; body: string }> {
  if (fresh.length <= 3) return fresh.map((n) => ({ title: n.nazov, body: n.text || 'Zorvelo' }));
  return [{ title: summaryTitle(fresh.length), body: fresh.slice(0, 3).map((n) => n.nazov).join(' · ') }];
}

const summaryTitle = (n: number) => `Zorvelo: ${count(n, 'noveUpozornenie')}`;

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
