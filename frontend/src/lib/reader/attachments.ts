// Saving the open message's attachments under Downloads: one to open it, or all of them into a
// sub-folder named after the subject.
import { commandApi } from '../api/commandApi';
import { revealInFolder } from '../api/shell';
import type { AppState } from '../frame/appState.svelte';
import { isAndroid, isIos } from '../frame/platform';
import { showToast } from '../frame/toast';
import { openAttachment } from '../mail/attachmentRisk';
import type { ReaderState } from './readerState.svelte';
import { count } from '../text/plural';

export const SUBFOLDER_MAX = 60;

// The sub-folder for "save all": the subject, else "prílohy", cut to 60 characters.
export function attachmentFolder(subject: string): string {
  return [...(subject || 'prílohy')].slice(0, SUBFOLDER_MAX).join('');
}

export async function openSavedAttachment(s: AppState, r: ReaderState, index: number, inApp = false): Promise<void> {
  const row = s.openRow;
  if (!row || r.attachmentBusy.has(index)) return;
  r.attachmentBusy = new Set([...r.attachmentBusy, index]);
  try {
    const path = await commandApi.saveAttachment(row.account_id, row.folder, row.uid, index);
    if (!isIos() && !isAndroid()) showToast('Uložené do Stiahnutých', s);
    const name = s.openMail?.attachments[index]?.name || path;
    await openAttachment(path, name, (t) => showToast(t, s), inApp);
  } catch (e) {
    showToast(String(e), s);
  } finally {
    const next = new Set(r.attachmentBusy);
    next.delete(index);
    r.attachmentBusy = next;
  }
}

export async function saveAllAttachments(s: AppState, r: ReaderState): Promise<void> {
  const row = s.openRow;
  const mail = s.openMail;
  if (!row || !mail || r.saveAllBusy) return;
  r.saveAllBusy = true;
  const folder = attachmentFolder(mail.subject);
  let last = '';
  try {
    for (let i = 0; i < mail.attachments.length; i++) last = await commandApi.saveAttachment(row.account_id, row.folder, row.uid, i, folder);
    showToast(`Uložené: ${count(mail.attachments.length, 'subor')}`, s);
    if (last) await revealInFolder(last).catch(() => undefined);
  } catch (e) {
    showToast(String(e), s);
  } finally {
    r.saveAllBusy = false;
  }
}
