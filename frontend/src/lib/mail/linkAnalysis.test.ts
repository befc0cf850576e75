import { domainToUnicode } from 'node:url';
import { describe, expect, it } from 'vitest';
import { analyzeLink, checkIdn, claimedHost, isTrackingHost, redirectCandidate, TRACKING_DOMAINS, unwrapRedirect } from './linkAnalysis';
import { punycodeDecode } from './punycode';

const link = (href: string, text = '', attrs = '') => {
  const d = document.createElement('div');
  d.innerHTML = `<a href="${href}" ${attrs}>${text}</a>`;
  return d.firstElementChild!;
};
const b64 = (s: string) => btoa(s).replace(/\+/g, '-').replace(/\//g, '_');

describe('punycodeDecode (RFC 3492)', () => {
  it.each(['xn--bcher-kva', 'xn--mnchen-3ya', 'xn--e1afmkfd', 'xn--p1ai', 'xn--80ak6aa92e', 'xn--ls8h', 'xn--fiqs8s', 'xn--d1acpjx3f'])(
    '%s decodes as the platform decodes it',
    (label) => expect(punycodeDecode(label.slice(4))).toBe(domainToUnicode(label)),
  );
  it('the RFC sample of Arabic (Egyptian)', () => {
    expect(punycodeDecode('egbpdaj6bu4bxfgehfvwxn')).toBe('\u0644\u064a\u0647\u0645\u0627\u0628\u062a\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064a\u061f');
  });
  it.each([
    ['ü-xyz', 'a non-ASCII code point before the delimiter'],
    ['abc-9', 'the input ends inside a number'],
    ['abc-*', 'a character that is no digit'],
    ['99999999999', 'a weight beyond the limit'],
  ])('%s fails: %s', (input) => expect(punycodeDecode(input)).toBeNull());
});

describe('checkIdn', () => {
  it.each([
    ['example.com', null],
    ['xn--e1afmkfd.xn--p1ai', { unicode: 'пример.рф', podozrive: false, pisma: ['cyrilika'] }],
    ['xn--e1afmkfd.com', { unicode: 'пример.com', podozrive: true, pisma: ['cyrilika'] }],
    ['xn--80ak6aa92e.com', { unicode: 'аррӏе.com', podozrive: true, pisma: ['cyrilika'] }],
    ['xn--mnchen-3ya.de', { unicode: 'münchen.de', podozrive: false, pisma: ['latinka'] }],
    ['xn--pypal-4ve.com', { unicode: 'pаypal.com', podozrive: true, pisma: ['latinka', 'cyrilika'] }],
    ['xn--abc-9.com', { unicode: 'xn--abc-9.com', podozrive: true, pisma: [] }],
  ])('%s', (host, want) => expect(checkIdn(host)).toEqual(want));
});

describe('claimedHost', () => {
  const to = new URL('https://login.example-bank.sk/prihlasenie');
  it.each([
    ['www.example-bank.sk', null],
    ['example-bank.sk', null],
    ['https://login.example-bank.sk/', null],
    ['zmluva.pdf', null],
    ['faktura-2026.PDF', null],
    ['www.subor.pdf', 'www.subor.pdf'],
    ['paypal.com', 'paypal.com'],
    ['https://paypal.com/login', 'paypal.com'],
    ['Kliknite sem', null],
    ['paypal.com).', 'paypal.com'],
    ['', null],
  ])('%j', (text, want) => expect(claimedHost(text, to)).toBe(want));
});

describe('unwrapRedirect', () => {
  it('a percent-encoded target in a redirect parameter', () => {
    const u = new URL('https://click.newsletter.example/t?url=https%253A%252F%252Fshop.example%252Fakcia');
    expect(unwrapRedirect(u, 0)?.href).toBe('https://shop.example/akcia');
  });
  it('five nested redirects stop at the fourth target', () => {
    let inner = 'https://t5.example/koniec';
    for (const host of ['t4', 't3', 't2', 't1', 't0']) inner = `https://${host}.example/r?url=${encodeURIComponent(inner)}`;
    expect(unwrapRedirect(new URL(inner), 0)?.hostname).toBe('t4.example');
  });
  it('a base64 path segment', () => {
    const u = new URL(`https://links.example/c/${b64('https://ciel.example/stranka?a=1')}/x`);
    expect(unwrapRedirect(u, 0)?.href).toBe('https://ciel.example/stranka?a=1');
  });
  it('parameters that carry no address are passed over; nothing found: none', () => {
    expect(unwrapRedirect(new URL('https://a.example/?q=kniha&url=/domov&next=https://b.example/'), 0)?.href).toBe('https://b.example/');
    expect(unwrapRedirect(new URL('https://a.example/?q=kniha'), 0)).toBeNull();
  });
  it('redirect candidates', () => {
    expect(redirectCandidate('  https://x.example/a"b')?.href).toBe('https://x.example/a');
    expect(redirectCandidate('ftp://x')).toBeNull();
  });
});

describe('analyzeLink', () => {
  it.each([
    ['#hore', 'kotva'],
    ['/relativny/odkaz', 'neplatny'],
    ['file:///etc/passwd', 'zakazany'],
    ['data:text/html,x', 'zakazany'],
    ['javascript:alert(1)', 'zakazany'],
    ['mailto:a@b.example?cc=c@d.example', 'mailto'],
    ['tel:+421%20900%20123%20456', 'tel'],
    ['https://example.com/a?b#c', 'web'],
  ])('%s is %s', (href, druh) => expect(analyzeLink(link(href)).druh).toBe(druh));

  it('the parts of a web link, a forbidden one, mailto and tel', () => {
    expect(analyzeLink(link('https://example.com:8443/a?b=1#c', 'Text'))).toEqual({
      href: 'https://example.com:8443/a?b=1#c', schema: 'https://', host: 'example.com:8443', zvysok: '/a?b=1#c', druh: 'web', text: 'Text',
    });
    expect(analyzeLink(link('file:///etc/passwd'))).toMatchObject({ schema: 'file:', host: '', zvysok: 'file:///etc/passwd' });
    expect(analyzeLink(link('mailto:a@b.example?to=c@d.example'))).toMatchObject({ host: 'a@b.example, c@d.example', zvysok: '' });
    expect(analyzeLink(link('tel:+421%20900'))).toMatchObject({ host: '+421 900' });
  });

  it('a tracking link with a target shows the target; without one, the tracking host', () => {
    const withTarget = analyzeLink(link('https://click.mailing.example/?u=https%3A%2F%2Fobchod.example%2Fzlava', 'obchod.example'));
    expect(withTarget.ciel?.href).toBe('https://obchod.example/zlava');
    expect(withTarget.tvrdi).toBeUndefined();
    expect(analyzeLink(link('https://bit.ly/3abc')).sledovaci).toBe('bit.ly');
  });

  it('text naming another host, a user name before the host, a look-alike host', () => {
    expect(analyzeLink(link('https://zly.example/login', 'www.mojabanka.sk')).tvrdi).toBe('www.mojabanka.sk');
    expect(analyzeLink(link('https://www.mojabanka.sk@zly.example/', 'Banka')).meno).toBe('www.mojabanka.sk');
    expect(analyzeLink(link('https://xn--pypal-4ve.com/')).idn?.podozrive).toBe(true);
  });

  it('the visible text falls back to an image\'s alt', () => {
    expect(analyzeLink(link('https://a.example/', '<img alt=" Logo banky ">')).text).toBe('Logo banky');
  });
});

describe('tracking hosts', () => {
  it('25 domains of our choice, and the prefixes', () => {
    expect(TRACKING_DOMAINS).toHaveLength(25);
    for (const h of ['bit.ly', 'eu.list-manage.com', 'click.example', 'url5.example', 'NEWSLETTER.example']) expect(isTrackingHost(h)).toBe(true);
    for (const h of ['example.com', 'clicker.example', 'urlx.example']) expect(isTrackingHost(h)).toBe(false);
  });
});
