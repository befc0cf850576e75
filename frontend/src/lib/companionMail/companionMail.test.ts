// The companion mail view on the fake back end: dates in Bratislava's zone, words and sizes,
// the plain-http rewrite, the reply and new-message presets, and what the list and thread
// reads send and change.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import type { ZorveloSprava, ZorveloVlakno, ZorveloVlaknoDetail } from '../api/types';
import { AppState } from '../frame/appState.svelte';
import { followCompanionMailboxes, loadCompanionMailboxes } from '../frame/companion';
import { makeMailWindow, type MailWindow } from '../list/mailWindow';
import { openFolder, refreshList } from '../list/navigation';
import { ListState } from '../list/listState.svelte';
import { ReaderState } from '../reader/readerState.svelte';
import {
  afterCompanionSend,
  loadCompanionThreads,
  openCompanionThread,
  replyInCompanionThread,
  writeFromCompanionMailbox,
} from './mailView.svelte';
import { attachmentTitle, companionDate, messageWord, newMessagePreset, replyPreset, withoutHttpImages } from './threads';

const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

const sprava = (over: Partial<ZorveloSprava>): ZorveloSprava => ({
  id: 1, message_id: '<m1@x.sk>', od_email: 'eva@klient.sk', od_meno: 'Eva Klientová', komu: 'tim@firma.sk', kopia: '', predmet: 'Objednávka',
  html: '', text: '', smer: 'inbound', datum: '2024-03-05 14:30:00', prilohy: [], ...over,
});
const vlakno = (over: Partial<ZorveloVlakno>): ZorveloVlakno => ({
  id: 42, predmet: 'Objednávka', datum: '2024-03-05 14:30:00', precitane: false, ucet_id: 5, od_email: 'eva@klient.sk', od_meno: 'Eva',
  komu: '', smer: 'inbound', pocet: 1, prilohy: false, ...over,
});
const MAILBOXES = [
  { id: 4, nazov: 'Info', email: 'info@firma.sk', neprecitane: 0 },
  { id: 5, nazov: 'Obchod', email: 'obchod@firma.sk', neprecitane: 2 },
];

describe('companionDate', () => {
  // The zone of the tests is Europe/Bratislava: UTC+1 in winter, UTC+2 in summer.
  it.each([
    ['no zone is UTC', '2024-03-05 14:30:00', '5. 3. 2024 15:30'],
    ['no zone in summer', '2024-07-05 14:30:00', '5. 7. 2024 16:30'],
    ['a positive offset as written', '2024-07-05 14:30:00+02:00', '5. 7. 2024 14:30'],
    ['a negative offset as written', '2024-03-05 14:30:00-05:00', '5. 3. 2024 20:30'],
    ['Z', '2024-03-05T14:30:00Z', '5. 3. 2024 15:30'],
    ['fractions without zone', '2024-03-05 14:30:00.250', '5. 3. 2024 15:30'],
    ['junk stays as it came', 'zajtra ráno', 'zajtra ráno'],
    ['empty', '', ''],
    ['absent', null, ''],
  ])('%s', (_, text, shown) => {
    expect(companionDate(text).replace(/\u00a0/g, ' ')).toBe(shown);
  });
});

describe('words and sizes', () => {
  it.each([
    [1, 'správa'],
    [2, 'správy'],
    [4, 'správy'],
    [0, 'správ'],
    [5, 'správ'],
    [12, 'správ'],
  ])('%i %s', (n, word) => expect(messageWord(n)).toBe(word));

  it.each([
    [0, 'stiahnuť a otvoriť'],
    [511, '0 kB · stiahnuť a otvoriť'],
    [1536, '2 kB · stiahnuť a otvoriť'],
    [10 * 1024 * 1024, '10240 kB · stiahnuť a otvoriť'],
  ])('attachment of %i bytes', (velkost, title) => expect(attachmentTitle({ velkost })).toBe(title));
});

