import { describe, expect, it } from 'vitest';
import { linkifyText } from './linkifyText';

describe('linkifyText', () => {
  it.each([
    ['Pozri https://example.com/a.', 'Pozri <a href="https://example.com/a">https://example.com/a</a>.'],
    ['(viď https://example.com/a)', '(viď <a href="https://example.com/a">https://example.com/a</a>)'],
    ['https://sk.wikipedia.org/wiki/Ko%C5%A1ice_(mesto)', '<a href="https://sk.wikipedia.org/wiki/Ko%C5%A1ice_(mesto)">https://sk.wikipedia.org/wiki/Ko%C5%A1ice_(mesto)</a>'],
    ['www.example.sk, potom', '<a href="https://www.example.sk">www.example.sk</a>, potom'],
    ['Píš na jan.kral@example.sk!', 'Píš na <a href="mailto:jan.kral@example.sk">jan.kral@example.sk</a>!'],
    ['<b>"x" & y</b>', '&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;'],
    ['https://e.example/?a="><script>', '<a href="https://e.example/?a=">https://e.example/?a=</a>&quot;&gt;&lt;script&gt;'],
    ['bez odkazov', 'bez odkazov'],
  ])('%j', (text, html) => expect(linkifyText(text)).toBe(html));
});
