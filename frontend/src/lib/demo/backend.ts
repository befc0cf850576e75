// The demo back end: while demo mode is on, it answers the commands that would touch mail,
// accounts, contacts, search, the outbox or the profile sync from the demo store. For every
// other command it gives no answer, and the command goes on to the real back end (settings,
// AI, the companion server and the default-mail-app commands work on the real installation).
import type { Args } from '../ipc';
import type { AiFilter, FullMessage, MessageRow } from '../api/types';
import { ukazkaStop } from './flag';
import { DEMO_CONTACTS, DEMO_USER } from './letters';
import {
  DELETED,
  SNOOZED,
  demoAccounts,
  demoMessageId,
  demoStore,
  foldersOf,
  rowsOf,
  type DemoMessage,
} from './store';

export type ShellCall = (command: string, args?: Args) => Promise<unknown>;

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' ? v : Number(v));

function find(args: Args): DemoMessage | undefined {
  const uid = num(args.uid);
  return demoStore().messages.find(
    (m) => m.row.account_id === args.accountId && m.row.folder === args.folder && m.row.uid === uid,
  );
}

function rows(pick: (m: DemoMessage) => boolean): MessageRow[] {
  return rowsOf(demoStore().messages.filter(pick));
}

const inInbox = (m: DemoMessage) => m.row.folder === 'INBOX';

function answerMessage(m: DemoMessage): FullMessage {
  m.row.seen = true;
  return {
    uid: m.row.uid,
    subject: m.row.subject,
    from: `${m.row.from_name} <${m.row.from_email}>`,
    to: m.to,
    cc: '',
    date: m.row.date,
    html: m.html,
    text: null,
    attachments: m.attachments.map((a) => ({ ...a })),
    message_id: m.row.message_id,
    in_reply_to: '',
    receipt_to: '',
  };
}

function moveFor(action: string, m: DemoMessage, targets: Record<string, string>): void {
  const target = (kind: string, fallback: string) => targets[`${m.row.account_id}:${kind}`] ?? fallback;
  switch (action) {
    case 'seen':
    case 'unseen':
      m.row.seen = action === 'seen';
      break;
    case 'flag':
    case 'unflag':
      m.row.flagged = action === 'flag';
      break;
    case 'archive':
      m.row.folder = target('Archive', 'Archiv');
      break;
    case 'trash':
      m.row.folder = m.row.folder === 'Kos' ? DELETED : target('Trash', 'Kos');
      break;
    case 'delete':
      m.row.folder = DELETED;
      break;
    case 'junk':
      m.row.folder = target('Junk', 'Spam');
      break;
    case 'inbox':
      m.row.folder = 'INBOX';
      break;
  }
}

function bulk(args: Args): number {
  const refs = Array.isArray(args.refs) ? (args.refs as Array<Record<string, unknown>>) : [];
  const targets = (args.targets && typeof args.targets === 'object' ? args.targets : {}) as Record<string, string>;
  let found = 0;
  for (const ref of refs) {
    const m = find({ accountId: ref.account_id, folder: ref.folder, uid: ref.uid });
    if (!m) continue;
    found += 1;
    moveFor(str(args.action), m, targets);
  }
  return found;
}

function emptyFolder(args: Args): number {
  const inFolder = demoStore().messages.filter((m) => m.row.account_id === args.accountId && m.row.folder === args.folder);
  const target = args.permanent ? DELETED : str(args.trash) || 'Kos';
  for (const m of inFolder) m.row.folder = target;
  return inFolder.length;
}

function sendMessage(args: Args): null {
  const s = demoStore();
  const accounts = demoAccounts();
  const account = accounts.find((a) => a.id === args.accountId) ?? accounts[0];
  const message = (args.message && typeof args.message === 'object' ? args.message : {}) as Record<string, unknown>;
  s.lastUid += 1;
  const uid = s.lastUid;
  const id = demoMessageId(`ukazka-${uid}`);
  s.messages.push({
    row: {
      account_id: account.id,
      folder: 'Odoslane',
      uid,
      subject: str(message.subject) || '(bez predmetu)',
      from_name: DEMO_USER,
      from_email: account.email,
      date: new Date().toISOString(),
      seen: true,
      flagged: false,
      snippet: str(message.text).slice(0, 140),
      size: 2000,
      has_attachments: false,
      message_id: id,
      thread_id: id,
    },
    html: str(message.html),
    to: Array.isArray(message.to) ? message.to.map(String).join(', ') : '',
    attachments: [],
  });
  return null;
}

