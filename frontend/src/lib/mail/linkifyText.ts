// Plain-text mail: web and e-mail addresses become links; everything else is escaped text.

const FIND = /\b(?:https?:\/\/[^\s<>"']+|www\.[^\s<>"']+\.[^\s<>"']+|[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})/gi;
const TRAILING = new Set(['.', ',', ';', ':', '!', '?', "'", '"', '»', '“', ')', ']']);

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

const count = (s: string, ch: string) => s.split(ch).length - 1;

// Punctuation after an address stays outside the link; a ")" stays when it closes a "(".
function trimMatch(m: string): string {
  let t = m;
  while (t.length > 0 && TRAILING.has(t.at(-1)!)) {
    if (t.endsWith(')') && count(t, '(') >= count(t, ')')) break;
    t = t.slice(0, -1);
  }
  return t;
}

function targetOf(m: string): string {
  if (m.includes('@') && !/^https?:/i.test(m) && !m.startsWith('www.')) return `mailto:${m}`;
  if (/^www\./i.test(m)) return `https://${m}`;
  return m;
}

export function linkifyText(text: string): string {
  let out = '';
  let at = 0;
  FIND.lastIndex = 0;
  for (let m = FIND.exec(text); m; m = FIND.exec(text)) {
    const found = trimMatch(m[0]);
    if (!found) continue;
    out += escapeHtml(text.slice(at, m.index));
    out += `<a href="${escapeHtml(targetOf(found))}">${escapeHtml(found)}</a>`;
    at = m.index + found.length;
    FIND.lastIndex = at;
  }
  return out + escapeHtml(text.slice(at));
}
