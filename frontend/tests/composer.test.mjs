// The composer in Chromium on played answers: address pills (typing, pasting, Backspace,
// suggestions), Escape's precedence and discard arming, plain-text paste, a pasted picture,
// dropped files and the 25 MB boundary, a schedule in the past, the exact Outgoing of a send,
// replies and forwards from the reader, mailto: links queued behind an open composer, and the
// pictures of an invalid pill, the "!" note and the composer at 700 px.
import { run } from './harness/harness.mjs';

const account = (id, email, name, host) => ({ id, name, email, color: id === 'a1' ? '#2d5a8e' : '#b5542c', imap_host: host, imap_port: 993, imap_security: 'tls', smtp_host: 's', smtp_port: 465, smtp_security: 'tls', username: email, created_at: '' });
const A1 = account('a1', 'jana@firma.sk', 'Jana Kováčová', 'imap.firma.sk');
const A2 = account('a2', 'jana@druha.sk', '', 'imap.druha.sk');
const folders = { a1: [{ name: 'INBOX', display: 'INBOX', delimiter: '/', role: 'INBOX', unread: 0, total: 1 }, { name: 'Odoslané', display: 'Odoslané', delimiter: '/', role: 'Sent', unread: 0, total: 0 }], a2: [{ name: 'INBOX', display: 'INBOX', delimiter: '/', role: 'INBOX', unread: 0, total: 0 }] };
const profile = {
  appearance: { threads: true, skin: 'fresh' },
  odpoved_na: { 'eva@obchod.sk': 'reply_to' },
  signatures: [{ id: 's1', name: 'Pracovný', html: '<p><b>Jana Kováčová</b><br>Firma s.r.o.</p>', default_for: ['a1'] }, { id: 's2', name: 'Krátky', html: '<p>J.</p>', default_for: [] }],
};
const row = { account_id: 'a1', folder: 'INBOX', uid: 7, subject: 'Ponuka na jar', from_name: 'Eva Malá', from_email: 'eva@obchod.sk', date: '2026-11-20T09:00:00Z', seen: true, flagged: false, snippet: 'Dobrý deň', size: 1200, has_attachments: true, message_id: '<m7@obchod.sk>', thread_id: '' };
const full = { uid: 7, subject: 'Ponuka na jar', from: 'Eva Malá <eva@obchod.sk>', to: 'jana@firma.sk, Peter <peter@obchod.sk>', cc: 'Zuzka <zuzka@obchod.sk>', date: row.date,
  html: '<style>body{display:none} .compose{display:none}</style><p>Dobrý deň, posielam ponuku.</p><img src="https://sledovanie.obchod.sk/p.gif">', text: '', message_id: '<m7@obchod.sk>', in_reply_to: '', receipt_to: '',
  attachments: [{ name: 'cennik.pdf', mime: 'application/pdf', size: 3 }] };
const row8 = { ...row, uid: 8, subject: 'Faktúra 11', message_id: '<m8@obchod.sk>', has_attachments: false };
const full8 = { ...full, uid: 8, subject: 'Faktúra 11', reply_to: 'Platby <platby@inkaso-sluzba.com>', message_id: '<m8@obchod.sk>', html: '<p>Faktúra</p>', attachments: [] };
const contacts = [{ id: 'c1', source: 'local', name: 'Eva Malá', email: 'eva@obchod.sk', phone: '', company: '', position: '', companies: ['Obchod s.r.o.'] }, { id: 'c2', source: 'local', name: 'Evelína Nová', email: 'evelina@nova.sk', phone: '', company: 'Nová', position: '', companies: [] }];

const texts = (h, sel) => h.page.$$eval(sel, (e) => e.map((x) => x.textContent.replace(/\s+/g, ' ').trim()));
const pills = (h, field = 0) => h.page.$$eval('.addr-field', (f, i) => [...f[i].querySelectorAll('.pill')].map((p) => ({ label: p.firstChild.textContent.trim(), title: p.title, invalid: p.classList.contains('invalid'), selected: p.classList.contains('selected') })), field);
const composerOpen = async (h) => (await h.page.$('.compose')) !== null;