describe('withoutHttpImages', () => {
  it.each([
    ['src', '<img src="http://t.example/a.png">', 'x-blocked://t.example/a.png', 'http:'],
    ['upper case', '<IMG SRC=\'HTTP://t.example/a.png\'>', 'x-blocked://t.example/a.png', 'HTTP:'],
    ['background', '<td background="http://t.example/b.png">x</td>', 'x-blocked://t.example/b.png', 'http:'],
    ['https stays', '<img src="https://t.example/a.png">', 'https://t.example/a.png', 'x-blocked'],
    ['srcset with an http candidate goes', '<img src="https://t.example/a.png" srcset="http://t.example/a2.png 2x">', 'https://t.example/a.png', 'srcset'],
    ['CSS url()', '<div style="background:url(http://t.example/c.png)">x</div>', 'x-blocked://t.example/c.png', 'http:'],
    ['style sheet', '<style>p{background:url("http://t.example/d.png")}</style><p>x</p>', 'x-blocked://t.example/d.png', 'http:'],
    ['SVG image', '<svg><image href="http://t.example/e.png"></image></svg>', 'x-blocked://t.example/e.png', 'http:'],
    ['a link stays a link', '<a href="http://klient.sk/">web</a>', 'href="http://klient.sk/"', 'x-blocked'],
    ['entities', '<img src="&#104;ttp://t.example/f.png">', 'x-blocked://t.example/f.png', 'http:'],
    ['a line break in the scheme', '<img src="ht\ntp://t.example/g.png">', 'x-blocked://t.example/g.png', 'http:'],
    ['blanks in front', '<video poster=" http://t.example/h.png"></video>', 'x-blocked://t.example/h.png', 'http:'],
    ['@import', '<style>@import "http://t.example/i.css"; p{color:red}</style>', 'x-blocked://t.example/i.css', 'http:'],
    ['escapes in CSS take the whole style', '<p style="background:url(h\\74tp://t.example/j.png);color:red">x</p>', '<p>x</p>', 'j.png'],
    ['escapes in a style sheet take the sheet', '<style>p{background:url("\\68ttp://t.example/k.png")}</style><p>x</p>', '<style></style>', 'k.png'],
    ['an input picture', '<input type="image" src="http://t.example/l.png">', 'x-blocked://t.example/l.png', 'http:'],
  ])('%s', (_, html, kept, gone) => {
    const out = withoutHttpImages(html);
    expect(out).toContain(kept);
    expect(out).not.toContain(gone);
  });
});

describe('presets', () => {
  const thread = (spravy: ZorveloSprava[], over: Partial<ZorveloVlaknoDetail> = {}): ZorveloVlaknoDetail => ({ id: 42, predmet: 'Objednávka', ucet_id: 5, spravy, ...over });

  it.each([
    ['answers the newest inbound message', [sprava({ id: 1 }), sprava({ id: 2, message_id: '<m2@x.sk>', od_meno: '' , od_email: 'ivo@klient.sk' }), sprava({ id: 3, smer: 'outbound', message_id: '<m3@x.sk>' })], 'ivo@klient.sk', '<m2@x.sk>'],
    ['all outbound: the last', [sprava({ id: 1, smer: 'outbound' }), sprava({ id: 2, smer: 'outbound', message_id: '<m2@x.sk>', od_meno: 'Tím', od_email: 'obchod@firma.sk' })], 'Tím <obchod@firma.sk>', '<m2@x.sk>'],
    ['a name and the address', [sprava({})], 'Eva Klientová <eva@klient.sk>', '<m1@x.sk>'],
  ])('reply target: %s', (_, spravy, to, inReplyTo) => {
    const p = replyPreset(thread(spravy), MAILBOXES)!;
    expect([p.to, p.inReplyTo, p.zorvelo]).toEqual([to, inReplyTo, { ucetId: 5, vlaknoId: 42, email: 'obchod@firma.sk' }]);
  });

  it.each([
    ['Objednávka', 'Re: Objednávka'],
    ['Re: Objednávka', 'Re: Objednávka'],
    ['RE: Objednávka', 'Re: RE: Objednávka'],
    ['re: x', 'Re: re: x'],
    ['', 'Re: '],
  ])('reply subject of %j', (predmet, subject) => {
    expect(replyPreset(thread([sprava({})], { predmet }), MAILBOXES)!.subject).toBe(subject);
  });

  it('quotes the HTML without its style sheets, or the text escaped', () => {
    const html = replyPreset(thread([sprava({ html: '<style>body{display:none}</style><p>Dobrý deň</p>' })]), MAILBOXES)!.quote!;
    expect(html).toBe('<br><br><blockquote style="border-left:2px solid #ccc;margin:0;padding-left:10px;color:#555"><p>Dobrý deň</p></blockquote>');
    const text = replyPreset(thread([sprava({ text: 'a < b & c > d' })]), MAILBOXES)!.quote!;
    expect(text).toContain('<pre style="white-space:pre-wrap;font-family:inherit">a &lt; b &amp; c &gt; d</pre>');
  });

  it('a thread without a mailbox or messages', () => {
    expect(replyPreset(thread([sprava({})], { ucet_id: null }), MAILBOXES)!.zorvelo).toEqual({ ucetId: 0, vlaknoId: 42, email: '' });
    expect(replyPreset(thread([sprava({})], { ucet_id: 9 }), MAILBOXES)!.zorvelo!.email).toBe('');
    expect(replyPreset(thread([]), MAILBOXES)).toBeNull();
  });

  it.each([
    ['5', { to: '', subject: '', quote: '', inReplyTo: '', zorvelo: { ucetId: 5, vlaknoId: null, email: 'obchod@firma.sk' } }],
    ['9', null],
    ['*', null],
  ])('new message from mailbox %s', (id, preset) => expect(newMessagePreset(id, MAILBOXES)).toEqual(preset));
});

