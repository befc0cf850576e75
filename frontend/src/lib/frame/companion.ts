// The frame's calls to the companion server: the contact and signature import, the poll of
// its notifications and the list of its mailboxes. All of them stay quiet while the profile
// names no companion server; their failures are ignored or go to the view's error line.
import { commandApi } from '../api/commandApi';
import type { Profile, ZorveloNotifikacia } from '../api/types';
import type { AppState } from './appState.svelte';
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

export function companionNotices(fresh: ZorveloNotifikacia[]): Array<{ title: string; body: string }> {
  if (fresh.length <= 3) return fresh.map((n) => ({ title: n.nazov, body: n.text || 'Zorvelo' }));
  return [{ title: `Zorvelo: ${fresh.length} nových upozornení`, body: fresh.slice(0, 3).map((n) => n.nazov).join(' · ') }];
}

export class NotificationPoll {
  #lastStart = -Infinity;

  constructor(private readonly state: AppState) {}

  // On window focus: no call when the previous poll began less than 15 s before.
  throttled(now = Date.now()): Promise<void> {
    if (now - this.#lastStart < POLL_THROTTLE_MS) return Promise.resolve();
    return this.run(now);
  }

  async run(now = Date.now()): Promise<void> {
    const { state } = this;
    this.#lastStart = now;
    if (!paired(state.profile)) {
      state.notifikacieChyba = NOT_PAIRED;
      return;
    }
    try {
      const list = (await commandApi.zorveloNotifikacie()).slice(0, 50);
      state.notifikacie = list;
      state.notifikacieChyba = '';
      const fresh = list.filter((n) => n.nova);
      if (fresh.length === 0) return;
      const notify = await import('../api/notify');
      if (await notify.notificationsPermitted().catch(() => false))
        for (const n of companionNotices(fresh)) await notify.sendNotification(n.title, n.body).catch(() => undefined);
      showToast(fresh.length === 1 ? fresh[0].nazov : `Zorvelo: ${fresh.length} nových upozornení`, state);
    } catch (e) {
      state.notifikacieChyba = String(e);
    }
  }
}
