// What the companion mail view computes from the server's records: dates, the words and sizes it
// shows, the HTML it hands to the display, and the composer presets of a reply or a new message.
import type { ZorveloPriloha, ZorveloSchranka, ZorveloSprava, ZorveloVlaknoDetail } from '../api/types';
import type { ComposePreset } from '../compose/outgoing';
import { replyQuote, replySubject } from '../compose/presets';
import { blockInsecureImages } from '../mail/htmlSafety';
import { serverTimeShort } from '../time/serverTime';
import { COUNTED, pluralForm } from '../text/plural';

// "5. 3. 2024 15:30" in the Slovak short styles; a text that is no instant stays as it came.
export function companionDate(text: string | null | undefined): string {
  return text ? serverTimeShort(text) : '';
}

export function messageWord(n: number): string {
  return pluralForm(n, COUNTED.sprava);
}

// The tooltip of an attachment button: its size in whole kB when the server knows it.
export function attachmentTitle(a: Pick<ZorveloPriloha, 'velkost'>): string {
  return a.velkost > 0 ? `${Math.round(a.velkost / 1024)} kB · stiahnuť a otvoriť` : 'stiahnuť a otvoriť';
}

export function mailboxOf(list: ZorveloSchranka[], id: number | null | undefined): ZorveloSchranka | undefined {
  return id === null || id === undefined ? undefined : list.find((m) => m.id === id);
}

// Plain-http sources in the HTML never load, even with remote pictures allowed: the quoted
// src and background attributes are rewritten, and whatever else would fetch over http
// (srcset candidates, posters, SVG images, CSS url(), image-set() and @import) is cut out as
// well, also when written with entities, escapes or blanks the URL parser would skip.
export function withoutHttpImages(html: string): string {
  const rewritten = blockInsecureImages(html);
  // Nothing that could spell an address: no parsing needed.
  if (!/ht|\\|&/i.test(rewritten)) return rewritten;
  const doc = new DOMParser().parseFromString(`<!doctype html><html><head></head><body>${rewritten}</body></html>`, 'text/html');
  for (const el of Array.from(doc.querySelectorAll('*'))) {
    for (const name of ['src', 'background', 'poster', 'href', 'xlink:href']) {
      if (name.endsWith('href') && !['image', 'feimage', 'use'].includes(el.localName.toLowerCase())) continue;
      const v = el.getAttribute(name);
      if (v !== null && isHttp(v)) el.setAttribute(name, `x-blocked:${asUrlText(v).slice('http:'.length)}`);
    }
    const srcset = el.getAttribute('srcset');
    if (srcset !== null && srcset.split(',').some(isHttp)) el.removeAttribute('srcset');
    const style = el.getAttribute('style');
    if (style !== null) {
      const css = cssWithoutHttp(style);
      if (css === null) el.removeAttribute('style');
      else if (css !== style) el.setAttribute('style', css);
    }
    if (el.localName === 'style') el.textContent = cssWithoutHttp(el.textContent ?? '') ?? '';
  }
  return doc.head.innerHTML + doc.body.innerHTML;
}

// An address as the URL parser reads it: C0 controls and blanks around it, tabs and line
// breaks inside it, do not count.
const asUrlText = (v: string) => v.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+/, '');
const isHttp = (v: string) => /^http:/i.test(asUrlText(v));

const CSS_HTTP = /(url\(\s*["']?\s*|image-set\([^)]*?["']|@import\s+["'])http:/gi;
const unescapeCss = (t: string) =>
  t
    .replace(/\\([0-9a-fA-F]{1,6})\s?/g, (_, h: string) => {
      const n = parseInt(h, 16);
      return n > 0 && n <= 0x10ffff ? String.fromCodePoint(n) : '\ufffd';
    })
    .replace(/\\([^\n])/g, '$1');

// The style text with its plain-http addresses rewritten; null when an address hidden behind
// escapes remains, and the whole text must go.
function cssWithoutHttp(css: string): string | null {
  const out = css.replace(CSS_HTTP, '$1x-blocked:');
  return new RegExp(CSS_HTTP.source, 'i').test(unescapeCss(out)) ? null : out;
}

// The message a reply answers: the newest one not written from the mailbox, else the newest.
export function answeredMessage(thread: ZorveloVlaknoDetail): ZorveloSprava | undefined {
  const spravy = thread.spravy ?? [];
  for (let i = spravy.length - 1; i >= 0; i--) if (spravy[i].smer !== 'outbound') return spravy[i];
  return spravy[spravy.length - 1];
}

export function replyPreset(thread: ZorveloVlaknoDetail, mailboxes: ZorveloSchranka[]): ComposePreset | null {
  const m = answeredMessage(thread);
  if (!m) return null;
  return {
    to: m.od_meno ? `${m.od_meno} <${m.od_email}>` : m.od_email,
    subject: replySubject(thread.predmet),
    quote: replyQuote({ html: m.html, text: m.text }),
    inReplyTo: m.message_id,
    zorvelo: {
      ucetId: thread.ucet_id ?? 0,
      vlaknoId: thread.id,
      email: (mailboxOf(mailboxes, thread.ucet_id)?.email as string | undefined) ?? '',
    },
  };
}

// A new message from the mailbox the view shows; none when that mailbox is no longer listed.
export function newMessagePreset(accountId: string, mailboxes: ZorveloSchranka[]): ComposePreset | null {
  const box = mailboxes.find((m) => m.id === Number(accountId));
  if (!box) return null;
  return { to: '', subject: '', quote: '', inReplyTo: '', zorvelo: { ucetId: box.id, vlaknoId: null, email: box.email ?? '' } };
}
