import { describe, expect, it } from 'vitest';
import { addAttachmentFiles, ATTACHMENT_LIMIT, attachmentLabel, countedSize } from './attachments';
import { buildMessageHtml, QUOTE_OPEN, SIGNATURE_OPEN, splitStoredHtml, WRAPPER_OPEN } from './messageHtml';
import { composeTitle, defaultSignatureFor, hasContent, sentNoteKind, type ComposePreset } from './outgoing';
import { composeOutgoing, sendTimeOf } from './send';
import type { Profile } from '../api/types';

const PNG = 'iVBORw0KGgo=';

describe('buildMessageHtml', () => {
  it('turns the body\'s data-URL pictures into numbered inline parts and wraps body, signature and quote', () => {
    const body = `<p>Ahoj</p><img src="data:image/png;base64,${PNG}" alt="a"><img alt="b" src="DATA:Image/SVG+XML;base64,PHN2Zz4=">`;
    const { html, inlineImages } = buildMessageHtml(body, '<b>Jana</b>', '<blockquote>pôvodná</blockquote>', 1700000000000);
    expect(inlineImages).toEqual([
      { cid: 'img1.1700000000000@pelinar', mime: 'image/png', data: PNG },
      { cid: 'img2.1700000000000@pelinar', mime: 'Image/SVG+XML', data: 'PHN2Zz4=' },
    ]);
    expect(html).toBe(
      `<div style="font-family:-apple-system,'Segoe UI',Helvetica,Arial,sans-serif;font-size:15px;line-height:1.55;color:#111">` +
        '<p>Ahoj</p><img src="cid:img1.1700000000000@pelinar" alt="a"><img alt="b" src="cid:img2.1700000000000@pelinar">' +
        '<div style="margin-top:28px;padding-top:12px;border-top:1px solid #e5e7eb;color:#111"><b>Jana</b></div>' +
        '<div data-pelinar-quote="" style="margin-top:24px"><blockquote>pôvodná</blockquote></div></div>',
    );
  });

  it.each([
    ['a picture that is no image type', '<img src="data:text/html;base64,PGI+">'],
    ['a type with a digit', '<img src="data:image/x1;base64,AAAA">'],
    ['not base64', '<img src="data:image/png,abc">'],
    ['single quotes', "<img src='data:image/png;base64,AAAA'>"],
  ])('leaves %s alone', (_, body) => {
    const { html, inlineImages } = buildMessageHtml(body, null, '');
    expect(inlineImages).toEqual([]);
    expect(html).toBe(`${WRAPPER_OPEN}${body}</div>`);
  });

  it('rewrites only the body: pictures of the signature and the quote stay data URLs', () => {
    const img = `<img src="data:image/png;base64,${PNG}">`;
    const { html, inlineImages } = buildMessageHtml('x', img, img, 5);
    expect(inlineImages).toEqual([]);
    expect(html).toBe(`${WRAPPER_OPEN}x${SIGNATURE_OPEN}${img}</div>${QUOTE_OPEN}${img}</div></div>`);
  });

  it('a stored message comes apart into the editable part with its pictures and the quote', () => {
    const quote = '<br><br><blockquote><style>p{color:red}</style><div data-pelinar-quote="">older</div></blockquote>';
    const body = `<p>Ahoj</p><img src="data:image/jpeg;base64,${PNG}">`;
    const built = buildMessageHtml(body, '<i>Jana</i>', quote, 9);
    const back = splitStoredHtml(built.html, built.inlineImages);
    expect(back.quote).toBe(quote);
    expect(back.draft).toBe(`${body}${SIGNATURE_OPEN}<i>Jana</i></div>`);
    // sent again, it is the same message
    expect(buildMessageHtml(back.draft, null, back.quote, 9).html).toBe(built.html);
  });

  it('HTML this composer did not build stays whole as the draft; unknown cids stay', () => {
    expect(splitStoredHtml('<p>x<img src="cid:other"></p>', [])).toEqual({ draft: '<p>x<img src="cid:other"></p>', quote: '' });
  });
});

