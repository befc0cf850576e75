// The HTML of a message as it is sent: pictures of the body become inline parts referred to as
// "cid:", then the signature block and the quote block follow inside the composer's font wrapper.
// The quote block is marked, so a message taken back from the outbox gets its quote back apart
// from the body.
import type { InlineImage } from './outgoing';

export const WRAPPER_OPEN = `<div style="font-family:-apple-system,'Segoe UI',Helvetica,Arial,sans-serif;font-size:15px;line-height:1.55;color:#111">`;
export const SIGNATURE_OPEN = '<div style="margin-top:28px;padding-top:12px;border-top:1px solid #e5e7eb;color:#111">';
export const QUOTE_OPEN = '<div data-pelinar-quote="" style="margin-top:24px">';
const CLOSE = '</div>';

const DATA_IMAGE = /src="data:(image\/[a-z+.-]+);base64,([^"]*)"/gi;

export function buildMessageHtml(
  body: string,
  signatureHtml: string | null,
  quote: string,
  now: number = Date.now(),
): { html: string; inlineImages: InlineImage[] } {
  const inlineImages: InlineImage[] = [];
  const rewritten = body.replace(DATA_IMAGE, (_all, mime: string, data: string) => {
    const cid = `img${inlineImages.length + 1}.${now}@pelinar`;
    inlineImages.push({ cid, mime, data });
    return `src="cid:${cid}"`;
  });
  const signature = signatureHtml !== null ? SIGNATURE_OPEN + signatureHtml + CLOSE : '';
  const quoted = quote ? QUOTE_OPEN + quote + CLOSE : '';
  return { html: WRAPPER_OPEN + rewritten + signature + quoted + CLOSE, inlineImages };
}

// A stored message's HTML taken apart again: the editable part (body and signature, with its
// pictures back as data URLs) and the quote. HTML that this composer did not build stays whole.
export function splitStoredHtml(html: string, images: InlineImage[]): { draft: string; quote: string } {
  let draft = html;
  let quote = '';
  if (html.startsWith(WRAPPER_OPEN) && html.endsWith(CLOSE)) {
    const inner = html.slice(WRAPPER_OPEN.length, -CLOSE.length);
    const at = inner.indexOf(QUOTE_OPEN);
    if (at >= 0 && inner.endsWith(CLOSE)) {
      draft = inner.slice(0, at);
      quote = inner.slice(at + QUOTE_OPEN.length, -CLOSE.length);
    } else draft = inner;
  }
  const byCid = new Map(images.map((i) => [i.cid, i]));
  draft = draft.replace(/src="cid:([^"]*)"/g, (all, cid: string) => {
    const img = byCid.get(cid);
    return img ? `src="data:${img.mime};base64,${img.data}"` : all;
  });
  return { draft, quote };
}
