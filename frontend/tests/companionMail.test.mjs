// The companion's mailboxes in the window against the real back end and the companion stand-in
// behind post-quantum TLS: the settings boxes that choose what the panel shows, the sidebar, a
// thread with its cards, pictures and attachments, and replies through the companion checked
// where they arrive. Pictures at the three window sizes.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { run } from './harness/harness.mjs';
import { Dovecot } from './harness/dovecot.mjs';
import { control, requireZorvelo, violations } from './harness/zorvelo.mjs';

requireZorvelo('companion-mail');

const SIZES = [[1280, 820], [900, 700], [700, 800]];

// The JSON text the server must receive for a send: the keys of the command's record sorted.
const sortedJson = (o) => JSON.stringify(Object.fromEntries(Object.keys(o).sort().map((k) => [k, o[k]])));

await run('companion-mail', async (fresh) => {
  const tenant = await control('POST', '/_ctl/tenants', {});
  const base = `${process.env.ZORVELO_URL}${tenant.path}`;
  const put = (state) => control('PUT', `/_ctl/t/${tenant.id}/state`, state);
  const requests = async (path) => (await control('GET', `/_ctl/t/${tenant.id}/requests`)).filter((r) => r.path === path);
  const message = (over) => ({
    id: 1, message_id: '<m1@klient.test>', od_email: 'eva@klient.test', od_meno: 'Eva Klientová', komu: 'obchod@firma.test', kopia: '',
    predmet: 'Objednávka tovaru', html: '', text: '', smer: 'inbound', datum: '2026-12-17 08:00:00', prilohy: [], ...over,
  });
  await put({
    firmy: [{ id: 1, nazov: 'Marovia s.r.o.' }, { id: 2, nazov: 'Druhá a.s.' }],
    kontakty: { kontakty: [{ id: 8, meno: 'Eva Klientová', email: 'eva@klient.test' }], firmy: [] },
    google_kontakty: { kontakty: [{ id: 'g1', meno: 'Ivo z Googlu', email: 'ivo@gmail.test' }] },
    posta_ucty: [
      { id: 4, nazov: 'Info', email: 'info@firma.test' },
      { id: 5, nazov: 'Obchod', email: 'obchod@firma.test', neprecitane: 2, typ: 'zdielana' },
      { id: 6, nazov: '', email: 'podpora@firma.test', neprecitane: 7 },
    ],
    vlakna: [
      { id: 42, predmet: 'Objednávka tovaru', datum: '2026-12-17 08:30:00', precitane: false, hviezdicka: false, ucet_id: 5, od_email: 'eva@klient.test', od_meno: 'Eva Klientová',
        komu: 'obchod@firma.test', smer: 'inbound', uryvok: 'Dobrý deň', pocet: 3, prilohy: true },
      { id: 43, predmet: 'Re: Cenník 2027', datum: '2026-12-16 15:00:00+01:00', precitane: true, hviezdicka: true, ucet_id: 5, od_email: 'obchod@firma.test', od_meno: 'Obchod',
        komu: 'ivo@klient.test', smer: 'outbound', pocet: 1 },
    ],
    vlakno: {
      42: { id: 42, predmet: 'Objednávka tovaru', ucet_id: 5, hviezdicka: false, spravy: [
        message({ html: '<p>Dobrý deň, posielam objednávku.</p><p><img src="http://obrazky.test/sledovanie.png" alt="http"> <img src="https://obrazky.test/logo.png" alt="https"></p>' +
          '<p style="background:url(h\\74tp://obrazky.test/css.png)">pozadie</p><picture><source srcset="http://obrazky.test/zdroj.png"><img alt=""></picture>',
          prilohy: [{ nazov: 'objednavka.txt', velkost: 2048, url: `${base}/api/pelinar/subory/objednavka.txt` }, { nazov: 'chyba.pdf', velkost: 0, url: '' }] }),
        message({ id: 2, message_id: '<m2@firma.test>', od_email: 'obchod@firma.test', od_meno: 'Obchod', komu: 'eva@klient.test', smer: 'outbound',
          text: 'Ďakujeme, <overíme> & ozveme sa.', datum: '2026-12-17 09:00:00' }),
        message({ id: 3, message_id: '<m3@klient.test>', kopia: 'ivo@klient.test', html: '<style>p { color: red }</style><p>Ešte jedna otázka k dodaniu.</p>', datum: '2026-12-17 10:15:00' }),
      ] },
    },
    subory: { 'objednavka.txt': { text: 'Objednávka č. 7' } },
    odoslane: { ok: true, message_id: 99, thread_id: 42 },
  });

  const h = await fresh();
  await h.stubOutside();
  const d = new Dovecot();
  const added = JSON.parse(await h.backend.call('add_account', JSON.stringify({ input: d.account() })));
  h.check('a local account', !!added.ok, added.err);
  const paired = JSON.parse(await h.backend.call('zorvelo_sparovat', JSON.stringify({ url: base, kod: 'ABCD1234', zariadenie: 'Linux' })));
  h.check('paired with the stand-in', !!paired.ok, paired.err);
  await h.open();
  await h.page.waitForSelector('.side-entry >> text=Všetky doručené');
  h.eq('the panel shows no companion mailboxes while the switch is off', await h.page.locator('.side-heading', { hasText: 'Zorvelo pošta' }).count(), 0);

  // ---------------------------------------------------------------- the settings boxes
  await h.page.locator('button[title="Účty, podpisy, vzhľad, synchronizácia"]').click();
  await h.page.locator('.section-btn', { hasText: 'Zorvelo' }).click();
  const box = h.page.locator('[data-testid="zorvelo-posta"]');
  await box.waitFor();
  await box.locator('.mp-switch input').check();
  h.check('switched on: the line, then the rows', await h.waitFor(async () => (await box.locator('.mp-row').count()) === 3, 10_000));
  h.eq('the success line', await h.page.textContent('[data-testid="zorvelo-success"]'), 'Schránky Zorvela sú v bočnom paneli pod „Zorvelo pošta“.');
  h.eq('every row shown, none picked; avatars, unread pills and the foot line', [
    await box.locator('.mp-row.on').count(), await box.locator('.mp-row.picked').count(),
    await box.locator('.mp-av').allTextContents(), await box.locator('.mp-row .pill').allTextContents(), await box.locator('.mp-foot').textContent(),
  ], [3, 0, ['IN', 'OB', 'PO'], ['2 nové', '7 nových'], 'V paneli sú všetky schránky · výber je v profile, platí na všetkých zariadeniach.']);
  h.check('the sidebar lists all three', await h.waitFor(async () => (await h.page.locator('.sidebar .side-entry', { hasText: /^(Info|Obchod)/ }).count()) === 2));

  await box.locator('.mp-row', { hasText: 'Obchod' }).click();
  h.check('picking Obchod dims the others and names 1 of 3', await h.waitFor(async () => (await box.locator('.mp-foot').textContent()).startsWith('V paneli: 1 z 3')));
  h.eq('sent the one id', h.sent('zorvelo_posta_ucty_set').at(-1)?.args, { ids: [5] });
  h.eq('only Obchod is on and picked', [await box.locator('.mp-row.on .mp-names b').allTextContents(), await box.locator('.mp-row.picked .mp-names b').allTextContents()], [['Obchod'], ['Obchod']]);

  // companies: all are on while none is chosen; one off sends the other, the last one is refused
  const kk = h.page.locator('[data-testid="zorvelo-kontakty"]');
  await kk.locator('.kk-firm').first().waitFor();
  h.eq('no company chosen: both primary', await kk.locator('.kk-firm.primary').count(), 2);
  await kk.locator('.kk-firm', { hasText: 'Marovia' }).click();
  h.check('one off sends the other company', await h.waitFor(async () => JSON.stringify(h.sent('zorvelo_set_firmy').at(-1)?.args) === '{"firmy":[2]}'));
  h.check('saved: the line', await h.waitFor(async () => (await h.page.textContent('[data-testid="zorvelo-success"]').catch(() => '')) === 'Výber firiem uložený, kontakty obnovené.'));
  const setCalls = h.sent('zorvelo_set_firmy').length;
  await kk.locator('.kk-firm', { hasText: 'Druhá' }).click();
  h.eq('the last company cannot go: the error and no call', [await h.page.textContent('[data-testid="zorvelo-error"]'), h.sent('zorvelo_set_firmy').length],
    ['Aspoň jedna firma musí ostať zapnutá.', setCalls]);
  await kk.locator('.kk-firm', { hasText: 'Marovia' }).click();
  h.check('both again: the empty list', await h.waitFor(async () => JSON.stringify(h.sent('zorvelo_set_firmy').at(-1)?.args) === '{"firmy":[]}'));
  h.check('the address book was asked for the company', (await requests('/api/pelinar/kontakty')).some((r) => r.query === 'x=1&ws=2'));

  // While a company change is under way the tab's controls wait, but a mailbox click still goes out.
  const held = h.hold('zorvelo_set_firmy');
  const before = h.sent('zorvelo_set_firmy').length;
  await kk.locator('.kk-firm', { hasText: 'Druhá' }).click();
  await h.waitFor(async () => h.sent('zorvelo_set_firmy').length > before);
  h.eq('busy: the switches and company buttons wait, "Pracujem…" shows',
    [await kk.locator('.kk-firm').first().isDisabled(), await box.locator('.mp-switch input').isDisabled(), ((await h.page.textContent('.z-busy')) ?? '').trim()], [true, true, 'Pracujem…']);
  await box.locator('.mp-row', { hasText: 'Info' }).click();
  h.check('a mailbox click is not held back', await h.waitFor(async () => JSON.stringify(h.sent('zorvelo_posta_ucty_set').at(-1)?.args) === '{"ids":[5,4]}'));
  held.release(JSON.parse(await h.backend.call('zorvelo_set_firmy', h.sent('zorvelo_set_firmy').at(-1).argsText)).ok);
  h.check('the company change ends', await h.waitFor(async () => !(await kk.locator('.kk-firm').first().isDisabled())));
  await box.locator('.mp-row', { hasText: 'Info' }).click();
  h.check('Info unpicked again', await h.waitFor(async () => JSON.stringify(h.sent('zorvelo_posta_ucty_set').at(-1)?.args) === '{"ids":[5]}'));
  await kk.locator('.kk-firm', { hasText: 'Druhá' }).click();
  h.check('both companies again', await h.waitFor(async () => JSON.stringify(h.sent('zorvelo_set_firmy').at(-1)?.args) === '{"firmy":[]}'));
  h.check('and the tab is idle', await h.waitFor(async () => !(await kk.locator('.kk-firm').first().isDisabled())));
  // Google contacts: off deletes them and counts again, on brings them in at once.
  const googleSwitch = kk.locator('.kk-google input');
  await googleSwitch.uncheck();
  h.check('Google off: sent, counted again', await h.waitFor(async () =>
    JSON.stringify(h.sent('zorvelo_google_kontakty_set').at(-1)?.args) === '{"zapnut":false}' && (await kk.locator('.kk-counts').textContent()) === 'Zorvelo 1 · Google 0', 10_000),
    await kk.locator('.kk-counts').textContent());
  await googleSwitch.check();
  h.check('Google on: the contacts are imported and both counts named', await h.waitFor(async () =>
    (await h.page.textContent('[data-testid="zorvelo-success"]').catch(() => '')) === 'Kontakty obnovené: Zorvelo 1, Google 1.', 10_000),
    await h.page.textContent('[data-testid="zorvelo-success"]').catch(() => ''));
  h.eq('and the counts line', await kk.locator('.kk-counts').textContent(), 'Zorvelo 1 · Google 1');
  for (const [w, ht] of SIZES) {
    await h.page.setViewportSize({ width: w, height: ht });
    await box.scrollIntoViewIfNeeded();
    await h.shot('tab-mailboxes', w, ht);
    await kk.scrollIntoViewIfNeeded();
    await h.shot('tab-contacts', w, ht);
  }
  await h.page.setViewportSize({ width: 1280, height: 820 });
  await h.page.keyboard.press('Escape');
  await h.page.waitForSelector('.zorvelo-tab', { state: 'detached' });

  // ---------------------------------------------------------------- the sidebar and the list
  h.eq('the sidebar: only the chosen mailbox with its unread count', await h.page.locator('.sidebar .side-entry', { hasText: 'Obchod' }).locator('.side-count').textContent(), '2');
  h.eq('and no other companion mailbox', await h.page.locator('.sidebar .side-entry', { hasText: 'Info' }).count(), 0);
  await h.page.locator('.sidebar .side-entry', { hasText: 'Obchod' }).click();
  await h.page.waitForSelector('.cm-row, .cm-error');
  h.eq('no error line', await h.page.locator('.cm-error').count() ? await h.page.textContent('.cm-error') : '', '');
  h.eq('the list read: mailbox 5, inbox, 80', h.sent('zorvelo_posta').at(-1)?.args, { ucet: 5, label: 'inbox', q: '', limit: 80 });
  h.eq('the title is the mailbox name', await h.page.textContent('.list-title h1'), 'Obchod');
  h.eq('rows: sender or "Komu:", count pill, chip', await h.page.$$eval('.cm-row', (rs) => rs.map((r) => [r.querySelector('.row-from').textContent.replace(/\s+/g, ' ').trim(), r.querySelector('.row-snippet').textContent.trim()])),
    [['Eva Klientová 3', 'Zorvelo · Obchod · príloha'], ['Komu: ivo@klient.test', 'Zorvelo · Obchod']]);

  // ---------------------------------------------------------------- a thread
  await h.page.locator('.cm-row', { hasText: 'Objednávka tovaru' }).click();
  await h.page.waitForSelector('.cm-card');
  h.check('opening the unread thread lowers the badge', await h.waitFor(async () => (await h.page.locator('.sidebar .side-entry', { hasText: 'Obchod' }).locator('.side-count').textContent()) === '1'));
  h.eq('the head: mailbox address and three messages', (await h.page.textContent('.cm-where')).trim(), 'Schránka Zorvela · obchod@firma.test · 3 správy');
  h.eq('an outgoing card is marked', await h.page.$$eval('.cm-card', (cs) => cs.map((c) => c.classList.contains('outbound'))), [false, true, false]);
  h.eq('a text message is shown as text', (await h.page.locator('.cm-card').nth(1).locator('.mail-text, pre, .text-body').first().textContent().catch(() => ''))?.includes('Ďakujeme, <overíme> & ozveme sa.'), true);
  h.eq('attachment buttons: kB tooltip, the one without address disabled',
    [await h.page.locator('.cm-atts .att-open').first().getAttribute('title'), await h.page.locator('.cm-atts .att-open').nth(1).getAttribute('title'), await h.page.locator('.cm-atts .att-open').nth(1).isDisabled()],
    ['2 kB · stiahnuť a otvoriť', 'stiahnuť a otvoriť', true]);
  await h.page.waitForTimeout(500);
  h.eq('nothing fetched before "Zobraziť obrázky"', h.outside.filter((u) => u.includes('obrazky.test')), []);
  // the http picture is rewritten to "x-blocked:" and never counts as one that could load
  h.eq('the bar counts the blocked picture', await h.page.textContent('.cm-reader .notice p'),
    'Obrázky zo siete sú zablokované (1). Odosielateľ by z nich videl, že a kedy si správu otvoril.');
  await h.page.locator('.cm-reader .notice button', { hasText: 'Zobraziť obrázky' }).click();
  h.check('https loads after "Zobraziť obrázky"', await h.waitFor(async () => h.outside.includes('https://obrazky.test/logo.png')));
  await h.page.waitForTimeout(500);
  h.eq('the http picture never', h.outside.filter((u) => u.startsWith('http://')), []);
  for (const [w, ht] of SIZES) await h.shot('thread', w, ht);
  await h.page.setViewportSize({ width: 1280, height: 820 });

  // ---------------------------------------------------------------- an attachment
  await h.page.locator('.cm-atts .att-open', { hasText: 'objednavka.txt' }).click();
  h.check('saved: the notice', await h.waitFor(async () => (await h.page.textContent('.toast').catch(() => '')) === 'Príloha uložená do Stiahnutých', 10_000));
  h.check('the opener was asked for the saved file', await h.waitFor(async () => h.opened.some((o) => JSON.stringify(o).includes('objednavka.txt'))), h.opened);
  const downloads = join(h.work, 'home', 'Downloads');
  h.eq('the file is in Downloads with the server\'s bytes', readFileSync(join(downloads, readdirSync(downloads).find((n) => n.startsWith('objednavka'))), 'utf8'), 'Objednávka č. 7');

  // ---------------------------------------------------------------- a reply through the companion
  await h.page.locator('.cm-reader button', { hasText: 'Odpovedať' }).click();
  await h.page.waitForSelector('.compose');
  h.eq('the composer in companion mode', [await h.page.locator('.pill-from').allTextContents(), await h.page.$('button.later'), await h.page.$('.receipt'), await h.page.inputValue('#compose-subject')],
    [['zo Zorvela', 'obchod@firma.test'], null, null, 'Re: Objednávka tovaru']);
  for (const [w, ht] of SIZES) await h.shot('composer', w, ht);
  await h.page.setViewportSize({ width: 1280, height: 820 });

  const sends = async () => (await requests('/api/pelinar/posta-odoslat')).length;
  // a picture in the body is refused before anything is sent
  await h.page.evaluate(() => {
    const body = document.querySelector('.rte-body');
    body.focus();
    const dt = new DataTransfer();
    const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mP8/x8AAwMCAO+ip1sAAAAASUVORK5CYII='), (c) => c.charCodeAt(0));
    dt.items.add(new File([png], 'foto.png', { type: 'image/png' }));
    body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  await h.page.waitForSelector('.rte-body img');
  await h.page.click('.send-group .send');
  h.check('a picture: the text', await h.waitFor(async () => (await h.page.textContent('.compose-error').catch(() => '')) ===
    'Vložené obrázky zatiaľ pri odpovedi zo Zorvela nejdú — priložte ich ako odkaz alebo pošlite z vlastného účtu.'));
  await h.page.evaluate(() => {
    const body = document.querySelector('.rte-body');
    body.querySelector('img').remove();
    body.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await h.page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['%PDF'], 'zmluva.pdf', { type: 'application/pdf' }));
    document.querySelector('.compose-head').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await h.page.waitForSelector('.att-pill');
  await h.page.click('.send-group .send');
  h.check('an attachment: the text', await h.waitFor(async () => (await h.page.textContent('.compose-error').catch(() => '')) ===
    'Prílohy zatiaľ pri odpovedi zo Zorvela nejdú — pošli správu z vlastného účtu.'));
  h.eq('nothing reached the server', [h.sent('zorvelo_posta_odoslat').length, await sends()], [0, 0]);
  await h.page.click('.att-pill .pill-x');

  // the server refuses: the composer stays with what was typed
  await put({ odoslane: { ok: false } });
  await h.page.click('.rte-body');
  await h.page.keyboard.type('Dodáme v piatok.');
  await h.page.click('.send-group .send');
  h.check('"ok": false keeps the composer with its error', await h.waitFor(async () => (await h.page.textContent('.compose-error').catch(() => '')) === 'Zorvelo správu neodoslalo.', 10_000));
  h.eq('and its text', (await h.page.textContent('.rte-body')).includes('Dodáme v piatok.'), true);

  await put({ odoslane: { ok: true, message_id: 99, thread_id: 42 } });
  const threadReads = h.sent('zorvelo_posta_vlakno').length;
  await h.page.click('.send-group .send');
  h.check('sent: the composer closes and "Odoslané" shows', await h.waitFor(async () => !(await h.page.$('.compose')) && (await h.page.textContent('.toast').catch(() => '')) === 'Odoslané', 10_000));
  const sprava = h.sent('zorvelo_posta_odoslat').at(-1).args.sprava;
  const arrived = (await requests('/api/pelinar/posta-odoslat')).at(-1);
  h.eq('the reply reached the server byte for byte, keys sorted', arrived.body, sortedJson(sprava));
  h.eq('to the newest inbound message, in the thread', [sprava.ucet_id, sprava.vlakno_id, sprava.to, sprava.in_reply_to, sprava.subject],
    [5, 42, ['Eva Klientová <eva@klient.test>'], '<m3@klient.test>', 'Re: Objednávka tovaru']);
  h.check('the quote keeps no style sheet', sprava.html.includes('Ešte jedna otázka k dodaniu.') && !/<style/i.test(sprava.html), sprava.html);
  h.check('the list and the thread are read again', await h.waitFor(async () => h.sent('zorvelo_posta_vlakno').length > threadReads));

  // ---------------------------------------------------------------- a new message from the mailbox
  await h.page.keyboard.press('c');
  await h.page.waitForSelector('.compose');
  h.eq('"c" in the mailbox writes from it', [await h.page.locator('.pill-from').allTextContents(), await h.page.textContent('.compose-title')], [['zo Zorvela', 'obchod@firma.test'], 'Nová správa']);
  await h.page.locator('.addr-input').first().fill('novy@klient.test');
  await h.page.fill('#compose-subject', 'Ponuka');
  await h.page.click('.send-group .send');
  h.check('sent', await h.waitFor(async () => !(await h.page.$('.compose')), 10_000));
  const fresh2 = (await requests('/api/pelinar/posta-odoslat')).at(-1);
  h.check('a new thread: vlakno_id null, in_reply_to empty', fresh2.body.includes('"in_reply_to":""') && fresh2.body.endsWith('"ucet_id":5,"vlakno_id":null}'), fresh2.body);

  // ---------------------------------------------------------------- the switch off
  await h.page.locator('button[title="Účty, podpisy, vzhľad, synchronizácia"]').click();
  await h.page.locator('.section-btn', { hasText: 'Zorvelo' }).click();
  await box.waitFor();
  await box.locator('.mp-switch input').uncheck();
  h.check('off: the panel loses its section', await h.waitFor(async () => (await h.page.locator('.side-heading', { hasText: 'Zorvelo pošta' }).count()) === 0));
  h.eq('the choice stays in the profile', h.sent('zorvelo_posta_zapnut').at(-1)?.args, { zapnut: false });

  h.eq('the stand-in found nothing wrong in any request', await violations(tenant.id), []);
  // The rewritten http picture waits under "x-blocked:", which the page's policy refuses to load.
  h.eq('no page errors', h.problems.filter((p) => !/^Loading the image 'x-blocked:/.test(p)), []);
});