function searchContacts(args: Args) {
  const q = str(args.q).toLowerCase();
  const limit = num(args.limit) || 8;
  return DEMO_CONTACTS.map((c, i) => ({
    id: `ukazka-k${i}`,
    source: 'ukazka',
    name: c.person.name,
    email: c.person.email,
    phone: '',
    company: c.company,
    position: c.position,
    companies: c.company ? [c.company] : [],
  }))
    .filter((c) => !q || c.name.toLowerCase().includes(q) || c.email.includes(q))
    .slice(0, limit);
}

function words(v: unknown): string[] {
  if (Array.isArray(v)) return v.map((w) => String(w).toLowerCase()).filter(Boolean);
  return str(v).toLowerCase().split(/\s+/).filter(Boolean);
}

function search(args: Args): [MessageRow[], string] {
  const f = (args.filter && typeof args.filter === 'object' ? args.filter : {}) as AiFilter;
  const od = str(f.od).toLowerCase();
  const slova = words(f.slova);
  return [
    rows((m) => {
      const r = m.row;
      if (r.folder === DELETED) return false;
      if (od && !`${r.from_name} ${r.from_email}`.toLowerCase().includes(od)) return false;
      const text = `${r.subject} ${r.snippet}`.toLowerCase();
      if (!slova.every((w) => text.includes(w))) return false;
      if (f.neprecitane && r.seen) return false;
      if (f.s_prilohou && !r.has_attachments) return false;
      return true;
    }),
    '',
  ];
}

const refuse = (text: string) => () => Promise.reject(text);

type Answer = (args: Args, shell: ShellCall) => unknown;

const ANSWERS: Record<string, Answer> = {
  list_accounts: () => demoAccounts(),
  accounts_missing_password: () => [],
  list_folders: (a) => foldersOf(demoStore(), str(a.accountId)),
  cached_headers: (a) => rows((m) => m.row.account_id === a.accountId && m.row.folder === a.folder),
  sync_folder: (a) => rows((m) => m.row.account_id === a.accountId && m.row.folder === a.folder),
  cached_all: (a) =>
    a.flaggedOnly ? rows((m) => m.row.flagged && m.row.folder !== DELETED) : rows(inInbox),
  sync_all_inboxes: () => rows(inInbox),
  get_message: (a) => {
    const m = find(a);
    return m ? answerMessage(m) : Promise.reject('Správa v ukážke neexistuje.');
  },
  set_seen: (a) => {
    const m = find(a);
    if (m) m.row.seen = a.seen === true;
    return null;
  },
  set_flagged: (a) => {
    const m = find(a);
    if (m) m.row.flagged = a.flagged === true;
    return null;
  },
  move_message: (a) => {
    const m = find(a);
    if (m) m.row.folder = str(a.target);
    return null;
  },
  bulk,
  empty_folder: emptyFolder,
  send_message: sendMessage,
  send_later: refuse('V ukážke sa správy neplánujú — pridaj vlastný účet.'),
  outbox_list: () => [],
  search_contacts: searchContacts,
  contacts_counts: () => ({ zdroje: { ukazka: 5 }, google_dovod: '' }),
  hladaj_filtrom: search,
  hladaj_na_serveri: search,
  save_attachment: refuse('Prílohy v ukážke sú len na ukážku — pridaj vlastný účet.'),
  forward_attachments: refuse('Prílohy v ukážke sú len na ukážku — pridaj vlastný účet.'),
  doplnit_nazvy_priloh: () => 0,
  rules_apply_now: () => 0,
  spam_uplatnit_teraz: () => 0,
  dav_events: () => [[], []],
  update_account: refuse('Ukážkové účty sa nedajú meniť. Ukážku ukončíš pruhom hore.'),
  delete_account: refuse('Ukážkové účty sa nedajú meniť. Ukážku ukončíš pruhom hore.'),
  sync_now: refuse('Synchronizácia profilu sa v ukážke nespúšťa.'),
  sync_setup: refuse('Synchronizácia profilu sa v ukážke nespúšťa.'),
  sync_status: () => null,
  // The message leaves every folder; no snooze entry is made, so the real profile answers.
  snooze: (a, shell) => {
    const m = find(a);
    if (m) m.row.folder = SNOOZED;
    return shell('get_profile', {});
  },
  zorvelo_notifikacie: () => [],
  zorvelo_posta_ucty: () => [],
};

export function ukazkaBackend(command: string, args: Args, shell: ShellCall): Promise<unknown> | undefined {
  if (command === 'add_account') {
    // A real account ends the demo; the command itself goes on to the back end.
    ukazkaStop();
    return undefined;
  }
  const answer = ANSWERS[command];
  if (!answer) return undefined;
  try {
    return Promise.resolve(answer(args, shell));
  } catch (e) {
    return Promise.reject(e);
  }
}