await run('composer', async (fresh) => {
  const h = await fresh({ backend: 'fake' });
  await h.stubOutside();
  h.answer('list_accounts', [A1, A2]).answer('get_profile', profile).answer('accounts_missing_password', []).answer('list_folders', (a) => folders[a.accountId]).answer('outbox_list', [])
    .answer('cached_all', [row, row8]).answer('sync_all_inboxes', [row, row8]).answer('cached_headers', [row, row8]).answer('sync_folder', [row, row8])
    .answer('get_message', (a) => (a.uid === 8 ? full8 : full))
    .answer('search_contacts', (a) => new Promise((r) => setTimeout(() => r(contacts.filter((c) => (c.name + c.email).toLowerCase().includes(a.q.toLowerCase()))), a.q === 'ev' ? 200 : 0)))
    .answer('send_message', null).answer('send_later', 1).answer('mailto_cakajuce', []);
  await h.open();
  await h.page.waitForSelector('.rows .row');

  // ---------------------------------------------------------------- a new message
  await h.page.click('button.new-msg');
  await h.page.waitForSelector('.compose');
  h.eq('title, sender chooser with both accounts, default signature of the first', [await h.page.textContent('.compose-title'), await texts(h, '.from option'), await h.page.inputValue('#compose-signature')],
    ['Nová správa', ['Jana Kováčová · jana@firma.sk', 'jana@druha.sk'], 's1']);
  h.eq('the Sent folder note', (await texts(h, '.sent-note'))[0], '✓ Po odoslaní sa správa automaticky uloží do priečinka Odoslané v účte jana@firma.sk. Nič nastavovať netreba.');
  h.eq('both send buttons wait for To and subject', await h.page.$$eval('.send-group button', (b) => b.map((x) => x.disabled)), [true, true]);

  const to = h.page.locator('.addr-input').first();
  await to.click();
  await h.page.keyboard.type('eva.mala@obchod.sk,');
  h.eq('an address and a comma make a pill and empty the input', [await pills(h), await to.inputValue()], [[{ label: 'eva.mala@obchod.sk', title: 'eva.mala@obchod.sk', invalid: false, selected: false }], '']);
  await h.page.keyboard.type('zla-adresa@firma');
  h.eq('typed without a separator it stays text', (await pills(h)).length, 1);
  await h.page.keyboard.press('Enter');
  await h.page.keyboard.insertText('Kráľ, Ján <jan@kral.sk>; EVA.MALA@obchod.sk; peter@obchod.sk;');
  h.eq('pasted: a name with a comma in quotes, a case twin dropped, a bare address; the invalid one marked',
    await pills(h), [
      { label: 'eva.mala@obchod.sk', title: 'eva.mala@obchod.sk', invalid: false, selected: false },
      { label: 'zla-adresa@firma', title: 'Neplatná adresa: zla-adresa@firma', invalid: true, selected: false },
      { label: 'Kráľ, Ján', title: 'jan@kral.sk', invalid: false, selected: false },
      { label: 'peter@obchod.sk', title: 'peter@obchod.sk', invalid: false, selected: false },
    ]);
  await h.page.keyboard.press('Backspace');
  h.eq('Backspace in the empty input selects the last pill', (await pills(h)).map((p) => p.selected), [false, false, false, true]);
  await h.page.keyboard.press('Escape');
  h.eq('Escape with a pill selected only clears the selection', [(await pills(h)).some((p) => p.selected), await composerOpen(h), (await texts(h, '.compose-head .btn.small'))[0]], [false, true, 'Zahodiť']);
  await h.page.keyboard.press('Backspace');
  await h.page.keyboard.press('Backspace');
  h.eq('a second Backspace removes it', (await pills(h)).map((p) => p.label), ['eva.mala@obchod.sk', 'zla-adresa@firma', 'Kráľ, Ján']);
  await h.page.keyboard.type('x');
  await h.page.keyboard.press('Home');
  await h.page.keyboard.press('ArrowLeft');
  await h.page.keyboard.press('ArrowLeft');
  await h.page.keyboard.press('Delete');
  await h.page.keyboard.press('End');
  await h.page.keyboard.press('Backspace');
  h.eq('with the caret before typed text, ← twice and Delete remove the pill before the last', (await pills(h)).map((p) => p.label), ['eva.mala@obchod.sk', 'Kráľ, Ján']);
  await h.page.keyboard.type('zla-adresa@firma');
  await h.page.keyboard.press('Tab');
  await h.page.waitForTimeout(200);
  await h.page.locator('.compose-scroll').evaluate((e) => (e.scrollTop = 0));
  await h.shot('invalid-pill', 1280, 820);

  // suggestions: 120 ms after typing, stale answers dropped, Escape closes only the list
  await to.click();
  const searchesBefore = h.sent('search_contacts').length;
  await h.page.keyboard.type('e');
  await h.page.waitForTimeout(300);
  h.eq('one character searches nothing', h.sent('search_contacts').length, searchesBefore);
  await h.page.keyboard.type('v');
  await h.page.waitForTimeout(60);
  await h.page.keyboard.type('e');
  await h.page.waitForSelector('.suggest-row');
  await h.page.waitForTimeout(300);
  h.eq('one search per pause; the answer for "ev" came after the text changed and is not shown; "eve" is',
    [h.sent('search_contacts').slice(searchesBefore).map((c) => c.argsText), await texts(h, '.suggest-row')],
    [['{"q":"eve","limit":8,"vsetky":false}'], ['Evelína Nová evelina@nova.sk · Nová']]);
  await h.page.keyboard.press('Escape');
  h.eq('Escape closes the list and asks for no discard', [await h.page.$('.suggest'), (await texts(h, '.compose-head .btn.small'))[0]], [null, 'Zahodiť']);
  await h.page.keyboard.press('Backspace');
  await h.page.waitForSelector('.suggest-row >> nth=1');
  await h.page.keyboard.press('ArrowDown');
  await h.page.keyboard.press('Enter');
  h.eq('↓ and Enter pick the next suggestion as a pill', (await pills(h)).map((p) => p.title), ['eva.mala@obchod.sk', 'jan@kral.sk', 'Neplatná adresa: zla-adresa@firma', 'evelina@nova.sk']);

  // ---------------------------------------------------------------- the body
  await h.page.fill('#compose-subject', 'Ponuka');
  const paste = (kind) =>
    h.page.evaluate(async (kind) => {
      const body = document.querySelector('.rte-body');
      body.focus();
      const dt = new DataTransfer();
      if (kind === 'html') {
        dt.setData('text/html', '<table style="color:red"><tr><td><b>Cena</b></td><td>10 €</td></tr></table>');
        dt.setData('text/plain', 'Cena\t10 €');
      } else {
        const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mP8/x8AAwMCAO+ip1sAAAAASUVORK5CYII='), (c) => c.charCodeAt(0));
        dt.items.add(new File([png], 'snímka "1" <b>.png', { type: 'image/png' }));
      }
      body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
      await new Promise((r) => setTimeout(r, 100));
      return body.innerHTML;
    }, kind);
  const afterText = await paste('html');
  h.check('HTML pasted enters as its plain text only', !/<table|<b>|color/.test(afterText) && afterText.includes('Cena'), afterText);
  const afterImage = await paste('image');
  h.check('a pasted picture enters as a PNG data URL with its name escaped as alt, adding no attribute or element',
    /<img src="data:image\/png;base64,iVBOR[^"]*" alt="snímka &quot;1&quot; &lt;b&gt;\.png" style="[^"]*">$/.test(afterImage) && !afterImage.includes('<b>'), afterImage);

  // dropped files: on the body a picture goes inline and a PDF to the list; elsewhere both to the list
  const drop = (target, files) =>
    h.page.evaluate(async ([target, files]) => {
      const dt = new DataTransfer();
      for (const [name, size, type] of files) dt.items.add(new File([new Uint8Array(size)], name, { type }));
      const el = document.querySelector(target);
      el.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      await new Promise((r) => setTimeout(r, 30));
      const hint = document.querySelector('.drop-hint')?.textContent.trim() ?? '';
      el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      await new Promise((r) => setTimeout(r, 150));
      return hint;
    }, [target, files]);
  h.eq('dragging files shows the hint', await drop('.rte-body', [['mapa.png', 70, 'image/png'], ['zmluva.pdf', 2048, 'application/pdf']]), 'Pusti súbory sem — pridajú sa ako prílohy');
  h.eq('on the body: the picture inline, the PDF attached', [await h.page.$$eval('.rte-body img', (i) => i.map((x) => x.alt)), await texts(h, '.att-pill')], [['snímka "1" <b>.png', 'mapa.png'], ['zmluva.pdf 2 kB ×']]);
  await drop('.compose-head', [['foto.png', 1024, 'image/png'], ['bez-typu', 10, '']]);
  h.eq('elsewhere every file is attached; the hint is gone', [await texts(h, '.att-pill'), await h.page.$('.drop-hint')], [['zmluva.pdf 2 kB ×', 'foto.png 1 kB ×', 'bez-typu 0 kB ×'], null]);

  // the 25 MB boundary: exactly the limit passes, one byte more refuses that file by name (listed
  // items count three quarters of their base64, padding included: 2,049 + 1,026 + 12 bytes)
  const listed = 2049 + 1026 + 12;
  await drop('.compose-head', [['velky.bin', 26_214_400 - listed - 7, 'application/octet-stream'], ['presne.bin', 7, 'text/plain']]);
  // reading 25 MB into the list takes a while on a busy machine
  await h.waitFor(async () => (await texts(h, '.att-pill')).length === 5 || (await h.page.$('.compose-error')) !== null, 20_000);
  h.eq('files up to exactly 26,214,400 bytes are added', [(await texts(h, '.att-pill')).length, await h.page.$('.compose-error')], [5, null]);
  await drop('.compose-head', [['jeden-bajt.bin', 1, 'text/plain']]);
  await h.waitFor(async () => (await h.page.$('.compose-error')) !== null, 10_000);
  h.eq('one byte more is refused by name', [(await texts(h, '.att-pill')).length, await h.page.textContent('.compose-error')], [5, 'Prílohy spolu presahujú 25 MB (jeden-bajt.bin sa nepridal).']);
  for (let i = 0; i < 2; i++) await h.page.click('.att-pill:has-text("bin") .pill-x');

  // ---------------------------------------------------------------- schedule in the past
  await h.page.click('button.later');
  const sendLaterHead = await h.page.textContent('.later-head');
  await h.page.fill('.later-custom input', '2020-01-01T08:00');
  await h.page.click('text=Naplánovať');
  h.eq('a time in the past: the menu closes, nothing is scheduled', [sendLaterHead, await h.page.$('.later-menu'), await h.page.textContent('.compose-error'), h.sent('send_later').length],
    ['Odoslať neskôr', null, 'Čas odoslania musí byť v budúcnosti.', 0]);

  // ---------------------------------------------------------------- receipt and send
  await h.page.check('.receipt input');
  await h.page.click('.rte-body');
  await h.page.keyboard.press('Control+Enter');
  await h.waitFor(() => h.sent('send_message').length === 1);
  await h.page.waitForSelector('.compose', { state: 'detached' });
  const sent = h.sent('send_message')[0];
  const m = sent.args.message;
  h.eq('send_message: account, then the Outgoing, then the Sent folder', [Object.keys(sent.args), sent.args.accountId, sent.args.sentFolder], [['accountId', 'message', 'sentFolder'], 'a1', 'Odoslané']);
  h.eq('the Outgoing key by key', [Object.keys(m), m.to, m.cc, m.bcc, m.subject, m.text, m.in_reply_to, m.read_receipt],
    [['to', 'cc', 'bcc', 'subject', 'html', 'text', 'in_reply_to', 'read_receipt', 'inline_images', 'attachments'], ['eva.mala@obchod.sk', '"Kráľ, Ján" <jan@kral.sk>', 'zla-adresa@firma', 'Evelína Nová <evelina@nova.sk>'], [], [], 'Ponuka', '', '', true]);
  const t = /img1\.(\d+)@pelinar/.exec(m.html)?.[1];
  h.eq('the two pictures became inline parts img1/img2 with one time; the body refers to them', [m.inline_images.map((i) => [i.cid, i.mime]), (m.html.match(/src="cid:[^"]+"/g) ?? []).length, /data:image/.test(m.html)],
    [[[`img1.${t}@pelinar`, 'image/png'], [`img2.${t}@pelinar`, 'image/png']], 2, false]);
  h.check('wrapper, then the body, then the signature block', m.html.startsWith(`<div style="font-family:-apple-system,'Segoe UI',Helvetica,Arial,sans-serif;font-size:15px;line-height:1.55;color:#111">`) &&
    m.html.endsWith('<div style="margin-top:28px;padding-top:12px;border-top:1px solid #e5e7eb;color:#111"><p><b>Jana Kováčová</b><br>Firma s.r.o.</p></div></div>'), m.html);
  h.eq('the attachments in order, base64 of their bytes', m.attachments.map((a) => [a.name, a.mime, a.data.length]), [['zmluva.pdf', 'application/pdf', 2732], ['foto.png', 'image/png', 1368], ['bez-typu', 'application/octet-stream', 16]]);
  h.eq('after the send the skin "fresh" says "Odoslané"', await h.page.textContent('.toast'), 'Odoslané');

  // ---------------------------------------------------------------- Escape and discard arming
  await h.page.keyboard.press('c');
  await h.page.waitForSelector('.compose');
  await h.page.keyboard.press('Escape');
  h.eq('an empty composer closes on the first Escape', await composerOpen(h), false);
  await h.page.keyboard.press('c');
  await h.page.waitForSelector('.compose');
  await h.page.click('.rte-body');
  await h.page.keyboard.type('x');
  await h.page.keyboard.press('Escape');
  h.eq('with a letter in the body Escape arms the discard', [await composerOpen(h), (await texts(h, '.compose-head .btn.small'))[0]], [true, 'Naozaj zahodiť?']);
  await h.page.keyboard.press('Escape');
  h.eq('a second Escape closes', await composerOpen(h), false);

  // ---------------------------------------------------------------- the other account: the "!" note, 700 px
  await h.page.keyboard.press('c');
  await h.page.waitForSelector('.compose');
  await h.page.selectOption('.from select', 'a2');
  await h.page.waitForTimeout(100);
  h.eq('the other sender: no Sent folder gives "!" and keeps the chosen signature', [(await texts(h, '.sent-note'))[0], await h.page.$eval('.sent-note', (e) => e.classList.contains('warn')), await h.page.inputValue('#compose-signature')],
    ['! Účet jana@druha.sk zatiaľ nemá priečinok Odoslané. Pri odoslaní ho Pelinar vytvorí (Sent) a kópiu správy uloží tam.', true, 's1']);
  await h.page.locator('.compose-scroll').evaluate((e) => (e.scrollTop = e.scrollHeight));
  await h.shot('sent-note', 1280, 820);
  await h.shot('new', 900, 700);
  await h.shot('new', 700, 800);
  h.eq('at 700 px the composer fills the window and has no grab areas', await h.page.$eval('.compose', (e) => [Math.round(e.getBoundingClientRect().width), document.querySelectorAll('.grab').length]), [700, 0]);
  await h.page.setViewportSize({ width: 1280, height: 820 });

  // ---------------------------------------------------------------- mailto: links while it is open
  h.answer('mailto_cakajuce', ['mailto:prvy@x.sk?subject=Prv%C3%BD&body=a%0D%0A%0D%0Ab', 'mailto:druhy@x.sk?cc=kopia@x.sk']);
  await h.push('pelinar://mailto', null);
  await h.waitFor(async () => (await h.page.textContent('.toast')) === 'Nová správa z odkazu sa otvorí po zavretí rozpísanej.');
  h.eq('links arriving while a composer is open wait and say so', [await h.page.textContent('.toast'), (await pills(h)).length], ['Nová správa z odkazu sa otvorí po zavretí rozpísanej.', 0]);
  h.answer('mailto_cakajuce', []);
  await h.page.keyboard.press('Escape');
  h.eq('closed: no composer at once', await composerOpen(h), false);
  await h.page.waitForSelector('.compose');
  h.eq('250 ms later the first link opens with its fields', [await pills(h), await h.page.inputValue('#compose-subject'), await h.page.$eval('.rte-body', (e) => e.innerHTML)],
    [[{ label: 'prvy@x.sk', title: 'prvy@x.sk', invalid: false, selected: false }], 'Prvý', '<p>a</p><p>b</p>']);
  await h.page.keyboard.press('Escape');
  await h.page.keyboard.press('Escape');
  await h.page.waitForSelector('.compose');
  h.eq('then the second, its Cc row shown', [(await pills(h, 0)).map((p) => p.label), (await pills(h, 1)).map((p) => p.label), await texts(h, '.compose-label')],
    [['druhy@x.sk'], ['kopia@x.sk'], ['Komu', 'Kópia', 'Predmet', 'Podpis']]);
  await h.page.keyboard.press('Escape');

  // ---------------------------------------------------------------- reply and forward from the reader
  await h.page.click('.row >> text=Ponuka na jar');
  await h.page.waitForSelector('.mail-subject');
  await h.page.keyboard.press('r');
  await h.page.waitForSelector('.compose');
  h.eq('a reply: title, the sender as To, Re:, the quote note; the quoted mail is nowhere in the page',
    [await h.page.textContent('.compose-title'), (await pills(h)).map((p) => p.title), await h.page.inputValue('#compose-subject'), await h.page.textContent('.quote-note'),
      await h.page.evaluate(() => document.querySelector('.compose').outerHTML.includes('posielam ponuku'))],
    ['Odpoveď', ['eva@obchod.sk'], 'Re: Ponuka na jar', 'Pôvodná správa sa pripojí pod podpis.', false]);
  await h.page.click('.rte-body');
  await h.page.keyboard.type('Ďakujem.');
  await h.page.click('.send-group .send');
  await h.waitFor(() => h.sent('send_message').length === 2);
  const reply = h.sent('send_message')[1].args.message;
  h.check('the reply carries In-Reply-To and the quote after the signature', reply.in_reply_to === '<m7@obchod.sk>' &&
    reply.html.includes('Ďakujem.') && reply.html.indexOf('Firma s.r.o.') < reply.html.indexOf('<div data-pelinar-quote="" style="margin-top:24px"><br><br><blockquote'), reply.html);
  await h.page.waitForSelector('.compose', { state: 'detached' });
  await h.page.keyboard.press('a');
  await h.page.waitForSelector('.compose');
  h.eq('reply all: sender and the other recipients in To, Cc apart, own address out', [(await pills(h, 0)).map((p) => p.title), (await pills(h, 1)).map((p) => p.title)],
    [['eva@obchod.sk', 'peter@obchod.sk'], ['zuzka@obchod.sk']]);
  await h.page.keyboard.press('Escape');
  const held = h.hold('forward_attachments');
  await h.page.keyboard.press('f');
  await h.waitFor(async () => (await h.page.textContent('.reader-bar')).includes('Pripravujem…'));
  h.check('the forward button says "Pripravujem…" while the attachments come', (await h.page.textContent('.reader-bar')).includes('Pripravujem…'));
  held.release([{ name: 'cennik.pdf', mime: 'application/pdf', data: 'JVBE' }]);
  await h.page.waitForSelector('.compose');
  h.eq('a forward: title, Fwd:, the attachment, the forward note', [await h.page.textContent('.compose-title'), await h.page.inputValue('#compose-subject'), await texts(h, '.att-pill'), await h.page.textContent('.quote-note')],
    ['Preposlanie', 'Fwd: Ponuka na jar', ['cennik.pdf 0 kB ×'], 'Preposielaná správa sa pripojí pod podpis.']);
  await h.page.keyboard.press('Escape');

  // ---------------------------------------------------------------- the Reply-To warning
  await h.page.click('.row >> text=Faktúra 11');
  await h.page.waitForSelector('.mail-subject >> text=Faktúra 11');
  await h.page.keyboard.press('r');
  await h.page.waitForSelector('.compose');
  h.eq('a remembered reply to another domain warns', [(await texts(h, '.reply-warning p'))[0], (await pills(h)).map((p) => p.title)],
    ['Odpoveď pôjde na Platby <platby@inkaso-sluzba.com> (adresa „Odpovedať na“), nie na odosielateľa Eva Malá <eva@obchod.sk>. Pri neznámom odosielateľovi to môže byť podvod.', ['platby@inkaso-sluzba.com']]);
  await h.page.click('text=Odpovedať odosielateľovi');
  h.eq('"Odpovedať odosielateľovi" puts the sender in To and hides the strip', [await h.page.$('.reply-warning'), (await pills(h)).map((p) => p.title)], [null, ['eva@obchod.sk']]);
  await h.page.fill('#compose-subject', '');
  await h.page.click('.rte-body');
  await h.page.keyboard.press('Control+Enter');
  await h.page.waitForTimeout(200);
  h.eq('an empty subject: Ctrl+Enter sends nothing', [h.sent('send_message').length, await h.page.$eval('.send-group .send', (b) => b.disabled)], [2, true]);
  await h.page.fill('#compose-subject', '   ');
  h.eq('a subject of blanks may be sent', await h.page.$eval('.send-group .send', (b) => b.disabled), false);
  await h.page.keyboard.press('Escape');
  await h.page.keyboard.press('Escape');
  await h.page.waitForSelector('.compose', { state: 'detached' });

  // ---------------------------------------------------------------- the link row and resizing
  await h.page.keyboard.press('c');
  await h.page.waitForSelector('.compose');
  await h.page.click('.rte-body');
  await h.page.keyboard.type('Pozri web firmy.');
  await h.page.evaluate(() => {
    const text = document.querySelector('.rte-body').firstChild;
    const range = document.createRange();
    range.setStart(text, 6);
    range.setEnd(text, 15);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  await h.page.keyboard.press('Control+k');
  await h.page.waitForSelector('.rte-link input');
  h.eq('Ctrl+K opens the link row with "https://"', await h.page.inputValue('.rte-link input'), 'https://');
  await h.page.fill('.rte-link input', 'https://firma.sk/');
  await h.page.click('text=Vložiť odkaz');
  h.eq('the link goes on exactly the text selected before the field took the focus',
    await h.page.$$eval('.rte-body a', (a) => a.map((x) => [x.getAttribute('href'), x.textContent])), [['https://firma.sk/', 'web firmy']]);
  const box = await h.page.$eval('.compose', (e) => e.getBoundingClientRect().toJSON());
  h.eq('without a stored size the dialog is 860 px wide', Math.round(box.width), 860);
  await h.page.mouse.move(box.right - 1, box.bottom - 1);
  await h.page.mouse.down();
  await h.page.mouse.move(box.right + 2000, box.bottom - 100, { steps: 4 });
  await h.page.mouse.up();
  const stored = await h.page.evaluate(() => JSON.parse(localStorage.getItem('composeSize')));
  h.check('dragging the corner is held to 96 % of the window and stored', Math.round(stored.w) === Math.round(1280 * 0.96) && Math.abs(stored.h - (box.height - 100)) <= 2, stored);
  h.eq('with a size stored the grab areas say how to go back', await h.page.getAttribute('.grab-se', 'title'), 'Ťahaj — zmena veľkosti okna · dvojklik = pôvodná veľkosť');
  await h.page.dblclick('.grab-e');
  h.eq('a double click forgets the size', [await h.page.evaluate(() => localStorage.getItem('composeSize')), Math.round(await h.page.$eval('.compose', (e) => e.getBoundingClientRect().width))], [null, 860]);
  await h.page.keyboard.press('Escape');
  await h.page.keyboard.press('Escape');

  h.eq('nothing left the computer: the quoted mail\'s picture was never fetched', h.outside, []);
  h.eq('no page errors', h.problems, []);
  await h.page.close();

  // ---------------------------------------------------------------- the send animation
  await flight(await fresh({ backend: 'fake' }), fresh);
  await companion(await fresh({ backend: 'fake', page: 'test' }));
});

// A message into a conversation of the companion's mailbox (its view hands the composer such a
// preset; here the test page's handle does).
async function companion(h) {
  h.answer('list_accounts', [A1]).answer('get_profile', {}).answer('accounts_missing_password', []).answer('list_folders', (a) => folders[a.accountId])
    .answer('outbox_list', []).answer('cached_all', []).answer('sync_all_inboxes', []).answer('mailto_cakajuce', [])
    .answer('zorvelo_posta_odoslat', { ok: false, message_id: null, thread_id: null });
  await h.open();
  await h.page.waitForSelector('button.new-msg:not([disabled])');
  await h.page.evaluate(() => {
    window.__pelinar.app.composerPreset = { to: 'klient@firma.sk', subject: 'Re: Objednávka', quote: '', inReplyTo: '<o1@firma.sk>', zorvelo: { ucetId: 3, vlaknoId: 42, email: 'tim@zorvelo.sk' } };
  });
  await h.page.waitForSelector('.compose');
  h.eq('from the companion: its pill, no sender chooser, no send-later, no receipt box, its note',
    [await texts(h, '.pill-from'), await h.page.$('.from'), await h.page.$('button.later'), await h.page.$('.receipt'), (await texts(h, '.sent-note'))[0]],
    [['zo Zorvela', 'tim@zorvelo.sk'], null, null, null, '✓ Odošle Zorvelo zo schránky tim@zorvelo.sk a správa ostane vo vlákne v Zorvele.']);
  await h.page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['%PDF'], 'a.pdf', { type: 'application/pdf' }));
    document.querySelector('.compose-head').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await h.page.waitForSelector('.att-pill');
  await h.page.click('.send-group .send');
  h.eq('with an attachment it is refused before any call', [await h.page.textContent('.compose-error'), h.sent('zorvelo_posta_odoslat').length],
    ['Prílohy zatiaľ pri odpovedi zo Zorvela nejdú — pošli správu z vlastného účtu.', 0]);
  await h.page.click('.att-pill .pill-x');
  await h.page.click('.rte-body');
  await h.page.keyboard.type('Posielam.');
  await h.page.click('.send-group .send');
  await h.waitFor(() => h.sent('zorvelo_posta_odoslat').length === 1);
  await h.page.waitForSelector('.compose-error');
  const sprava = h.sent('zorvelo_posta_odoslat')[0].args.sprava;
  h.eq('the record asked for, in its order', [Object.keys(sprava), sprava.ucet_id, sprava.vlakno_id, sprava.to, sprava.in_reply_to],
    [['ucet_id', 'vlakno_id', 'to', 'cc', 'bcc', 'subject', 'html', 'in_reply_to'], 3, 42, ['klient@firma.sk'], '<o1@firma.sk>']);
  h.eq('an answer "ok": false is a failure: the composer stays with its text', [await h.page.textContent('.compose-error'), await h.page.$eval('.rte-body', (e) => e.textContent)],
    ['Zorvelo správu neodoslalo.', 'Posielam.']);
  h.eq('no page errors', h.problems, []);
}

async function flight(h, fresh) {
  h.answer('list_accounts', [A1]).answer('get_profile', { ...profile, appearance: { skin: 'pelinar' } }).answer('accounts_missing_password', []).answer('list_folders', (a) => folders[a.accountId])
    .answer('outbox_list', []).answer('cached_all', []).answer('sync_all_inboxes', []).answer('send_message', null).answer('mailto_cakajuce', []);
  await h.open();
  await h.page.waitForSelector('button.new-msg:not([disabled])');
  await h.page.click('button.new-msg');
  await h.page.locator('.addr-input').first().fill('eva@obchod.sk');
  await h.page.fill('#compose-subject', 'Ahoj');
  await h.page.click('.send-group .send');
  await h.page.waitForSelector('.flight', { state: 'attached' });
  h.eq('skin "pelinar" where ambient effects are off: the animation runs hidden and "Odoslané" is shown', [await h.page.$eval('.flight', (e) => getComputedStyle(e).display), await h.page.textContent('.toast')], ['none', 'Odoslané']);
  const t0 = Date.now();
  await h.page.waitForSelector('.flight', { state: 'detached', timeout: 10_000 });
  h.check('it ends by itself about 3.7 s after it started', Date.now() - t0 > 2500, Date.now() - t0);

  // shown for a look on a clock the test moves: the page's demonstration query, the overlay let through
  const c = await fresh({ backend: 'fake', clock: new Date('2026-11-20T09:00:00Z') });
  c.answer('list_accounts', [A1]).answer('get_profile', {}).answer('accounts_missing_password', []).answer('list_folders', []).answer('outbox_list', [])
    .answer('cached_all', []).answer('sync_all_inboxes', []).answer('mailto_cakajuce', []);
  await c.page.setViewportSize({ width: 1000, height: 700 });
  await c.page.goto(`${c.origin}/index.html?flight=1`);
  await c.page.addStyleTag({ content: '.flight { display: block !important; animation: none !important; }' });
  await c.page.clock.runFor(600);
  await c.page.waitForSelector('.flight');
  for (const [name, ms] of [['start', 10], ['morph', 350], ['gallop', 900]]) {
    await c.page.clock.runFor(ms);
    await c.shot(name, 1000, 700);
  }
  await h.page.goto(`${h.origin}/index.html?flight=1`);
  await h.page.waitForSelector('.flight', { state: 'attached' });
  await h.page.$eval('.flight', (e) => e.click());
  h.eq('a click ends it at once', await h.page.$('.flight'), null);
  h.eq('no page errors', h.problems, []);
}
