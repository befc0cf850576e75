import { describe, expect, it } from 'vitest';
import type { FullMessage } from '../api/types';
import { forwardQuote, forwardSubject, readReceiptMessage, replyAllRecipients, replyQuote, replySubject } from './presets';

describe('subject prefixes', () => {
  it.each([
    ['Ahoj', 'Re: Ahoj', 'Fwd: Ahoj'],
    ['Re: Ahoj', 'Re: Ahoj', 'Fwd: Re: Ahoj'],
    ['RE: Ahoj', 'Re: RE: Ahoj', 'Fwd: RE: Ahoj'],
    ['re:Ahoj', 'Re: re:Ahoj', 'Fwd: re:Ahoj'],
    ['FW: Ahoj', 'Re: FW: Ahoj', 'FW: Ahoj'],
    ['Fwd: Ahoj', 'Re: Fwd: Ahoj', 'Fwd: Ahoj'],
    ['fwd:Ahoj', 'Re: fwd:Ahoj', 'fwd:Ahoj'],
    ['', 'Re: ', 'Fwd: '],
  ])('%j → reply %j, forward %j', (subject, reply, forward) => {
    expect(replySubject(subject)).toBe(reply);
    expect(forwardSubject(subject)).toBe(forward);
  });
});

describe('quotes', () => {
  it('a reply quotes the HTML, or the plain text escaped in a pre', () => {
    const q = '<br><br><blockquote style="border-left:2px solid #ccc;margin:0;padding-left:10px;color:#555">';
    expect(replyQuote({ html: '<p>x</p>', text: 'y' })).toBe(`${q}<p>x</p></blockquote>`);
    expect(replyQuote({ html: '', text: 'a < b & "c"' })).toBe(
      `${q}<pre style="white-space:pre-wrap;font-family:inherit">a &lt; b &amp; "c"</pre></blockquote>`,
    );
  });

  it('a forward has a header of five lines, its values escaped', () => {
    const q = forwardQuote({ from: 'Jana <jana@firma.sk>', date: 'nie je dátum', subject: 'a<b', to: 'ja@firma.sk', html: '<p>x</p>', text: '' });
    expect(q).toBe(
      '<br><br><div style="color:#555;font-size:13px;margin-bottom:8px">---------- Preposlaná správa ----------<br>' +
        'Od: Jana &lt;jana@firma.sk&gt;<br>Dátum: nie je dátum<br>Predmet: a&lt;b<br>Komu: ja@firma.sk</div><p>x</p>',
    );
    const date = '2026-03-01T10:05:00Z';
    expect(forwardQuote({ from: '', date, subject: '', to: '', html: '', text: 't' })).toContain(`Dátum: ${new Date(date).toLocaleString('sk-SK')}<br>`);
  });
});

describe('replyAllRecipients', () => {
  const accounts = [{ email: 'Ja@Firma.sk' }, { email: 'druhy@firma.sk' }];
  it.each([
    [
      'own addresses out, B once in To',
      { from: 'A <a@x.sk>', to: 'B <b@x.sk>, ja@firma.sk; C <c@x.sk>', cc: 'b@X.sk, D <d@x.sk>' },
      ['A <a@x.sk>', 'B <b@x.sk>', 'C <c@x.sk>'],
      ['D <d@x.sk>'],
    ],
    ['only the sender', { from: 'a@x.sk', to: 'ja@firma.sk', cc: '' }, ['a@x.sk'], []],
    ['the sender also in To', { from: 'a@x.sk', to: 'A <A@x.sk>, druhy@firma.sk', cc: ' ; ' }, ['a@x.sk'], []],
    ['an empty bracket is dropped', { from: 'a@x.sk', to: '<>', cc: 'e@x.sk' }, ['a@x.sk'], ['e@x.sk']],
  ])('%s', (_, mail, to, cc) => expect(replyAllRecipients(mail, accounts)).toEqual({ to, cc }));
});

it('a read receipt: no read_receipt and no attachments keys, the subject escaped in the HTML', () => {
  const mail = { receipt_to: 'potvrdenia@x.sk', subject: 'Ponuka <1>', date: '2026-03-01T10:05:00Z', message_id: '<m1@x.sk>' } as FullMessage;
  const now = new Date('2026-03-02T08:00:00Z');
  const m = readReceiptMessage(mail, now);
  expect(Object.keys(m)).toEqual(['to', 'cc', 'bcc', 'subject', 'html', 'text', 'in_reply_to', 'inline_images']);
  expect(m).toMatchObject({ to: ['potvrdenia@x.sk'], cc: [], bcc: [], subject: 'Prečítané: Ponuka <1>', text: '', in_reply_to: '<m1@x.sk>', inline_images: [] });
  expect(m.html).toBe(
    `<p>Správa „Ponuka &lt;1&gt;“ odoslaná ${new Date(mail.date).toLocaleString('sk-SK')} bola zobrazená ${now.toLocaleString('sk-SK')}.</p>` +
      '<p style="color:#777;font-size:13px">Toto je potvrdenie o prečítaní z Pelinaru.</p>',
  );
});