describe('the view on the fake back end', () => {
  let backend: FakeBackend;
  let w: MailWindow;
  beforeEach(() => {
    backend = new FakeBackend().install();
    w = makeMailWindow(new AppState(), new ListState(), new ReaderState());
    w.app.profile = { zorvelo: { url: 'https://zorvelo.test', posta: true } };
    w.app.companionMailboxes = MAILBOXES.map((m) => ({ ...m }));
  });
  afterEach(() => backend.uninstall());

  it('reads the list with the label "inbox", limit 80 and the trimmed search; "*" is the first mailbox', async () => {
    backend.answer('zorvelo_posta', [vlakno({})]);
    w.companionMail.search = '  faktúra  ';
    await openFolder(w, { accountId: '*', folder: '__mposta__' });
    expect(w.app.currentView).toEqual({ accountId: '4', folder: '__mposta__' });
    expect(backend.argsText('zorvelo_posta')).toEqual(['{"ucet":4,"label":"inbox","q":"faktúra","limit":80}']);
    w.companionMail.search = '';
    await refreshList(w);
    expect(backend.calls.at(-1)!.argsText).toBe('{"ucet":4,"label":"inbox","q":"","limit":80}');
    expect(w.companionMail.threads.map((t) => t.id)).toEqual([42]);
  });

  it('a failed list read shows its text and empties the list; the newest of two reads wins', async () => {
    await openFolder(w, { accountId: '5', folder: '__mposta__' });
    backend.fail('zorvelo_posta', 'Zorvelo 502: dole');
    await loadCompanionThreads(w);
    expect([w.companionMail.error, w.companionMail.threads, w.companionMail.loading]).toEqual(['Zorvelo 502: dole', [], false]);

    let releaseFirst: () => void = () => {};
    backend.answer('zorvelo_posta', () => new Promise((done) => (releaseFirst = () => done([vlakno({ id: 1 })]))));
    const older = loadCompanionThreads(w);
    await settle();
    backend.answer('zorvelo_posta', [vlakno({ id: 2 })]);
    await loadCompanionThreads(w);
    releaseFirst();
    await older;
    expect(w.companionMail.threads.map((t) => t.id)).toEqual([2]);
    expect(w.companionMail.error).toBe('');
  });

  it('opening an unread thread lowers its mailbox count once, never below 0', async () => {
    backend.answer('zorvelo_posta_vlakno', (a: Record<string, unknown>) => ({ id: a.id, predmet: 'x', ucet_id: 5, spravy: [sprava({})] }));
    await openFolder(w, { accountId: '5', folder: '__mposta__' });
    w.companionMail.threads = [vlakno({ id: 42 }), vlakno({ id: 43, ucet_id: 4 })];
    await openCompanionThread(w, w.companionMail.threads[0]);
    expect(w.app.companionMailboxes.map((m) => m.neprecitane)).toEqual([0, 1]);
    expect(w.companionMail.threads[0].precitane).toBe(true);
    await openCompanionThread(w, w.companionMail.threads[0]);
    expect(w.app.companionMailboxes.map((m) => m.neprecitane)).toEqual([0, 1]);
    await openCompanionThread(w, w.companionMail.threads[1]);
    expect(w.app.companionMailboxes.map((m) => m.neprecitane)).toEqual([0, 1]);
    expect(w.companionMail.open!.id).toBe(43);
  });

  it('a failed thread read keeps the open thread and the list', async () => {
    backend.answer('zorvelo_posta_vlakno', { id: 42, predmet: 'x', ucet_id: 5, spravy: [] });
    await openFolder(w, { accountId: '5', folder: '__mposta__' });
    w.companionMail.threads = [vlakno({ id: 42, precitane: true }), vlakno({ id: 43 })];
    await openCompanionThread(w, w.companionMail.threads[0]);
    backend.fail('zorvelo_posta_vlakno', 'odpoveď Zorvela: Failed to read JSON: x');
    await openCompanionThread(w, w.companionMail.threads[1]);
    expect([w.companionMail.open!.id, w.companionMail.threads.length, w.companionMail.error]).toEqual([42, 2, 'odpoveď Zorvela: Failed to read JSON: x']);
    expect(w.app.companionMailboxes[1].neprecitane).toBe(2);
  });

  it('of two threads clicked in quick succession the later one stays open', async () => {
    await openFolder(w, { accountId: '5', folder: '__mposta__' });
    let releaseFirst: () => void = () => {};
    backend.answer('zorvelo_posta_vlakno', () => new Promise((done) => (releaseFirst = () => done({ id: 42, predmet: 'a', ucet_id: 5, spravy: [] }))));
    const first = openCompanionThread(w, vlakno({ id: 42, precitane: true }));
    await settle();
    backend.answer('zorvelo_posta_vlakno', { id: 43, predmet: 'b', ucet_id: 5, spravy: [] });
    await openCompanionThread(w, vlakno({ id: 43, precitane: true }));
    releaseFirst();
    await first;
    expect(w.companionMail.open!.id).toBe(43);
  });

  it('reply and new message set the composer preset; another folder closes the thread', async () => {
    backend.answer('zorvelo_posta', []).answer('zorvelo_posta_vlakno', { id: 42, predmet: 'Objednávka', ucet_id: 5, spravy: [sprava({})] });
    await openFolder(w, { accountId: '9', folder: '__mposta__' });
    expect(writeFromCompanionMailbox(w.app)).toBe(true);
    expect(w.app.composerPreset).toBeNull();
    await openFolder(w, { accountId: '5', folder: '__mposta__' });
    writeFromCompanionMailbox(w.app);
    expect(w.app.composerPreset!.zorvelo).toEqual({ ucetId: 5, vlaknoId: null, email: 'obchod@firma.sk' });
    await openCompanionThread(w, vlakno({ precitane: true }));
    replyInCompanionThread(w);
    expect(w.app.composerPreset!.subject).toBe('Re: Objednávka');
    backend.answer('cached_all', []);
    await openFolder(w, { accountId: '*', folder: '__star__' });
    expect(w.companionMail.open).toBeNull();
    expect(writeFromCompanionMailbox(w.app)).toBe(false);
  });

  it('after a send the list is read again and the open thread reopened when it is listed', async () => {
    backend.answer('zorvelo_posta', [vlakno({ id: 42, precitane: true })]).answer('zorvelo_posta_vlakno', { id: 42, predmet: 'x', ucet_id: 5, spravy: [] });
    await openFolder(w, { accountId: '5', folder: '__mposta__' });
    await openCompanionThread(w, w.companionMail.threads[0]);
    const before = backend.calls.length;
    afterCompanionSend(w);
    await settle();
    expect(backend.calls.slice(before).map((c) => c.cmd)).toEqual(['zorvelo_posta', 'zorvelo_posta_vlakno']);

    w.companionMail.threads = [];
    const again = backend.calls.length;
    afterCompanionSend(w);
    await settle();
    expect(backend.calls.slice(again).map((c) => c.cmd)).toEqual(['zorvelo_posta']);
  });
});

