// The demo store: the demo messages in memory, built on the first demo command that needs them
// and kept until demo mode starts or stops again or the page reloads. Dates are counted back
// from the moment the store is built.
import type { Account, AttachmentInfo, Folder, MessageRow } from '../api/types';
import { DEMO_ACCOUNTS, DEMO_HOST, DEMO_USER, LETTER_STYLE, LETTERS, PEOPLE } from './letters';

export const DELETED = '__zmazane__';
export const SNOOZED = '__odlozene__';

export const DEMO_FOLDERS: Array<[name: string, role: string]> = [
  ['INBOX', 'INBOX'],
  ['Odoslane', 'Sent'],
  ['Koncepty', 'Drafts'],
  ['Archiv', 'Archive'],
  ['Spam', 'Junk'],
  ['Kos', 'Trash'],
];

export interface DemoMessage {
  row: MessageRow;
  html: string;
  to: string;
  attachments: AttachmentInfo[];
}

export interface DemoStore {
  messages: DemoMessage[];
  lastUid: number;
}

let store: DemoStore | null = null;

export function demoStore(): DemoStore {
  store ??= buildDemoStore(Date.now());
  return store;
}

export function dropDemoStore(): void {
  store = null;
}

export function demoAccounts(): Account[] {
  return DEMO_ACCOUNTS.map((a) => ({
    id: a.id,
    name: a.name,
    email: a.email,
    imap_host: `imap.${a.domain}`,
    imap_port: 993,
    imap_security: 'tls',
    smtp_host: `smtp.${a.domain}`,
    smtp_port: 465,
    smtp_security: 'tls',
    username: a.email,
    color: a.color,
    created_at: '2026-01-01T00:00:00Z',
  }));
}

export function demoMessageId(left: string): string {
  return `<${left}@${DEMO_HOST}>`;
}

// Tags become blanks, runs of white space one blank; the first 140 characters.
export function snippetOf(html: string): string {
  return html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim().slice(0, 140);
}

export function buildDemoStore(now: number): DemoStore {
  const messages: DemoMessage[] = [];
  let uid = 100;
  const firstColleague = PEOPLE.grafička.email;
  for (const seed of LETTERS) {
    uid += 1;
    const account = DEMO_ACCOUNTS.find((a) => a.id === seed.account)!;
    const sender = seed.from === 'ja' ? { name: DEMO_USER, email: account.email } : seed.from;
    const attachments = seed.attachments.map((a) => ({
      name: a.name,
      mime: a.name.endsWith('.pdf') ? 'application/pdf' : 'image/jpeg',
      size: a.kb * 1024,
    }));
    const html = `<div style="${LETTER_STYLE}">${seed.body.join('')}</div>`;
    messages.push({
      row: {
        account_id: seed.account,
        folder: seed.folder,
        uid,
        subject: seed.subject,
        from_name: sender.name,
        from_email: sender.email,
        date: new Date(now - seed.ageMinutes * 60_000).toISOString(),
        seen: seed.seen,
        flagged: seed.flagged,
        snippet: snippetOf(html),
        size: 4000 + attachments.reduce((sum, a) => sum + a.size, 0),
        has_attachments: attachments.length > 0,
        message_id: demoMessageId(`ukazka-${uid}`),
        thread_id: demoMessageId(`vlakno-${seed.thread}`),
      },
      html,
      to: seed.folder === 'Odoslane' ? firstColleague : `${account.name} <${account.email}>`,
      attachments,
    });
  }
  return { messages, lastUid: uid };
}

// Copies of the stored headers, newest first, so a view's changes never touch the store.
export function rowsOf(messages: DemoMessage[]): MessageRow[] {
  return messages
    .map((m) => ({ ...m.row }))
    .sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
}

export function foldersOf(s: DemoStore, accountId: string): Folder[] {
  return DEMO_FOLDERS.map(([name, role]) => {
    const inFolder = s.messages.filter((m) => m.row.account_id === accountId && m.row.folder === name);
    return {
      name,
      display: name,
      delimiter: '/',
      role,
      unread: inFolder.filter((m) => !m.row.seen).length,
      total: inFolder.length,
    };
  });
}