describe('attachments', () => {
  const file = (name: string, size: number, type = 'application/pdf') => ({ name, size, type }) as File;
  const read = async (f: File) => `data:${f.type};base64,${'A'.repeat(Math.ceil(f.size / 3) * 4)}`;

  it('counts listed items as floor(len × 3 / 4) and shows kB', () => {
    expect(countedSize({ name: 'a', mime: 'x', data: 'AAAAAAA' })).toBe(5);
    expect(attachmentLabel({ name: 'a', mime: 'x', data: 'A'.repeat(2732) })).toBe('2 kB');
  });

  it.each([
    ['exactly the limit passes', [ATTACHMENT_LIMIT - 1000, 1000], 2, ''],
    ['one byte more refuses the last file', [ATTACHMENT_LIMIT - 1000, 1001], 1, 'Prílohy spolu presahujú 25 MB (f1.pdf sa nepridal).'],
    ['a refused file does not stop a smaller one after it', [ATTACHMENT_LIMIT - 10, 11, 10], 2, 'Prílohy spolu presahujú 25 MB (f1.pdf sa nepridal).'],
  ])('%s', async (_, sizes, added, error) => {
    const files = sizes.map((s, i) => file(`f${i}.pdf`, s));
    const r = await addAttachmentFiles([], files, read);
    expect(r.list).toHaveLength(added);
    expect(r.error).toBe(error);
  });

  it('counts what is listed already; an unreadable file is named; no type means octet-stream', async () => {
    const listed = { name: 'old', mime: 'x', data: 'A'.repeat(4 * 1000) }; // 3000 bytes
    const over = await addAttachmentFiles([listed], [file('big', ATTACHMENT_LIMIT - 2999)], read);
    expect(over.list).toEqual([listed]);
    const r = await addAttachmentFiles([], [file('zly.bin', 3), file('bez', 3, '')], async (f) => {
      if (f.name === 'zly.bin') throw new Error('no');
      return 'data:;base64,QUJD';
    });
    expect(r).toEqual({ list: [{ name: 'bez', mime: 'application/octet-stream', data: 'QUJD' }], error: 'Súbor zly.bin sa nepodarilo prečítať.' });
  });
});

