import { beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_TON, rememberTon, TON_STORAGE_KEY, tonAddress, tonFor, tonInstruction, tonLabel } from './aiTon';
import { answerParagraphs, footerText, markLinks } from './answerView';
import { contrastRatio, parseColor } from './hiddenText';
import { mergeNalezy, threadToAiText } from './mailText';
import { stripQuotedText } from './quoted';
import {
  formatGb,
  isLocalAiUrl,
  isNewerVersion,
  progressPercent,
  progressText,
  recommendedModel,
  type AiPullProgress,
} from './settingsView';
import type { AiVysledok } from './types';

describe('tone memory', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['Jana Nová <Jana@Firma.SK>', 'jana@firma.sk'],
    ['  peter@x.sk , iny@y.sk', 'peter@x.sk'],
    ['"Nová, Jana" <jana@firma.sk>', 'jana@firma.sk'],
    ['', ''],
  ])('address of %j is %j', (text, address) => expect(tonAddress(text)).toBe(address));

  it('remembers per sender and falls back to the account, then the default', () => {
    rememberTon({ ton: 'formalny', dlzka: 'podrobna' }, 'Šéf <sef@firma.sk>', 'a1');
    expect(tonFor('sef@firma.sk', 'a2')).toEqual({ ton: 'formalny', dlzka: 'podrobna' });
    expect(tonFor('novy@firma.sk', 'a1')).toEqual({ ton: 'formalny', dlzka: 'podrobna' });
    expect(tonFor('novy@firma.sk', 'a2')).toEqual(DEFAULT_TON);
  });

  it.each([
    ['unknown tone', { 'od:x@y.sk': { ton: 'drzy', dlzka: 'stredna' } }],
    ['unknown length', { 'od:x@y.sk': { ton: 'formalny', dlzka: 'roman' } }],
    ['not an object', { 'od:x@y.sk': 'formalny' }],
  ])('an invalid entry (%s) gives the default', (_, stored) => {
    localStorage.setItem(TON_STORAGE_KEY, JSON.stringify(stored));
    expect(tonFor('x@y.sk', 'a1')).toEqual(DEFAULT_TON);
  });

  it('an unreadable store counts as empty', () => {
    localStorage.setItem(TON_STORAGE_KEY, '{nie json');
    expect(tonFor('x@y.sk', 'a1')).toEqual(DEFAULT_TON);
    rememberTon({ ton: 'priatelsky', dlzka: 'strucna' }, 'x@y.sk', null);
    expect(tonFor('x@y.sk', null)).toEqual({ ton: 'priatelsky', dlzka: 'strucna' });
  });

  it('keeps the newest 300 senders; writing one again makes it the newest', () => {
    for (let i = 0; i < 300; i++) rememberTon({ ton: 'formalny', dlzka: 'strucna' }, `s${i}@x.sk`, 'a1');
    rememberTon({ ton: 'priatelsky', dlzka: 'podrobna' }, 's0@x.sk', 'a1');
    rememberTon({ ton: 'formalny', dlzka: 'strucna' }, 'novy@x.sk', 'a1');
    const keys = Object.keys(JSON.parse(localStorage.getItem(TON_STORAGE_KEY)!)).filter((k) => k.startsWith('od:'));
    expect(keys).toHaveLength(300);
    expect(keys).not.toContain('od:s1@x.sk');
    expect(keys).toContain('od:s0@x.sk');
    expect(keys.at(-1)).toBe('od:novy@x.sk');
  });

  it.each([
    [{ ton: 'neutralny', dlzka: 'stredna' }, '', 'Neutrálne · Stredne'],
    [{ ton: 'formalny', dlzka: 'stredna' }, 'tón formálny a profesionálny, vykanie', 'Formálne · Stredne'],
    [{ ton: 'neutralny', dlzka: 'strucna' }, 'veľmi stručne, najviac 2–3 krátke vety', 'Neutrálne · Stručne'],
    [
      { ton: 'priatelsky', dlzka: 'podrobna' },
      'tón priateľský, ľudský a srdečný; podrobnejšie, 6–10 viet, odpovedz na všetky body',
      'Priateľsky · Podrobne',
    ],
  ])('instruction and label of %j', (choice, instruction, label) => {
    expect(tonInstruction(choice)).toBe(instruction);
    expect(tonLabel(choice)).toBe(label);
  });
});

