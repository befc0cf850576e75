import { describe, expect, it } from 'vitest';
import { cleanHeaderValue, joinMailtoAddresses, lenientPercentDecode, mailtoBodyHtml, parseMailto } from './mailto';

describe('reading mailto: links', () => {
  it.each([
    ['Ahoj%20sv%C4%9Bte', 'Ahoj světe'],
    ['a+b', 'a+b'],
    ['%E9 a %C3%A9', '%E9 a é'],
    ['%C3%A9%E9%C3%A9', 'é%E9é'],
    ['%zz%41', '%zzA'],
    ['100%', '100%'],
  ])('lenientPercentDecode(%j)', (text, want) => expect(lenientPercentDecode(text)).toBe(want));

  it.each([
    ['a\r\nb\rc\nd', 'a b c d'],
    ['a\u0000b\u0007c\u001bd\u007fe\u0085f\u2028g\u2029h', 'abcdefgh'],
    ['a\tb', 'a b'],
  ])('cleanHeaderValue(%j)', (text, want) => expect(cleanHeaderValue(text)).toBe(want));

  it('joins addresses once each, in the form met first, cut at 4,000 characters', () => {
    expect(joinMailtoAddresses(['Jana@X.sk, b@x.sk', 'jana@x.sk', ' ,b@x.sk,c@x.sk'])).toBe('Jana@X.sk, b@x.sk, c@x.sk');
    expect(joinMailtoAddresses(['a'.repeat(5000)])).toHaveLength(4000);
  });

  it.each([
    ['mailto:a@x.sk?subject=Ahoj%20sv%C4%9Bte&body=a%0D%0Ab', { to: 'a@x.sk', subject: 'Ahoj světe', body: 'a\nb' }],
    ['MAILTO:a@x.sk?subject=a+b', { subject: 'a+b' }],
    ['mailto:a@x.sk?subject=a%0Ab%01c%09d', { subject: 'a bc d' }],
    ['mailto:a@x.sk?subject=%E9%20%C3%A9', { subject: '%E9 é' }],
    ['mailto:Jana@x.sk?to=jana@X.sk,b@x.sk', { to: 'Jana@x.sk, b@x.sk' }],
    ['mailto:?to=b@x.sk', { to: 'b@x.sk' }],
    ['mailto:a@x.sk?TO=b@x.sk&Subject=S&BODY=B&CC=c@x.sk&bcc=d@x.sk', { to: 'a@x.sk, b@x.sk', cc: 'c@x.sk', bcc: 'd@x.sk', subject: 'S', body: 'B' }],
    ['mailto:a@x.sk?=x&subject&foo=bar', { to: 'a@x.sk', subject: '', body: '' }],
    ['mailto:a@x.sk?subject=&subject=Druhý&subject=Tretí', { subject: 'Druhý' }],
    ['mailto:a@x.sk?subject=Prvý&subject=Druhý', { subject: 'Prvý' }],
    ['mailto:a@x.sk?subject=a#b&body=c', { subject: 'a', body: '' }],
    ['mailto:a@x.sk?body=x%00y%0D%0Az%0Dw', { body: 'xy\nz\nw' }],
    ['  mailto:a@x.sk  ', { to: 'a@x.sk' }],
  ])('parseMailto(%j)', (url, want) => expect(parseMailto(url)).toMatchObject(want));

  it('limits: subject 1,000, body 100,000; a missing URL is empty', () => {
    const m = parseMailto(`mailto:a@x.sk?subject=${'s'.repeat(1200)}&body=${'b'.repeat(100_200)}`);
    expect(m.subject).toHaveLength(1000);
    expect(m.body).toHaveLength(100_000);
    expect(parseMailto(undefined)).toEqual({ to: '', cc: '', bcc: '', subject: '', body: '' });
  });

  it.each([
    ['', ''],
    [' \r\n ', ''],
    ['Ahoj', '<p>Ahoj</p>'],
    ['prvý\r\nriadok\n\n\ndruhý "odsek" & \'<b>\'', '<p>prvý<br>riadok</p><p>druhý &quot;odsek&quot; &amp; &#39;&lt;b&gt;&#39;</p>'],
  ])('mailtoBodyHtml(%j)', (body, want) => expect(mailtoBodyHtml(body)).toBe(want));
});
