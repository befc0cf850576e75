// What a link in a received mail really is: its kind, where it leads through redirect and
// click-tracking services, whether its visible text names another host, whether a user name
// stands before the host, and whether an internationalised host mixes scripts.
import { parseMailto } from './mailto';
import { punycodeDecode } from './punycode';

export type LinkKind = 'kotva' | 'neplatny' | 'zakazany' | 'mailto' | 'tel' | 'web';

export interface LinkParts {
  href: string;
  schema: string;
  host: string;
  zvysok: string;
}

export interface IdnInfo {
  unicode: string;
  podozrive: boolean;
  pisma: string[];
}

export interface LinkInfo extends LinkParts {
  druh: LinkKind;
  text: string;
  ciel?: LinkParts;
  sledovaci?: string;
  tvrdi?: string;
  meno?: string;
  idn?: IdnInfo;
}

export const ALLOWED_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

export const REDIRECT_PARAMS = new Set([
  'url', 'u', 'q', 'target', 'dest', 'destination', 'redirect', 'redirect_url', 'redirecturl', 'redir', 'link', 'goto',
  'out', 'to', 'r', 'l', 'href', 'rurl', 'ref_url', 'continue', 'next',
]);

// Hosts that rewrite or count clicks, our list: link rewriters of mail-security gateways (3),
// click trackers of mailing platforms (10), redirectors of social networks (5), shorteners (7).
export const TRACKING_DOMAINS = [
  'safelinks.protection.outlook.com', 'urldefense.com', 'linkprotect.cudasvc.com',
  'list-manage.com', 'sendgrid.net', 'mailgun.org', 'mandrillapp.com', 'hubspotlinks.com', 'mjt.lu',
  'sparkpostmail.com', 'rs6.net', 'createsend1.com', 'klclick.com',
  'l.facebook.com', 'lm.facebook.com', 'l.instagram.com', 't.co', 'lnkd.in',
  'bit.ly', 'tinyurl.com', 'ow.ly', 'goo.gl', 'buff.ly', 'is.gd', 'rebrand.ly',
];

const TRACKING_PREFIX =
  /^(click|clicks|link|links|email|em|e|t|tr|trk|track|tracking|go|r|redirect|url\d*|mail|news|newsletter|ablink|ct)$/;

export function isTrackingHost(host: string): boolean {
  const h = host.toLowerCase();
  if (TRACKING_DOMAINS.some((d) => h === d || h.endsWith(`.${d}`))) return true;
  return TRACKING_PREFIX.test(h.split('.')[0] ?? '');
}

export const FILE_EXTENSIONS = [
  'pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'odt', 'ods', 'txt', 'csv', 'rtf', 'jpg', 'jpeg', 'png', 'gif', 'webp',
  'heic', 'svg', 'zip', 'rar', '7z', 'html', 'htm', 'php', 'asp', 'aspx', 'mp3', 'mp4', 'mov', 'exe', 'dmg', 'apk', 'json',
  'xml', 'eml', 'ics', 'vcf', 'isdoc',
];

export function scriptOf(cp: number): string | null {
  if ((cp >= 0x41 && cp <= 0x5a) || (cp >= 0x61 && cp <= 0x7a) || (cp >= 0xc0 && cp <= 0x24f) || (cp >= 0x1e00 && cp <= 0x1eff))
    return 'latinka';
  if (cp >= 0x400 && cp <= 0x52f) return 'cyrilika';
  if (cp >= 0x370 && cp <= 0x3ff) return 'gréčtina';
  if (cp >= 0x530 && cp <= 0x58f) return 'arménčina';
  if (cp < 0x80) return null;
  return 'iné';
}

const LOOKALIKE_SCRIPTS = new Set(['cyrilika', 'gréčtina', 'arménčina']);

export function checkIdn(host: string): IdnInfo | null {
  const labels = host.toLowerCase().replace(/\.$/, '').split('.');
  if (!labels.some((l) => l.startsWith('xn--'))) return null;
  const tldIsIdn = (labels.at(-1) ?? '').startsWith('xn--');
  const pisma: string[] = [];
  let podozrive = false;
  const shown = labels.map((label) => {
    if (!label.startsWith('xn--')) return label;
    const decoded = punycodeDecode(label.slice(4));
    if (decoded === null) {
      podozrive = true;
      return label;
    }
    const scripts = new Set<string>();
    for (const ch of decoded) {
      const s = scriptOf(ch.codePointAt(0)!);
      if (s) scripts.add(s);
    }
    for (const s of scripts) if (!pisma.includes(s)) pisma.push(s);
    if (scripts.has('latinka') && scripts.size > 1) podozrive = true;
    if (!tldIsIdn && [...scripts].some((s) => LOOKALIKE_SCRIPTS.has(s))) podozrive = true;
    return decoded;
  });
  return { unicode: shown.join('.'), podozrive, pisma };
}

