// Reading a mailto: link: its recipients, subject and body, cleaned and cut to their limits.

export interface ParsedMailto {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
}

const ADDRESS_LIMIT = 4000;
const SUBJECT_LIMIT = 1000;
const BODY_LIMIT = 100_000;

function decodes(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

// Percent-encoded UTF-8 decoded where it decodes; the rest stays as written.
export function lenientPercentDecode(text: string): string {
  const whole = decodes(text);
  if (whole !== null) return whole;
  return text.replace(/(?:%[0-9a-fA-F]{2})+/g, (run) => {
    const all = decodes(run);
    if (all !== null) return all;
    let out = '';
    let rest = run;
    while (rest.length > 0) {
      let taken = false;
      for (let len = rest.length; len >= 3; len -= 3) {
        const d = decodes(rest.slice(0, len));
        if (d !== null) {
          out += d;
          rest = rest.slice(len);
          taken = true;
          break;
        }
      }
      if (!taken) {
        out += rest.slice(0, 3);
        rest = rest.slice(3);
      }
    }
    return out;
  });
}

export function cleanHeaderValue(text: string): string {
  return text
    .replace(/\r\n|\r|\n/g, ' ')
    .replace(/[\u0000-\u0008\u000a-\u001f\u007f-\u009f\u2028\u2029]/g, '')
    .replace(/\t/g, ' ');
}

export function joinMailtoAddresses(values: string[]): string {
  const taken: string[] = [];
  const seen = new Set<string>();
  for (const v of values)
    for (const piece of cleanHeaderValue(v).split(',')) {
      const a = piece.trim();
      if (!a || seen.has(a.toLowerCase())) continue;
      seen.add(a.toLowerCase());
      taken.push(a);
    }
  return taken.join(', ').slice(0, ADDRESS_LIMIT);
}

export function parseMailto(url: string | null | undefined): ParsedMailto {
  let text = (url ?? '').trim().replace(/^mailto:/i, '');
  const hash = text.indexOf('#');
  if (hash >= 0) text = text.slice(0, hash);
  const q = text.indexOf('?');
  const path = q >= 0 ? text.slice(0, q) : text;
  const query = q >= 0 ? text.slice(q + 1) : '';
  const lists: Record<'to' | 'cc' | 'bcc', string[]> = { to: [lenientPercentDecode(path)], cc: [], bcc: [] };
  let subject = '';
  let body = '';
  for (const piece of query.split('&')) {
    const eq = piece.indexOf('=');
    if (eq <= 0) continue;
    const name = lenientPercentDecode(piece.slice(0, eq)).trim().toLowerCase();
    const value = lenientPercentDecode(piece.slice(eq + 1));
    if (name === 'to' || name === 'cc' || name === 'bcc') lists[name].push(value);
    else if (name === 'subject' && !subject) subject = value;
    else if (name === 'body' && !body) body = value;
  }
  return {
    to: joinMailtoAddresses(lists.to),
    cc: joinMailtoAddresses(lists.cc),
    bcc: joinMailtoAddresses(lists.bcc),
    subject: cleanHeaderValue(subject).trim().slice(0, SUBJECT_LIMIT),
    body: body.replace(/\r\n|\r/g, '\n').replace(/\u0000/g, '').slice(0, BODY_LIMIT),
  };
}

const escapeHtml = (t: string) =>
  t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

// A link's body as paragraphs: an empty line parts them, a single line break stays a break.
export function mailtoBodyHtml(body: string): string {
  const text = body.replace(/\r\n|\r/g, '\n').trim();
  if (!text) return '';
  return text
    .split(/\n{2,}/)
    .map((part) => `<p>${escapeHtml(part).replace(/\n/g, '<br>')}</p>`)
    .join('');
}
