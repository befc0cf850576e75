// The AI card of the reader: a summary of the open message, what its sender wants, a summary of
// its thread and one-click reply proposals. One task at a time; an answer that arrives after
// another message was opened is dropped, so nothing lands on the wrong message.
import { commandApi } from '../api/commandApi';
import type { FullMessage, MessageRow } from '../api/types';
import { accountById, folderByRole, rowKey, type AppState } from '../frame/appState.svelte';
import type { ShownRow } from '../list/visibleRows';
import { tonFor, tonInstruction } from '../ai/aiTon';
import { answerParagraphs } from '../ai/answerView';
import { errorText } from '../ai/errors';
import { mailToAiText, mergeNalezy, threadToAiText, type ThreadMail } from '../ai/mailText';
import type { AiNalez, AiVysledok } from '../ai/types';
import { readerKey, type ReaderState } from './readerState.svelte';

export type AiTask = 'zhrnutie' | 'poziadavky' | 'konverzacia' | 'odpoved';

export interface AiAnswer {
  v: AiVysledok;
  nalezy: AiNalez[];
}

export interface AiCard {
  key: string;
  karta: AiAnswer & { druh: 'zhrnutie' | 'konverzacia' };
  poz: AiAnswer | null;
}

export const THREAD_SUMMARY_LIMIT = 12;

export const QUICK_REPLIES: [string, string][] = [
  ['súhlasím', 'súhlasím a potvrdzujem'],
  ['odmietam', 'zdvorilo odmietam'],
  ['opýtať sa', 'poďakujem a opýtam sa na podrobnosti, ktoré chýbajú'],
];

export class AiCardState {
  card = $state.raw<AiCard | null>(null);
  busy = $state<AiTask | ''>('');
  error = $state('');
}

export const aiCard = new AiCardState();

export interface AiCardContext {
  app: AppState;
  reader: ReaderState;
  ai: AiCardState;
  // opens the composer as a reply carrying the proposal
  reply(extra: { draft: string; zAi: unknown }): unknown;
}

function runAi(task: AiTask, text: string, extra = '', styl: unknown = null): Promise<AiVysledok> {
  return commandApi.aiRun(task, text, extra, 'sk', styl) as unknown as Promise<AiVysledok>;
}

// Runs one task on the open message; the work answers null when its result must be dropped.
async function task(c: AiCardContext, name: AiTask, work: (mail: FullMessage, row: ShownRow, key: string) => Promise<void>): Promise<void> {
  const { app: s, ai } = c;
  const mail = s.openMail;
  const row = s.openRow as ShownRow | null;
  if (!mail || !row || ai.busy) return;
  ai.busy = name;
  ai.error = '';
  try {
    await work(mail, row, readerKey(row));
  } catch (e) {
    ai.error = errorText(e);
  } finally {
    ai.busy = '';
  }
}

const stillOpen = (c: AiCardContext, key: string) => readerKey(c.app.openRow) === key;

export function summarizeMail(c: AiCardContext): Promise<void> {
  return task(c, 'zhrnutie', async (mail, _row, key) => {
    const input = mailToAiText(mail, false);
    const v = await runAi('zhrnutie', input.text);
    if (!stillOpen(c, key)) return;
    c.ai.card = { key, karta: { druh: 'zhrnutie', v, nalezy: mergeNalezy(input.nalezy, v.nalezy) }, poz: null };
  });
}

export function findRequests(c: AiCardContext): Promise<void> {
  if (!c.ai.card) return Promise.resolve();
  return task(c, 'poziadavky', async (mail, _row, key) => {
    const input = mailToAiText(mail, false);
    const v = await runAi('poziadavky', input.text);
    if (!stillOpen(c, key) || !c.ai.card) return;
    c.ai.card = { ...c.ai.card, poz: { v, nalezy: mergeNalezy(input.nalezy, v.nalezy) } };
  });
}

export function threadRows(row: ShownRow | null): MessageRow[] {
  return row?.thr ?? (row ? [row] : []);
}

function senderText(row: MessageRow): string {
  return row.from_name ? `${row.from_name} <${row.from_email}>` : row.from_email;
}

export function summarizeThread(c: AiCardContext): Promise<void> {
  if (threadRows(c.app.openRow as ShownRow | null).length < 2) return Promise.resolve();
  return task(c, 'konverzacia', async (mail, row, key) => {
    const openKey = rowKey(row);
    const newest = [...threadRows(row)]
      .sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0))
      .slice(0, THREAD_SUMMARY_LIMIT);
    const mails: ThreadMail[] = [];
    for (const m of newest) {
      const k = rowKey(m);
      let telo = k === openKey ? mail : c.reader.threadMails[k];
      if (!telo) {
        telo = await commandApi.getMessage(m.account_id, m.folder, m.uid);
        if (!stillOpen(c, key)) return;
        c.reader.threadMails = { ...c.reader.threadMails, [k]: telo };
      }
      mails.push({ od: senderText(m), datum: m.date, telo });
    }
    const input = threadToAiText(mails);
    const v = await runAi('konverzacia', input.text, accountById(row.account_id, c.app)?.email ?? '');
    if (!stillOpen(c, key)) return;
    c.ai.card = { key, karta: { druh: 'konverzacia', v, nalezy: mergeNalezy(input.nalezy, v.nalezy) }, poz: null };
  });
}

export function quickReply(c: AiCardContext, hint: string): Promise<void> {
  return task(c, 'odpoved', async (mail, row, key) => {
    const input = mailToAiText(mail, false);
    const sent = folderByRole(row.account_id, 'Sent', c.app);
    const extra = [hint, tonInstruction(tonFor(row.from_email, row.account_id))].filter((p) => p !== '').join('; ');
    const styl = sent ? { account_id: row.account_id, folder: sent } : null;
    const v = await runAi('odpoved', input.text, extra, styl);
    if (!stillOpen(c, key)) return;
    await c.reply({ draft: answerParagraphs(v.text), zAi: { ...v, vsetkyNalezy: mergeNalezy(input.nalezy, v.nalezy) } });
  });
}
