// The test peers' Dovecot for the browser tests: a user's mailboxes wiped, messages stored with
// doveadm, and what a folder holds read back, so a test can check what the window did on the
// server. Coordinates come from tests/peers/start (scripts/test exports them).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function peersReady() {
  return !!(process.env.IMAP_PORT_TLS && process.env.PEERS_DIR && process.env.PEERS_SEED);
}

export class Dovecot {
  constructor(user = process.env.MAIL_USER2 ?? 'test2') {
    this.user = user;
    this.conf = join(process.env.PEERS_DIR, 'dovecot', 'dovecot.conf');
    this.tmp = mkdtempSync(join(tmpdir(), 'pelinar-seed-'));
    this.n = 0;
  }

  doveadm(...args) {
    return execFileSync('doveadm', ['-c', this.conf, ...args], { encoding: 'utf8' });
  }

  // Every message of every folder gone; folders other than the special ones deleted.
  wipe() {
    this.doveadm('expunge', '-u', this.user, 'mailbox', '*', 'all');
    for (const name of this.doveadm('mailbox', 'list', '-u', this.user).split('\n').map((x) => x.trim()).filter(Boolean))
      if (!['INBOX', 'Sent', 'Drafts', 'Trash', 'Junk'].includes(name)) this.doveadm('mailbox', 'delete', '-u', this.user, name);
  }

  seed(eml, folder = 'INBOX') {
    const file = join(this.tmp, `m${++this.n}.eml`);
    writeFileSync(file, eml.replace(/\r?\n/g, '\r\n'));
    execFileSync(process.env.PEERS_SEED, [this.user, file, folder]);
  }

  // The subjects in a folder, sorted.
  subjects(folder) {
    const out = this.doveadm('fetch', '-u', this.user, 'hdr.subject', 'mailbox', folder, 'all');
    return out
      .split('\n')
      .filter((l) => l.startsWith('hdr.subject:'))
      .map((l) => l.slice('hdr.subject:'.length).trim().replace(/^Subject:\s*/i, ''))
      .sort();
  }

  account() {
    return {
      name: 'Testovací účet',
      email: process.env.MAIL_ADDRESS2 ?? 'test2@example.test',
      imap_host: '127.0.0.1',
      imap_port: Number(process.env.IMAP_PORT_TLS),
      imap_security: 'tls',
      smtp_host: '127.0.0.1',
      smtp_port: Number(process.env.SMTP_PORT_TLS ?? 1),
      smtp_security: 'tls',
      username: this.user,
      password: process.env.MAIL_PASSWORD2,
      color: '#2d5a8e',
    };
  }

  stop() {
    rmSync(this.tmp, { recursive: true, force: true });
  }
}

// A message as Dovecot stores it: headers, a blank line, the body.
export function mail({ subject, from = 'Jana Kováčová <jana@firma.test>', to = 'test2@example.test', date, id, refs, body = 'Dobrý deň,\nposielam správu.', attachment }) {
  const head = [`From: ${from}`, `To: ${to}`, `Subject: ${subject}`, `Date: ${date}`, `Message-ID: <${id}>`];
  if (refs) head.push(`In-Reply-To: <${refs.at(-1)}>`, `References: ${refs.map((r) => `<${r}>`).join(' ')}`);
  head.push('MIME-Version: 1.0');
  if (!attachment) return `${head.join('\n')}\nContent-Type: text/plain; charset=utf-8\n\n${body}\n`;
  return (
    `${head.join('\n')}\nContent-Type: multipart/mixed; boundary=hranica\n\n--hranica\nContent-Type: text/plain; charset=utf-8\n\n${body}\n` +
    `--hranica\nContent-Type: application/pdf\nContent-Disposition: attachment; filename="${attachment.name}"\nContent-Transfer-Encoding: base64\n\n` +
    `${Buffer.from(attachment.content).toString('base64')}\n--hranica--\n`
  );
}
