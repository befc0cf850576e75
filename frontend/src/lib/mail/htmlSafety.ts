// Makes received mail HTML safe to look at: nothing is fetched from the network until the user
// allows it (every blocked thing is counted), and the mail's style sheets cannot style
// anything outside the mail. Pure functions on HTML and CSS text; the parsing happens in a
// detached document, where nothing runs or loads.
//
// Beyond images, sources and backgrounds, while blocking this also keeps `picture`/`source`
// srcset, `input type=image`, SVG `image` and `feImage`, and any `link` or `meta` from
// fetching (each counted once), and removes every script and event handler that might have
// slipped through, so nothing can run inside the display.

// Relative addresses in mail resolve against this address for the remote test only; its host
// lies under the reserved ".invalid" domain and never resolves.
export const mailBaseUrl = 'https://posta.pelinar.invalid/';
const MAIL_ORIGIN = new URL(mailBaseUrl).origin;

const LOCAL_SCHEMES = ['data:', 'cid:', 'x-blocked:', 'about:', 'blob:'];

export interface Counter {
  n: number;
}

export function isRemoteUrl(text: string | null | undefined): boolean {
  const t = (text ?? '').trim();
  if (!t) return false;
  const lower = t.toLowerCase();
  if (LOCAL_SCHEMES.some((s) => lower.startsWith(s))) return false;
  let url: URL;
  try {
    url = new URL(t, mailBaseUrl);
  } catch {
    return false;
  }
  return (url.protocol === 'http:' || url.protocol === 'https:') && url.origin !== MAIL_ORIGIN;
}

