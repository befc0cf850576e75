// The outbox view's actions and the line each scheduled message shows.
import { commandApi } from '../api/commandApi';
import type { Account, OutboxItem } from '../api/types';
import { showToast } from '../frame/toast';
import type { MailWindow } from './mailWindow';

export async function sendOutboxNow(w: MailWindow, item: OutboxItem): Promise<void> {
  try {
    await commandApi.outboxSendNow(item.id);
    showToast('Odoslané', w.app);
  } catch (e) {
    showToast(String(e), w.app);
  }
  await w.refreshOutbox();
}

// The queued message is discarded.
export async function cancelOutboxItem(w: MailWindow, item: OutboxItem): Promise<void> {
  try {
    await commandApi.outboxCancel(item.id);
    showToast('Zrušené', w.app);
  } catch (e) {
    showToast(String(e), w.app);
  }
  await w.refreshOutbox();
}

export const failed = (item: OutboxItem): boolean => item.status === 'chyba';

export function recipients(item: OutboxItem): string {
  const to = Array.isArray(item.to) ? (item.to as string[]) : [];
  return to.length > 0 ? to.join(', ') : '(bez adresáta)';
}

export const senderAddress = (item: OutboxItem, accounts: Account[]): string => accounts.find((a) => a.id === item.account_id)?.email ?? '';