describe('quoted text', () => {
  it.each([
    ['Ahoj\n\nOn Mon, 1 Dec 2025, Jana <j@x.sk> wrote:\n> staré', 'Ahoj'],
    ['Dobrý deň\nDňa 1. 12. 2025 o 10:00 Jana Nová napisal\nstaré', 'Dobrý deň'],
    ['Text\nJana Nová napísal(a):\nstaré', 'Text'],
    ['Text\n-----Original Message-----\nstaré', 'Text'],
    ['Text\n---------- Forwarded message ---------\nstaré', 'Text'],
    ['Text\nOd: Jana <j@x.sk>\nstaré', 'Text'],
    ['a\n> citát\n  > ďalší\nb', 'a\nb'],
    ['a\n\n\n\nb', 'a\n\nb'],
    ['Od: pondelka platí nový cenník', 'Od: pondelka platí nový cenník'],
  ])('%j → %j', (text, out) => expect(stripQuotedText(text)).toBe(out));
});

describe('thread text', () => {
  it('cuts each mail at 2,500 characters and labels it with sender and date', () => {
    const long = 'a'.repeat(3000);
    const { text } = threadToAiText([
      { od: 'Jana <j@x.sk>', datum: '2025-12-01T10:00:00Z', telo: { html: '', text: long } },
      { od: 'p@x.sk', datum: 'nie dátum', telo: { html: '', text: 'krátko\n> citát' } },
    ]);
    const [first, second] = text.split('\n\n');
    expect(first).toBe(`--- Od: Jana <j@x.sk> · ${new Date('2025-12-01T10:00:00Z').toLocaleString('sk-SK')}\n${'a'.repeat(2500)} […]`);
    expect(second).toBe('--- Od: p@x.sk · nie dátum\nkrátko');
  });

  it('merges findings without repeating a kind and description', () => {
    const a = { druh: 'skryty_text', popis: 'X' };
    const b = { druh: 'pokyn_pre_ai', popis: 'Y' };
    expect(mergeNalezy([a], null, [b, { ...a, ukazka: 'iná' }], [{ druh: 'skryty_text', popis: 'Z' }])).toEqual([
      a,
      b,
      { druh: 'skryty_text', popis: 'Z' },
    ]);
  });
});

describe('contrast', () => {
  it.each([
    ['rgb(255, 255, 255)', 'rgb(255, 255, 255)', 1],
    ['rgb(0, 0, 0)', 'rgb(255, 255, 255)', 21],
    ['rgb(254, 254, 254)', 'rgb(255, 255, 255)', 1.01],
    ['rgba(0, 0, 0, 0.05)', 'rgb(255, 255, 255)', 1.1],
  ])('%s on %s', (fg, bg, ratio) =>
    expect(contrastRatio(parseColor(fg)!, parseColor(bg)!)).toBeCloseTo(ratio, 1),
  );
  it.each([
    ['transparent', { r: 0, g: 0, b: 0, a: 0 }],
    ['rgba(1, 2, 3, 0.5)', { r: 1, g: 2, b: 3, a: 0.5 }],
    ['rgb(1 2 3 / 50%)', { r: 1, g: 2, b: 3, a: 0.5 }],
    ['color(srgb 1 0 0)', null],
  ])('parses %s', (text, rgba) => expect(parseColor(text)).toEqual(rgba));
});

