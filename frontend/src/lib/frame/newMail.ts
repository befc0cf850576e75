// The periodic check for new mail. The first successful check only takes the baseline, so mail
// that was there at start never notifies; later checks notify for unseen rows not seen before.
// Any failure ends the check silently.
import { commandApi } from '../api/commandApi';
import type { MessageRow } from '../api/types';
import { loadFolders } from './accounts';
import { rowKey, type AppState } from './appState.svelte';
import { count } from '../text/plural';

export const NEW_MAIL_LIMIT = 60;

export class NewMailCheck {
  #known = new Set<string>();
  #baselineTaken = false;

  constructor(private readonly state: AppState) {}

  async run(): Promise<void> {
    const { state } = this;
    if (state.accounts.length === 0 || state.syncBusy) return;
    let rows: MessageRow[];
    try {
      rows = await commandApi.syncAllInboxes(NEW_MAIL_LIMIT);
    } catch {
      return;
    }
    for (const a of state.accounts) void loadFolders(state, a.id);
    const fresh = rows.filter((r) => !r.seen && !this.#known.has(rowKey(r)));
    for (const r of rows) this.#known.add(rowKey(r));
    const notify = this.#baselineTaken && fresh.length > 0;
    this.#baselineTaken = true;
    if (notify) void notifyNewMail(fresh);
    if (state.currentView?.folder === '__all__') state.listRows = rows;
  }
}

const sender = (r: MessageRow) => r.from_name || r.from_email;

// Up to three notifications, one per message; more make one summary. Every failure is ignored.
export function newMailNotifications(rows: MessageRow[]): Array<{ title: string; body: string }> {
  if (rows.length <= 3) return rows.map((r) => ({ title: sender(r), body: r.subject || '(bez predmetu)' }));
  return [
    {
      title: `Pelinar: ${count(rows.length, 'novaSprava')}`,
      body: rows
        .slice(0, 3)
        .map((r) => `${sender(r)}: ${r.subject}`)
        .join(' · '),
    },
  ];
}

export async function notifyNewMail(rows: MessageRow[]): Promise<void> {
  try {
    const notify = await import('../api/notify');
    if (!(await notify.ensureNotificationPermission())) return;
    for (const n of newMailNotifications(rows)) await notify.sendNotification(n.title, n.body).catch(() => undefined);
  } catch {
    // notifications are a courtesy
  }
}