const URL_FN = /url\(\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^)]*?)\s*\)/gi;
const QUOTED = /"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g;
const unescapeCss = (s: string) => s.replace(/\\(.)/g, '$1');
const unquote = (s: string) => (/^["']/.test(s) ? s.slice(1, -1) : s);

export function hasRemoteCssUrl(value: string | null | undefined): boolean {
  const v = value ?? '';
  if (!v) return false;
  for (const m of v.matchAll(URL_FN)) if (isRemoteUrl(unescapeCss(unquote(m[1].trim())))) return true;
  if (/image-set\s*\(/i.test(v)) for (const m of v.matchAll(QUOTED)) if (isRemoteUrl(unescapeCss(unquote(m[0])))) return true;
  return false;
}

// Removes the declarations whose values fetch something remote; answers how many went.
export function dropRemoteDeclarations(style: CSSStyleDeclaration, block: boolean): number {
  if (!block) return 0;
  let removed = 0;
  for (let i = style.length - 1; i >= 0; i--) {
    const name = style.item(i);
    if (hasRemoteCssUrl(style.getPropertyValue(name))) {
      style.removeProperty(name);
      removed++;
    }
  }
  return removed;
}

const HOST_SELECTOR = /:host|::slotted|::part/i;

// CSSOM type numbers, so this runs where the CSSRule constants are missing.
const IMPORT_RULE = 3;
const FONT_FACE_RULE = 5;

function selectorOf(rule: CSSRule): string {
  return (rule as CSSStyleRule).selectorText ?? '';
}

export function rewriteCssRules(rules: ArrayLike<CSSRule>, block: boolean, counter: Counter): string {
  const out: string[] = [];
  for (const rule of Array.from(rules)) {
    if (HOST_SELECTOR.test(selectorOf(rule))) continue;
    if (rule.type === IMPORT_RULE) continue;
    const style = (rule as CSSStyleRule).style as CSSStyleDeclaration | undefined;
    if (rule.type === FONT_FACE_RULE) {
      if (style && hasRemoteCssUrl(style.getPropertyValue('src'))) continue;
      out.push(rule.cssText);
      continue;
    }
    if (style) counter.n += dropRemoteDeclarations(style, block);
    const nested = (rule as CSSGroupingRule).cssRules;
    if (nested && nested.length !== undefined && !(rule.type === 1 && nested.length === 0)) {
      const prelude = rule.cssText.slice(0, rule.cssText.indexOf('{')).trim();
      const own = style && style.length > 0 ? style.cssText : '';
      out.push(`${prelude} {${own}${rewriteCssRules(nested, block, counter)}}`);
    } else {
      out.push(rule.cssText);
    }
  }
  return out.join('\n');
}

const IMPORT_STATEMENT = /@import[^;]*(;|$)/gi;

function constructSheet(text: string): CSSStyleSheet | null {
  try {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    return sheet;
  } catch {
    return null;
  }
}

export function cleanStyleSheet(text: string, block: boolean, counter: Counter): string {
  const withoutImports = text.replace(IMPORT_STATEMENT, '');
  const sheet = constructSheet(withoutImports);
  if (sheet) return rewriteCssRules(sheet.cssRules, block, counter);
  const risky =
    HOST_SELECTOR.test(withoutImports) || withoutImports.includes('\\') || (block && /(url|image-set)\s*\(/i.test(withoutImports));
  if (risky) {
    counter.n += 1;
    return '';
  }
  return withoutImports;
}

export interface PreparedMail {
  uzly: DocumentFragment;
  blokovane: number;
}

// Elements and attributes that fetch or run; the back end's display policy already removes
// them, so these are the second line.
const NEVER = 'script, iframe, frame, frameset, object, embed, applet, base, noscript, template';
const FETCHING_LINKS = 'link, meta';
const SVG_IMAGES = 'image, feImage';

function blockExtraSources(doc: Document, counter: Counter): void {
  for (const el of Array.from(doc.querySelectorAll('picture source, source[srcset], video source, audio source'))) {
    if (el.hasAttribute('srcset') || isRemoteUrl(el.getAttribute('src'))) {
      el.removeAttribute('srcset');
      el.removeAttribute('src');
      counter.n++;
    }
  }
  for (const el of Array.from(doc.querySelectorAll('input'))) {
    if ((el.getAttribute('type') ?? '').trim().toLowerCase() === 'image' && isRemoteUrl(el.getAttribute('src'))) {
      el.removeAttribute('src');
      counter.n++;
    }
  }
  for (const el of Array.from(doc.querySelectorAll(SVG_IMAGES))) {
    const href = el.getAttribute('href') ?? el.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
    if (isRemoteUrl(href)) {
      el.removeAttribute('href');
      el.removeAttributeNS('http://www.w3.org/1999/xlink', 'href');
      counter.n++;
    }
  }
}

// `link` and `meta` never stay (a style sheet link is an import by another name, a refresh a
// navigation); one that points at the network counts while blocking.
function dropLinksAndMeta(doc: Document, block: boolean, counter: Counter): void {
  for (const el of Array.from(doc.querySelectorAll(FETCHING_LINKS))) {
    const target = el.getAttribute('href') ?? (el.getAttribute('content') ?? '').replace(/^[^=]*url\s*=\s*/i, '');
    if (block && isRemoteUrl(target)) counter.n++;
    el.remove();
  }
}

function removeActiveContent(doc: Document): void {
  for (const el of Array.from(doc.querySelectorAll(NEVER))) el.remove();
  for (const el of Array.from(doc.querySelectorAll('*'))) {
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      const value = attr.value.trim().toLowerCase();
      if (name.startsWith('on') || ((name === 'href' || name.endsWith(':href') || name === 'src' || name === 'action' || name === 'formaction') && value.startsWith('javascript:')))
        el.removeAttribute(attr.name);
    }
  }
}

export function prepareMailHtml(html: string, block: boolean, target: Document): PreparedMail {
  const doc = new DOMParser().parseFromString(`<!doctype html><html><head></head><body>${html}</body></html>`, 'text/html');
  const counter: Counter = { n: 0 };
  removeActiveContent(doc);
  dropLinksAndMeta(doc, block, counter);
  for (const style of Array.from(doc.querySelectorAll('style'))) style.textContent = cleanStyleSheet(style.textContent ?? '', block, counter);
  for (const el of Array.from(doc.querySelectorAll<HTMLElement>('[style]'))) {
    const removed = dropRemoteDeclarations(el.style, block);
    counter.n += removed;
    if (removed > 0 && el.style.length === 0) el.removeAttribute('style');
  }
  for (const img of Array.from(doc.querySelectorAll('img'))) {
    const src = (img.getAttribute('src') ?? '').trim();
    if (src.startsWith('//')) img.setAttribute('src', `https:${src}`);
  }
  if (block) {
    for (const img of Array.from(doc.querySelectorAll('img'))) {
      if (isRemoteUrl(img.getAttribute('src'))) {
        img.setAttribute('data-pelinar-blok', '');
        img.removeAttribute('src');
        counter.n++;
      }
      if (img.hasAttribute('srcset')) {
        img.removeAttribute('srcset');
        counter.n++;
      }
    }
    for (const el of Array.from(doc.querySelectorAll('[background], [poster]'))) {
      el.removeAttribute('background');
      el.removeAttribute('poster');
      counter.n++;
    }
    blockExtraSources(doc, counter);
  }
  const uzly = target.createDocumentFragment();
  for (const n of Array.from(doc.head.childNodes)) uzly.appendChild(target.importNode(n, true));
  for (const n of Array.from(doc.body.childNodes)) uzly.appendChild(target.importNode(n, true));
  return { uzly, blokovane: counter.n };
}

const INSECURE_IMAGE = /(\s(?:src|background)=["'])http:\/\//gi;

export function blockInsecureImages(html: string): string {
  return html.replace(INSECURE_IMAGE, '$1x-blocked://');
}

export function insecureImageCount(html: string): number {
  return (html.match(INSECURE_IMAGE) ?? []).length;
}
