// On jsdom (which parses constructed style sheets too); the fallback of cleanStyleSheet is
// tested with style sheets taken away. The browser tests run the same preparation in Chromium.
import { describe, expect, it } from 'vitest';
import { blockInsecureImages, cleanStyleSheet, hasRemoteCssUrl, insecureImageCount, isRemoteUrl, mailBaseUrl, prepareMailHtml } from './htmlSafety';

const prepare = (html: string, block = true) => {
  const { uzly, blokovane } = prepareMailHtml(html, block, document);
  const div = document.createElement('div');
  div.appendChild(uzly);
  return { html: div.innerHTML, blokovane, div };
};

describe('isRemoteUrl', () => {
  it.each([
    ['https://tracker.example/p.gif', true],
    ['http://x.example/a.png', true],
    ['//cdn.example/a.png', true],
    ['  HTTPS://x.example  ', true],
    ['cid:obr1@x', false],
    ['DATA:image/png;base64,AAAA', false],
    ['x-blocked://x.example/a.png', false],
    ['about:blank', false],
    ['blob:xyz', false],
    ['/obrazok.png', false],
    ['obrazok.png', false],
    [mailBaseUrl + 'a.png', false],
    ['', false],
    ['http://[::1', false],
  ])('%j → %s', (url, remote) => expect(isRemoteUrl(url)).toBe(remote));
});

describe('hasRemoteCssUrl', () => {
  it.each([
    ['url(https://x.example/a.png)', true],
    ['URL( "https://x.example/a.png" )', true],
    ["url('\\68ttps://x.example')", false],
    ['url(h\\ttps://x.example/a)', true],
    ['url(cid:a) no-repeat', false],
    ['image-set("https://x.example/a.png" 1x)', true],
    ['-webkit-image-set(\'data:image/png,x\' 1x)', false],
    ['red', false],
    ['', false],
  ])('%j → %s', (value, remote) => expect(hasRemoteCssUrl(value)).toBe(remote));
});

describe('cleanStyleSheet', () => {
  it('parsed: :host rules and imports go, remote declarations go while blocking and are counted', () => {
    const counter = { n: 0 };
    const css = '@import url(https://x.example/a.css); :host { color: red } p { color: red; background-image: url(https://x.example/a.png) }';
    const out = cleanStyleSheet(css, true, counter);
    expect(out).not.toMatch(/:host|@import|x\.example/);
    expect(out).toMatch(/color: red/);
    expect(counter.n).toBe(1);
    const kept = cleanStyleSheet('p { background-image: url(https://x.example/a.png) }', false, { n: 0 });
    expect(kept).toContain('x.example');
  });

  // Font-face rules: jsdom keeps no `src` descriptor, so they are tested in Chromium (mail.test.mjs).

  // Where style sheets cannot be constructed: the text stays unless it is risky, then it goes whole.
  describe('fallback path', () => {
    it.each([
      ['p { color: red }', true, 'p { color: red }', 0],
      ['@import url(https://x.example/a.css); p { color: red }', false, ' p { color: red }', 0],
      [':host { color: red }', false, '', 1],
      ['p::after { content: "\\2014" }', false, '', 1],
      ['body { background: url(https://x.example/a.png) }', true, '', 1],
      ['body { background: url(https://x.example/a.png) }', false, 'body { background: url(https://x.example/a.png) }', 0],
    ])('%j block=%s', (css, block, out, counted) => {
      const saved = globalThis.CSSStyleSheet;
      (globalThis as Record<string, unknown>).CSSStyleSheet = undefined;
      try {
        const counter = { n: 0 };
        expect(cleanStyleSheet(css, block, counter)).toBe(out);
        expect(counter.n).toBe(counted);
      } finally {
        globalThis.CSSStyleSheet = saved;
      }
    });
  });
});

describe('prepareMailHtml', () => {
  const mixed =
    '<img src="https://t.example/p.gif"><img srcset="/a.png 1x"><table><tr><td background="https://x.example/b.png">x</td></tr></table>' +
    '<div style="color: red; background-image: url(https://x.example/c.png)">y</div>';

  it('blocks and counts 4 things, and none once allowed', () => {
    const blocked = prepare(mixed);
    expect(blocked.blokovane).toBe(4);
    expect(blocked.div.querySelector('img')!.hasAttribute('data-pelinar-blok')).toBe(true);
    expect(blocked.div.querySelector('img')!.hasAttribute('src')).toBe(false);
    expect(blocked.div.querySelector('[srcset]')).toBeNull();
    expect(blocked.div.querySelector('[background]')).toBeNull();
    expect(blocked.div.querySelector('div')!.getAttribute('style')).toBe('color: red;');
    const allowed = prepare(mixed, false);
    expect(allowed.blokovane).toBe(0);
    expect(allowed.div.querySelector('img')!.getAttribute('src')).toBe('https://t.example/p.gif');
  });

  it('protocol-relative images: over https when allowed, blocked and marked when not', () => {
    expect(prepare('<img src=" //cdn.example/a.png">', false).div.querySelector('img')!.getAttribute('src')).toBe('https://cdn.example/a.png');
    const b = prepare('<img src="//cdn.example/a.png">');
    expect([b.blokovane, b.div.querySelector('img')!.hasAttribute('data-pelinar-blok')]).toEqual([1, true]);
  });

  it('cid:, data: and relative images are never blocked', () => {
    const r = prepare('<img src="cid:a@b"><img src="data:image/png;base64,AAAA"><img src="obr/a.png">');
    expect(r.blokovane).toBe(0);
    expect(r.div.querySelectorAll('img[src]')).toHaveLength(3);
  });

  it('an inline style that loses every declaration loses the attribute', () => {
    const r = prepare('<p style="background-image: url(https://x.example/a.png)">x</p>');
    expect(r.div.querySelector('p')!.hasAttribute('style')).toBe(false);
  });

  it('posters, picture sources, image inputs and SVG images fetch nothing while blocked; each counts once', () => {
    const r = prepare(
      '<video poster="https://x.example/p.jpg"></video><picture><source srcset="https://x.example/a.webp"><img src="cid:x"></picture>' +
        '<input type="image" src="https://x.example/btn.png"><svg><image href="https://x.example/s.png"></image></svg>' +
        '<link rel="stylesheet" href="https://x.example/s.css"><meta http-equiv="refresh" content="0;url=https://x.example/">',
    );
    expect(r.blokovane).toBe(6);
    expect(r.html).not.toMatch(/https:\/\/x\.example/);
  });

  it('no script and no event handler survives', () => {
    const r = prepare('<p onclick="alert(1)">a</p><script>alert(2)</script><a href="javascript:alert(3)">b</a><img src="cid:x" onerror="alert(4)">', false);
    expect(r.html).not.toMatch(/alert|onclick|onerror|script|javascript/i);
  });

  it('style elements lose their imports', () => {
    const r = prepare('<style>@import "https://x.example/a.css"; p { color: red }</style><p>x</p>', false);
    expect(r.html).not.toContain('@import');
  });
});

describe('insecure images', () => {
  it('http:// after src= or background= becomes x-blocked://', () => {
    const html = '<img src="http://a.example/1.png"> <td background=\'HTTP://b.example/2.png\'> <img src=http://c.example/3.png> <a href="http://d.example">';
    expect(insecureImageCount(html)).toBe(2);
    expect(blockInsecureImages(html)).toBe(
      '<img src="x-blocked://a.example/1.png"> <td background=\'x-blocked://b.example/2.png\'> <img src=http://c.example/3.png> <a href="http://d.example">',
    );
  });
});
