// Address texts as the To, Cc and Bcc fields hold them: a bare address, or a display name
// followed by the address in angle brackets (a name with special characters in double quotes).

// The text between the first "<" and the next ">", else the whole text; no "mailto:" prefix.
export function addressOf(text: string): string {
  const open = text.indexOf('<');
  const close = open >= 0 ? text.indexOf('>', open + 1) : -1;
  const inner = open >= 0 && close > open ? text.slice(open + 1, close) : text;
  return inner.trim().replace(/^mailto:/i, '');
}

export function displayNameOf(text: string): string {
  const open = text.indexOf('<');
  if (open <= 0) return '';
  let name = text.slice(0, open).trim();
  if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1);
  return name.replace(/\\"/g, '"').trim();
}

const FORBIDDEN_IN_PART = /[\s@<>(),;:"]/;

export function isValidAddress(address: string): boolean {
  const at = address.indexOf('@');
  if (at <= 0) return false;
  const local = address.slice(0, at);
  const domain = address.slice(at + 1);
  if (!domain || FORBIDDEN_IN_PART.test(local) || FORBIDDEN_IN_PART.test(domain)) return false;
  return /.\../.test(domain);
}

const NEEDS_QUOTES = /[",;:<>@()[\]\\.]/;

export function formatAddress(name: string, address: string): string {
  const n = name.trim();
  if (!n || n.toLowerCase() === address.toLowerCase()) return address;
  if (NEEDS_QUOTES.test(n)) return `"${n.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}" <${address}>`;
  return `${n} <${address}>`;
}

export function normalizeAddress(text: string): string {
  return text.includes('<') ? formatAddress(displayNameOf(text), addressOf(text)) : addressOf(text);
}

// Splits at commas, semicolons and line feeds outside quotes and angle brackets; a name typed
// without quotes before its address ("Novák, Ján <jan@…>") is joined back to that address.
export function splitAddresses(text: string): string[] {
  const parts: string[] = [];
  let current = '';
  let quoted = false;
  let depth = 0;
  for (const ch of text) {
    if (ch === '"') quoted = !quoted;
    else if (!quoted && ch === '<') depth++;
    else if (!quoted && ch === '>') depth = Math.max(0, depth - 1);
    if (!quoted && depth === 0 && (ch === ',' || ch === ';' || ch === '\n')) {
      parts.push(current);
      current = '';
    } else current += ch;
  }
  parts.push(current);

  const out: string[] = [];
  let waitingName = '';
  for (const raw of parts) {
    const part = raw.trim();
    if (!part) continue;
    if (!part.includes('@')) {
      waitingName = waitingName ? `${waitingName}, ${part}` : part;
    } else if (waitingName) {
      const name = `${waitingName}, ${displayNameOf(part)}`.replace(/[,\s]+$/, '');
      out.push(formatAddress(name, addressOf(part)));
      waitingName = '';
    } else out.push(part);
  }
  if (waitingName) out.push(waitingName);
  return out;
}
