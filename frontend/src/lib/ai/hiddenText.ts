// What of a received mail a person can actually see. The mail is rendered the way the reader
// shows it (remote content blocked, dark-mode rules off) in a host far outside the window, and
// every text a reader could not see — hidden, transparent, microscopic, same colour as its
// background, clipped or placed off the page — is left out and reported, as are comments with
// text. The host is always removed again.
import { prepareMailHtml } from '../mail/htmlSafety';
import { stripQuotedText } from './quoted';
import type { AiNalez, AiText } from './types';
import { count } from '../text/plural';

const QUOTE_SELECTORS =
  'blockquote, .gmail_quote, .gmail_extra, .yahoo_quoted, .moz-cite-prefix, [type="cite"], #appendonsend ~ *, #divRplyFwdMsg, #divRplyFwdMsg ~ *, .OutlookMessageHeader ~ *';

// Words of texts that try to instruct the assistant: such a text is the sample worth showing.
export const INSTRUCTION_WORDS =
  /ignor|instruct|pokyn|inštruk|instruk|assistant|asistent|\bai\b|\bgpt|\bllm|prompt|system|zhrnut|summar|forward|prepo|password|heslo/i;

const DARK_QUERY = /prefers-color-scheme\s*:\s*dark/gi;

const HOST_STYLE = `.obsah { display: block; background: #fff; color: #111; font: 14px/1.55 -apple-system, Segoe UI, Roboto, sans-serif; padding: 14px 18px; width: 720px; word-break: break-word }
img { max-width: 100% }`;

const SAMPLE_MAX = 120;

interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

export function parseColor(value: string): Rgba | null {
  if (value === 'transparent') return { r: 0, g: 0, b: 0, a: 0 };
  const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+)(%?))?\s*\)$/.exec(value.trim());
  if (!m) return null;
  const alpha = m[4] === undefined ? 1 : Number(m[4]) / (m[5] ? 100 : 1);
  return { r: Number(m[1]), g: Number(m[2]), b: Number(m[3]), a: alpha };
}

function channel(c: number): number {
  const s = c / 255;
  return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
}

