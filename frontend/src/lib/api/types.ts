// The records the back end's commands answer, as the front end reads them. Records the front
// end only passes back and forth keep an index signature, so no field is ever lost on the way.

export interface Account {
  id: string;
  name: string;
  email: string;
  imap_host: string;
  imap_port: number;
  imap_security: string;
  smtp_host: string;
  smtp_port: number;
  smtp_security: string;
  username: string;
  color: string;
  created_at: string;
  auth?: string;
}

export interface AccountInput {
  [key: string]: unknown;
}

export interface Folder {
  name: string;
  display: string;
  delimiter: string;
  role: string | null;
  unread: number;
  total: number;
}

export interface MessageRow {
  account_id: string;
  folder: string;
  uid: number;
  subject: string;
  from_name: string;
  from_email: string;
  date: string;
  seen: boolean;
  flagged: boolean;
  snippet: string;
  size: number;
  has_attachments: boolean;
  message_id: string;
  thread_id: string;
}

export interface AttachmentInfo {
  name: string;
  mime: string;
  size: number;
}

export interface FullMessage {
  uid: number;
  subject: string;
  from: string;
  to: string;
  cc: string;
  date: string;
  html: string;
  text: string | null;
  message_id: string;
  in_reply_to: string;
  receipt_to: string;
  reply_to?: string;
  attachments: AttachmentInfo[];
  overenie?: unknown;
  spam?: unknown;
}

export interface Appearance {
  theme?: string;
  density?: string;
  font_size?: number;
  skin?: string;
  threads?: boolean;
  swipe_right?: string;
  swipe_left?: string;
  [key: string]: unknown;
}

export interface Signature {
  id: string;
  name: string;
  source?: string;
  html: string;
  [key: string]: unknown;
}

export interface ZorveloNastavenie {
  url?: string;
  posta?: boolean;
  posta_ucty?: number[];
  [key: string]: unknown;
}

export interface Profile {
  appearance?: Appearance;
  signatures?: Signature[];
  zorvelo?: ZorveloNastavenie;
  snoozes?: unknown[];
  default_account?: string;
  updated_at?: string | null;
  [key: string]: unknown;
}

export interface ContactRow {
  id: string;
  source: string;
  name: string;
  email: string;
  phone: string;
  company: string;
  position: string;
  companies: string[];
}

export interface OutboxItem {
  id: number;
  [key: string]: unknown;
}

export interface SyncConfig {
  url: string;
  email: string;
  device: string;
  last_sync?: string;
  last_result?: string;
}

// The search filter of the local and the server search.
export interface AiFilter {
  slova?: string[];
  od?: string;
  od_datumu?: string;
  do_datumu?: string;
  neprecitane?: boolean;
  s_prilohou?: boolean;
  vysvetlenie?: string;
  [key: string]: unknown;
}

export type SearchAnswer = [MessageRow[], string];

export interface MessageRef {
  account_id: string;
  folder: string;
  uid: number;
}

// A companion mailbox as the companion server lists it.
export interface ZorveloSchranka {
  id: number;
  nazov?: string;
  email?: string;
  neprecitane?: number;
  [key: string]: unknown;
}

// A thread of a companion mailbox's list.
export interface ZorveloVlakno {
  id: number;
  predmet: string;
  datum: string | null;
  precitane: boolean;
  ucet_id: number | null;
  od_email: string;
  od_meno: string;
  komu: string;
  smer: string;
  pocet: number;
  prilohy: boolean;
  [key: string]: unknown;
}

export interface ZorveloPriloha {
  nazov: string;
  velkost: number;
  url: string;
}

// One message of a companion thread; `html` is already cleaned by the back end.
export interface ZorveloSprava {
  id: number;
  message_id: string;
  od_email: string;
  od_meno: string;
  komu: string;
  kopia: string;
  predmet: string;
  html: string;
  text: string;
  smer: string;
  datum: string | null;
  prilohy: ZorveloPriloha[];
}

export interface ZorveloVlaknoDetail {
  id: number;
  predmet: string;
  ucet_id: number | null;
  spravy: ZorveloSprava[];
  [key: string]: unknown;
}

// One entry of the companion's bell; `nova` marks what is new to this device.
export interface ZorveloNotifikacia {
  id?: number;
  nova?: boolean;
  zdroj?: string | null;
  cudzi?: boolean;
  partner_id?: number | null;
  typ?: string | null;
  nazov: string;
  text?: string | null;
  odkaz?: string | null;
  ikona?: string | null;
  cas?: string | null;
}

// A task or a ticket of the companion server, with its comments and related items.
export interface ZorveloPolozka {
  typ: string;
  id: number;
  nazov: string;
  popis?: string | null;
  stav?: string | null;
  priorita?: string | null;
  termin?: string | null;
  riesitel?: string | null;
  projekt?: string | null;
  firma?: string | null;
  osoba?: string | null;
  email?: string | null;
  vytvorene?: string | null;
  zmenene?: string | null;
  odkaz: string;
  spravy: Array<{ text: string; kto?: string | null; cas?: string | null; interna: boolean }>;
  suvisiace: Array<{ typ: string; id: number; nazov: string; stav?: string | null }>;
}

// The answer to adding a person to the companion's address book.
export interface NovyKontaktVysledok {
  id: number;
  existuje: boolean;
  meno: string;
  firma_id: number | null;
}

// The payloads of the scheduler's events.
export interface OutboxSendEvent {
  error: string;
  ok: boolean;
  subject: string;
}

export interface SnoozeReturnEvent {
  account: string;
  from: string;
  subject: string;
}
