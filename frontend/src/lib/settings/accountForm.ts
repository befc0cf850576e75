// The account dialog's form: its defaults, the rules for testing and saving, the login name
// that follows the address, and the Microsoft warning.
import type { Account, AccountInput } from '../api/types';

// An account as the dialog edits it: the stored fields but the id and the creation time, and the
// password typed beside them.
export interface AccountForm extends AccountInput, Omit<Account, 'id' | 'created_at'> {
  password: string;
}

export const PALETTE = ['#C4362C', '#1F3A6B', '#0E7C6B', '#B4741A', '#7C3AED', '#DB2777'] as const;

export function newForm(): AccountForm {
  return {
    name: '',
    email: '',
    imap_host: '',
    imap_port: 993,
    imap_security: 'tls',
    smtp_host: '',
    smtp_port: 465,
    smtp_security: 'tls',
    username: '',
    password: '',
    color: PALETTE[0],
  };
}

// The stored password is never shown: editing starts with an empty one (empty = keep it).
export function formFor(a: Account): AccountForm {
  return {
    name: a.name,
    email: a.email,
    imap_host: a.imap_host,
    imap_port: a.imap_port,
    imap_security: a.imap_security,
    smtp_host: a.smtp_host,
    smtp_port: a.smtp_port,
    smtp_security: a.smtp_security,
    username: a.username,
    password: '',
    color: a.color,
    auth: a.auth || 'heslo',
  };
}

export const isGoogle = (f: AccountForm): boolean => f.auth === 'google';

export const isMicrosoftAddress = (email: string): boolean => /@(?:outlook|hotmail|live|msn)\.[\p{L}.]*$/iu.test(email.trim());

export function testInput(f: AccountForm): AccountForm {
  return { ...f, username: f.username || f.email };
}

export function saveInput(f: AccountForm): AccountForm {
  return { ...f, username: f.username || f.email, name: f.name || f.email };
}

export const canTest = (f: AccountForm, busy: boolean): boolean => !busy && f.email !== '' && (f.password !== '' || isGoogle(f));

export const canSave = (f: AccountForm, busy: boolean, editing: boolean): boolean =>
  !busy && f.email !== '' && (editing || f.password !== '' || isGoogle(f));

// While adding: the login name follows the address unless the user typed one of their own.
export function followAddress(f: AccountForm, before: string): void {
  if (!f.email.includes('@')) return;
  if (f.username === '' || f.username === before) f.username = f.email;
}

export interface ServerFields {
  imap_host: string;
  imap_port: number;
  imap_security: string;
  smtp_host: string;
  smtp_port: number;
  smtp_security: string;
}

export const SERVER_KEYS = ['imap_host', 'imap_port', 'imap_security', 'smtp_host', 'smtp_port', 'smtp_security'] as const;

export function applyGuess(f: AccountForm, guess: unknown): void {
  if (!guess || typeof guess !== 'object') return;
  const g = guess as Partial<ServerFields>;
  for (const k of SERVER_KEYS) if (g[k] !== undefined) (f as Record<string, unknown>)[k] = g[k];
}