describe('composer rules', () => {
  it.each<[string, ComposePreset, string, string]>([
    ['a reply', { inReplyTo: '<a@b>', attachments: [] }, 'Fwd: x', 'Odpoveď'],
    ['a forward without attachments', { attachments: [] }, 'x', 'Preposlanie'],
    ['a subject with FW:', {}, 'FW: x', 'Preposlanie'],
    ['a subject with fwd:', {}, 'fwd:x', 'Preposlanie'],
    ['a new message', { inReplyTo: '' }, 'Fwx', 'Nová správa'],
  ])('title of %s', (_, preset, subject, want) => expect(composeTitle(preset, subject)).toBe(want));

  it.each<[string, string, string, string, ComposePreset, boolean]>([
    ['empty', '', '', '', {}, false],
    ['only tags and blanks in the body', '<p> </p><br>', ' ', '', {}, false],
    ['a letter in the body', '<p>a</p>', '', '', {}, true],
    ['a subject of blanks is no content', '', '   ', '', {}, false],
    ['a subject', '', 'x', '', {}, true],
    ['To from the preset', '', '', 'a@b.sk', { to: 'a@b.sk' }, false],
    ['To typed into a new message', '', '', 'a@b.sk', { to: '' }, true],
    ['a reply as it opened', '', 'Re: Ponuka', 'eva@x.sk', { to: 'eva@x.sk', subject: 'Re: Ponuka' }, false],
    ['a reply whose subject was changed', '', 'Re: Ponuka!', 'eva@x.sk', { to: 'eva@x.sk', subject: 'Re: Ponuka' }, true],
  ])('hasContent: %s', (_, body, subject, to, preset, want) => expect(hasContent(body, subject, to, preset)).toBe(want));

  const profile: Profile = {
    signatures: [
      { id: 's1', name: 'Prvý', html: '1', default_for: [] },
      { id: 's2', name: 'Skupina', html: '2', default_for: ['grp:g1'] },
      { id: 's3', name: 'Vlastný', html: '3', default_for: ['acc3'] },
    ],
    account_groups: { 'jana@firma.sk': 'g1' },
  };
  it.each([
    ['its own', { id: 'acc3', email: 'x@y.sk' }, true, 's3'],
    ['its group\'s (address in any case)', { id: 'acc2', email: 'Jana@Firma.sk' }, true, 's2'],
    ['the first with the fallback', { id: 'acc9', email: 'z@y.sk' }, true, 's1'],
    ['none without it', { id: 'acc9', email: 'z@y.sk' }, false, ''],
  ])('defaultSignatureFor: %s', (_, account, fallback, want) => expect(defaultSignatureFor(account, profile, fallback)).toBe(want));
  it('no signatures: none', () => expect(defaultSignatureFor({ id: 'a', email: 'a@b.sk' }, {}, true)).toBe(''));

  it.each<[string, string, string | null, ComposePreset, string]>([
    ['companion first', 'imap.gmail.com', null, { zorvelo: { ucetId: 1, vlaknoId: null, email: 'a@b.sk' } }, 'companion'],
    ['gmail in any case', 'IMAP.GMail.com', 'Sent', {}, 'gmail'],
    ['a Sent folder', 'imap.firma.sk', 'Odoslané', {}, 'folder'],
    ['none: the warning', 'imap.firma.sk', null, {}, 'none'],
  ])('sent note: %s', (_, host, folder, preset, want) => expect(sentNoteKind({ imap_host: host }, folder, preset)).toBe(want));
});

describe('the Outgoing and the send time', () => {
  it('is built key by key from the fields', () => {
    const out = composeOutgoing(
      {
        to: 'Kráľ, Ján <jan@firma.sk>, eva@firma.sk',
        cc: '',
        bcc: 'tajna@firma.sk',
        subject: '  Ahoj ',
        body: `<img src="data:image/png;base64,${PNG}">`,
        signatureHtml: null,
        attachments: [{ name: 'a.txt', mime: 'text/plain', data: 'QQ==' }],
        readReceipt: true,
      },
      { inReplyTo: '<m1@firma.sk>', quote: '' },
      42,
    );
    expect(Object.keys(out)).toEqual(['to', 'cc', 'bcc', 'subject', 'html', 'text', 'in_reply_to', 'read_receipt', 'inline_images', 'attachments']);
    expect(out).toMatchObject({
      to: ['"Kráľ, Ján" <jan@firma.sk>', 'eva@firma.sk'],
      cc: [],
      bcc: ['tajna@firma.sk'],
      subject: '  Ahoj ',
      text: '',
      in_reply_to: '<m1@firma.sk>',
      read_receipt: true,
      inline_images: [{ cid: 'img1.42@pelinar', mime: 'image/png', data: PNG }],
      attachments: [{ name: 'a.txt', mime: 'text/plain', data: 'QQ==' }],
    });
  });

  it.each([
    ['a later time', '2026-06-01T10:00', '2026-06-01T08:00:00.000Z'],
    ['now', '2026-06-01T09:00', null],
    ['earlier', '2026-06-01T08:59', null],
    ['unreadable', 'zajtra', null],
    ['empty', '', null],
  ])('sendTimeOf: %s', (_, value, want) => {
    process.env.TZ = 'Europe/Bratislava';
    expect(sendTimeOf(value, new Date('2026-06-01T07:00:00Z'))).toBe(want);
  });
});