const HOST_SHAPE =
  /^(?:www\.)?(?:[A-Za-z0-9\-\u00a1-\uffff]+\.)+[A-Za-z\u00a1-\uffff]{2,}(?::\d+)?(?:[/?#].*)?$/;

const normaliseHost = (h: string) => h.toLowerCase().replace(/^www\./, '').replace(/\.$/, '');

export function claimedHost(text: string, target: URL): string | null {
  const t = text.trim().replace(/[)\].,;:!?"'»“]+$/, '');
  if (!t || /\s/.test(t) || t.length > 2048) return null;
  let candidate: string;
  let added = false;
  if (/^https?:\/\//i.test(t)) candidate = t;
  else if (HOST_SHAPE.test(t)) {
    candidate = `https://${t}`;
    added = true;
  } else return null;
  let host: string;
  try {
    host = new URL(candidate).hostname;
  } catch {
    return null;
  }
  if (added && !t.toLowerCase().startsWith('www.') && FILE_EXTENSIONS.some((ext) => host.toLowerCase().endsWith(`.${ext}`)))
    return null;
  const claimed = normaliseHost(host);
  const real = normaliseHost(target.hostname);
  if (claimed === real || real.endsWith(`.${claimed}`)) return null;
  return host;
}

// A text that may carry a target address: percent-decoded while it starts that way (at most
// three times), then its longest http(s) beginning.
export function redirectCandidate(text: string): URL | null {
  let t = text.trim();
  for (let i = 0; i < 3 && /^https?%3a/i.test(t); i++) {
    try {
      t = decodeURIComponent(t);
    } catch {
      break;
    }
  }
  const m = /^https?:\/\/[^\s"'<>]+/i.exec(t);
  if (!m) return null;
  try {
    return new URL(m[0]);
  } catch {
    return null;
  }
}

const BASE64_URL = /aHR0c[A-Za-z0-9_\-+/]{6,}={0,2}/;

function fromBase64(run: string): string | null {
  try {
    return atob(run.replace(/-/g, '+').replace(/_/g, '/'));
  } catch {
    return null;
  }
}

// The innermost target a redirect or tracking link carries, at most four steps from the link.
export function unwrapRedirect(url: URL, depth: number): URL | null {
  if (depth > 3) return null;
  for (const [name, value] of url.searchParams) {
    if (!REDIRECT_PARAMS.has(name.toLowerCase())) continue;
    const c = redirectCandidate(value);
    if (c && c.href !== url.href) return unwrapRedirect(c, depth + 1) ?? c;
  }
  const pieces = [...url.pathname.split('/'), ...[...url.searchParams].map(([, v]) => v), url.hash.replace(/^#/, '')];
  for (const piece of pieces) {
    const m = BASE64_URL.exec(piece);
    if (!m) continue;
    const decoded = fromBase64(m[0]);
    const c = decoded === null ? null : redirectCandidate(decoded);
    if (c) return unwrapRedirect(c, depth + 1) ?? c;
  }
  return null;
}

export function visibleText(el: Element): string {
  const text = (el.textContent ?? '').replace(/\s+/g, ' ').trim();
  if (text) return text;
  return (el.querySelector('img[alt]')?.getAttribute('alt') ?? '').trim();
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

const partsOf = (u: URL): LinkParts => ({ href: u.href, schema: `${u.protocol}//`, host: u.host, zvysok: u.pathname + u.search + u.hash });

export function analyzeLink(el: Element): LinkInfo {
  const href = (el.getAttribute('href') ?? '').trim();
  const text = visibleText(el);
  const plain = (druh: LinkKind, schema = ''): LinkInfo => ({ href, schema, host: '', zvysok: href, druh, text });
  if (href.startsWith('#')) return plain('kotva');
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return plain('neplatny');
  }
  if (!ALLOWED_SCHEMES.includes(url.protocol)) return plain('zakazany', url.protocol);
  if (url.protocol === 'mailto:') return { href: url.href, schema: 'mailto:', host: parseMailto(href).to, zvysok: '', druh: 'mailto', text };
  if (url.protocol === 'tel:') return { href: url.href, schema: 'tel:', host: decode(url.pathname), zvysok: '', druh: 'tel', text };
  const target = unwrapRedirect(url, 0);
  const info: LinkInfo = { ...partsOf(url), druh: 'web', text };
  if (target) info.ciel = partsOf(target);
  else if (isTrackingHost(url.hostname)) info.sledovaci = url.hostname;
  const tvrdi = claimedHost(text, target ?? url);
  if (tvrdi) info.tvrdi = tvrdi;
  if (url.username) info.meno = decode(url.username);
  const idn = checkIdn((target ?? url).hostname) ?? (target ? checkIdn(url.hostname) : null);
  if (idn) info.idn = idn;
  return info;
}