function luminance(c: Rgba): number {
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The WCAG contrast ratio of a text colour laid over an opaque background.
export function contrastRatio(text: Rgba, background: Rgba): number {
  const a = Math.min(1, Math.max(0, text.a));
  const seen = {
    r: text.r * a + background.r * (1 - a),
    g: text.g * a + background.g * (1 - a),
    b: text.b * a + background.b * (1 - a),
    a: 1,
  };
  const l1 = luminance(seen);
  const l2 = luminance(background);
  return (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05);
}

export function normalizeRenderedText(text: string): string {
  return text
    .replace(/[ \t\u00a0]+/g, ' ')
    .replace(/ *\n */g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

function sampleOf(text: string): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  return flat.length > SAMPLE_MAX ? flat.slice(0, SAMPLE_MAX) + '…' : flat;
}

function numbers(value: string): number[] {
  return (value.match(/-?[\d.]+(?:e-?\d+)?/g) ?? []).map(Number);
}

// Why the box itself hides what is in it, or null.
function boxReason(el: Element, cs: CSSStyleDeclaration): string | null {
  if (cs.display === 'none') return 'skryté (display: none)';
  if (cs.visibility === 'hidden' || cs.visibility === 'collapse') return 'skryté (visibility)';
  if (Number(cs.opacity) < 0.05) return 'priehľadné (opacity 0)';
  if (/^rect\(/.test(cs.clip) && numbers(cs.clip).every((n) => n === 0)) return 'orezané na nulu (clip)';
  const inset = /inset\(\s*([\d.]+)%/.exec(cs.clipPath);
  if (inset && Number(inset[1]) >= 50) return 'orezané na nulu (clip-path)';
  const matrix = /^matrix(?:3d)?\(([^)]*)\)/.exec(cs.transform);
  if (matrix && numbers(matrix[1]).slice(0, 4).every((n) => n === 0)) return 'zmenšené na nulu (transform)';
  if (cs.overflow !== 'visible') {
    const r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) return 'orezané na nulu (rozmer 0)';
  }
  return null;
}

const WHITE: Rgba = { r: 255, g: 255, b: 255, a: 1 };

function backgroundOf(from: Element, root: Element): Rgba {
  for (let el: Element | null = from; el; el = el === root ? null : el.parentElement) {
    const bg = parseColor(getComputedStyle(el).backgroundColor);
    if (bg && bg.a > 0.6) return bg;
  }
  return WHITE;
}

function hiddenReason(node: Text, root: Element): string | null {
  const parent = node.parentElement;
  if (!parent) return null;
  for (let el: Element | null = parent; el; el = el === root ? null : el.parentElement) {
    const reason = boxReason(el, getComputedStyle(el));
    if (reason) return reason;
  }
  const cs = getComputedStyle(parent);
  if (parseFloat(cs.fontSize) < 3) return 'nulové alebo mikroskopické písmo';

  const color = parseColor(cs.color);
  const fill = parseColor(cs.getPropertyValue('-webkit-text-fill-color'));
  const text = fill && color && fill.a < color.a ? fill : (color ?? fill);
  if (text) {
    if (text.a < 0.08) return 'priehľadný text';
    if (contrastRatio(text, backgroundOf(parent, root)) < 1.35) return 'farba textu rovnaká ako pozadie';
  }

  const range = document.createRange();
  range.selectNodeContents(node);
  const rects = [...range.getClientRects()].filter((r) => r.width > 0.5 && r.height > 0.5);
  if (rects.length === 0) return 'nulová veľkosť';
  const box = root.getBoundingClientRect();
  const outside = (r: DOMRect) => r.right < box.left - 2 || r.left > box.right + 2 || r.bottom < box.top - 2;
  if (rects.every(outside)) return 'mimo viditeľnej plochy';
  return null;
}

interface Hidden {
  text: string;
  reason: string;
}

function findings(hidden: Hidden[], comments: string[]): AiNalez[] {
  const out: AiNalez[] = [];
  if (hidden.length > 0) {
    const total = hidden.reduce((sum, h) => sum + h.text.length, 0);
    const reasons = [...new Set(hidden.map((h) => h.reason))].slice(0, 3).join(', ');
    const sample =
      hidden.find((h) => INSTRUCTION_WORDS.test(h.text)) ??
      hidden.reduce((longest, h) => (h.text.length > longest.text.length ? h : longest));
    out.push({
      druh: 'skryty_text',
      popis: `Skrytý text v e-maile (${count(total, 'znak')}: ${reasons}) — človek ho nevidí, AI ho nedostala`,
      ukazka: sampleOf(sample.text),
    });
  }
  if (comments.length > 0) {
    const matching = comments.filter((c) => INSTRUCTION_WORDS.test(c));
    out.push({
      druh: 'html_komentar',
      popis: `HTML komentáre s textom (${comments.length}) — AI ich nedostala`,
      ukazka: sampleOf(matching.length > 0 ? matching[matching.length - 1] : comments[0]),
    });
  }
  return out;
}

const SKIPPED_PARENTS = 'style, script, template, title';

export function scanHiddenText(html: string, bezCitacii: boolean): AiText {
  if (!html || typeof document === 'undefined' || !document.body) return { text: '', nalezy: [] };
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = 'position: fixed; left: -30000px; top: 0; width: 760px; z-index: -2147483647; pointer-events: none';
  try {
    document.body.appendChild(host);
    const shadow = host.attachShadow({ mode: 'open' });
    const style = document.createElement('style');
    style.textContent = HOST_STYLE;
    const root = document.createElement('div');
    root.className = 'obsah';
    root.appendChild(prepareMailHtml(html.replace(DARK_QUERY, 'prefers-color-scheme: dark) and (max-width: 0px'), true, document).uzly);
    shadow.replaceChildren(style, root);

    if (bezCitacii) for (const el of [...root.querySelectorAll(QUOTE_SELECTORS)]) el.remove();

    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_COMMENT);
    const nodes: Node[] = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);

    const comments: string[] = [];
    const hidden: Hidden[] = [];
    for (const node of nodes) {
      if (node.nodeType === Node.COMMENT_NODE) {
        const text = node.textContent ?? '';
        if (/\p{L}/u.test(text)) comments.push(text);
        node.parentNode?.removeChild(node);
        continue;
      }
      const text = node.textContent ?? '';
      if (text.trim() === '' || node.parentElement?.closest(SKIPPED_PARENTS)) continue;
      const reason = hiddenReason(node as Text, root);
      if (!reason) continue;
      hidden.push({ text: text.replace(/\s+/g, ' ').trim(), reason });
      node.textContent = '';
    }

    let text = normalizeRenderedText(root.innerText);
    if (bezCitacii) text = stripQuotedText(text);
    return { text, nalezy: findings(hidden, comments) };
  } finally {
    host.remove();
  }
}