describe('answer view', () => {
  const odkazy = [
    { url: 'https://a.sk/x', host: 'a.sk', v_emaile: true },
    { url: 'https://a.sk', host: 'a.sk', v_emaile: true },
    { url: 'http://zle.example/p', host: 'zle.example', v_emaile: false },
  ];
  it('marks each link where it first occurs, the earliest match winning', () => {
    expect(markLinks('Pozri https://a.sk/x a http://zle.example/p, potom https://a.sk.', odkazy)).toEqual([
      { text: 'Pozri ' },
      { text: 'https://a.sk/x', odkaz: odkazy[0] },
      { text: ' a ' },
      { text: 'http://zle.example/p', odkaz: odkazy[2] },
      { text: ', potom ' },
      { text: 'https://a.sk', odkaz: odkazy[0].url === 'https://a.sk' ? odkazy[0] : odkazy[1] },
      { text: '.' },
    ]);
    expect(markLinks('bez odkazov', odkazy)).toEqual([{ text: 'bez odkazov' }]);
  });

  it('writes the footer and paragraphs', () => {
    const v = { model: 'gemma3:1b', mimo_zariadenia: false } as AiVysledok;
    expect(footerText(v, [{ druh: 'orezane', popis: 'Text bol skrátený' }])).toBe(
      'Ollama v zariadení (gemma3:1b) · Text bol skrátený · AI nič neodošle ani neotvorí, je to len návrh',
    );
    expect(footerText({ ...v, mimo_zariadenia: true }, [])).toBe(
      'Ollama mimo zariadenia (gemma3:1b) · AI nič neodošle ani neotvorí, je to len návrh',
    );
    expect(answerParagraphs('  Dobrý deň,\nďakujem <b>&</b>.\n\n\nS pozdravom\n')).toBe(
      '<p>Dobrý deň,<br>ďakujem &lt;b&gt;&amp;&lt;/b&gt;.</p><p>S pozdravom</p>',
    );
  });
});

describe('settings view', () => {
  it.each([
    [8, 'gemma3:1b'],
    [12, 'gemma3:4b'],
    [31, 'gemma3:4b'],
    [32, 'gemma3:12b'],
  ])('%i GB recommends %s', (gb, model) => expect(recommendedModel(gb)).toBe(model));

  it.each([
    ['http://127.0.0.1:11434', true],
    ['HTTP://LOCALHOST:11434', true],
    ['http://[::1]:11434', true],
    ['', true],
    ['https://127.5.0.1', true],
    ['http://192.168.1.5:11434', false],
    ['http://localhost.evil.sk', true],
    ['ftp://127.0.0.1', false],
  ])('%j is local: %s', (url, local) => expect(isLocalAiUrl(url)).toBe(local));

  it.each([
    ['0.5.10', '0.5.7', true],
    ['0.5.7', '0.5.10', false],
    ['0.6', '0.5.10', true],
    ['0.5.7', '0.5.7', false],
    ['1.0.0', '0.9.x', true],
    ['0.5.7.9', '0.5.7.1', false],
  ])('%s newer than %s: %s', (newest, installed, newer) => expect(isNewerVersion(newest, installed)).toBe(newer));

  it.each([
    [3_338_000_000, '3,3 GB'],
    [815_000_000, '0,8 GB'],
    [2_000_000_000, '2 GB'],
    [0, '?'],
    [undefined, '?'],
  ])('%s bytes → %s', (bytes, text) => expect(formatGb(bytes)).toBe(text));

  const p = (status: string, percent = 0, hotovo_mb = 0, spolu_mb = 0): AiPullProgress => ({
    model: 'gemma3:1b',
    status,
    percent,
    hotovo_mb,
    spolu_mb,
  });
  it.each([
    [null, 'Pripájam sa k Ollame…', ''],
    [p('pulling manifest'), 'Zisťujem, čo treba stiahnuť…', ''],
    [p('pulling 1a2b3c', 42.4, 345.6, 815.2), 'Sťahujem 346 / 815 MB', '42 %'],
    [p('pulling 1a2b3c', 0, 0, 0), 'pulling 1a2b3c', ''],
    [p('verifying sha256 digest', 100), 'Overujem stiahnuté dáta…', '100 %'],
    [p('writing manifest'), 'Zapisujem…', ''],
    [p('removing any unused layers'), 'Upratujem…', ''],
    [p('success', 100), 'Hotovo', '100 %'],
    [p('hotovo'), 'Hotovo', ''],
    [p('niečo iné'), 'niečo iné', ''],
  ])('progress %j', (progress, text, percent) => {
    expect(progressText(progress)).toBe(text);
    expect(progressPercent(progress)).toBe(percent);
  });
});