describe('the sidebar mailboxes follow the settings document', () => {
  let backend: FakeBackend;
  let s: AppState;
  beforeEach(() => {
    backend = new FakeBackend().install();
    backend.answer('zorvelo_posta_ucty', MAILBOXES);
    s = new AppState();
    s.profile = { zorvelo: { url: 'https://zorvelo.test', posta: true, posta_ucty: [5] } };
  });
  afterEach(() => backend.uninstall());
  const asked = () => backend.sent('zorvelo_posta_ucty').length;

  it('loads again only when the address, the switch or the chosen ids changed', async () => {
    followCompanionMailboxes(s);
    expect(asked()).toBe(0);
    await loadCompanionMailboxes(s);
    expect(s.companionMailboxes.map((m) => m.id)).toEqual([5]);
    const cases: Array<[string, Record<string, unknown>, number, number[]]> = [
      ['the same choice in a new document', { url: 'https://zorvelo.test', posta: true, posta_ucty: [5] }, 1, [5]],
      ['another choice', { url: 'https://zorvelo.test', posta: true, posta_ucty: [4, 5] }, 2, [4, 5]],
      ['the switch off', { url: 'https://zorvelo.test', posta: false, posta_ucty: [4, 5] }, 2, []],
      ['on again with no choice', { url: 'https://zorvelo.test', posta: true }, 3, [4, 5]],
      ['unpaired', { url: '', posta: true }, 3, []],
    ];
    for (const [, zorvelo, calls, ids] of cases) {
      s.profile = { zorvelo };
      followCompanionMailboxes(s);
      await settle();
      expect([asked(), s.companionMailboxes.map((m) => m.id)]).toEqual([calls, ids]);
    }
  });

  it('only the newest of two loads fills the list', async () => {
    let releaseFirst: () => void = () => {};
    backend.answer('zorvelo_posta_ucty', () => new Promise((done) => (releaseFirst = () => done(MAILBOXES))));
    const first = loadCompanionMailboxes(s);
    await settle();
    backend.answer('zorvelo_posta_ucty', MAILBOXES);
    s.profile = { zorvelo: { url: 'https://zorvelo.test', posta: true, posta_ucty: [4] } };
    await loadCompanionMailboxes(s);
    releaseFirst();
    await first;
    expect(s.companionMailboxes.map((m) => m.id)).toEqual([4]);
  });
});
