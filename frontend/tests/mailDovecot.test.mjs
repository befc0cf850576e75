// Received mail from the test peers' Dovecot, read by the real back end (get_message) and shown
// in the reader of the real window in Chromium: the fixture with every remote form fetches
// nothing until the images are allowed, then only the pictures load; nothing of the mail runs
// or restyles the app. An attachment whose name hides ".exe" behind a right-to-left override is
// saved by the real save_attachment, and opening it asks first; refusing only reveals it.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { run } from './harness/harness.mjs';
import { Dovecot, peersReady } from './harness/dovecot.mjs';

if (!peersReady()) {
  console.log(process.env.PELINAR_REQUIRE_PEERS ? 'FAIL mailDovecot: the test peers are not running' : 'skip mailDovecot: no test peers (tests/peers/start)');
  console.log(`browser: 0 passed, ${process.env.PELINAR_REQUIRE_PEERS ? 1 : 0} failed`);
  process.exit(process.env.PELINAR_REQUIRE_PEERS ? 1 : 0);
}

const FIXTURE = readFileSync(new URL('./fixtures/remote-everything.html', import.meta.url), 'utf8');
// What the mail tries beside the remote forms: a script, handlers, a frame, a form.
const ACTIVE =
  '<script>alert("skript")</script><img src="cid:nic@pelinar" onerror="alert(\'onerror\')" alt="">' +
  '<svg onload="prompt(1)"><image href="https://img.example/svg-image.png"></image></svg>' +
  '<iframe src="https://frame.example/"></iframe><form action="https://form.example/"><input name="heslo"></form>';
const HIDDEN_EXE = 'faktura\u202Efdp.exe';
const day = (n) => new Date(Date.UTC(2026, 10, n, 9, 30, 0)).toUTCString().replace('GMT', '+0000');

function htmlMail(subject, date, id, html) {
  return [
    'From: Obchod <novinky@obchod.test>', 'To: test2@example.test', `Subject: ${subject}`, `Date: ${date}`, `Message-ID: <${id}>`,
    'MIME-Version: 1.0', 'Content-Type: text/html; charset=utf-8', 'Content-Transfer-Encoding: base64', '',
    Buffer.from(html, 'utf8').toString('base64').replace(/.{76}/g, '$&\n'), '',
  ].join('\n');
}

// The file name in RFC 2231 form, so the override character reaches the parser as it was sent.
function mailWithAttachment(subject, date, id, name, content) {
  const encoded = [...Buffer.from(name, 'utf8')].map((b) => (/[A-Za-z0-9.\-]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : `%${b.toString(16).toUpperCase().padStart(2, '0')}`)).join('');
  return [
    'From: Účtovníctvo <uctovnictvo@dodavatel.test>', 'To: test2@example.test', `Subject: ${subject}`, `Date: ${date}`, `Message-ID: <${id}>`,
    'MIME-Version: 1.0', 'Content-Type: multipart/mixed; boundary=hranica', '',
    '--hranica', 'Content-Type: text/plain; charset=utf-8', '', 'V prílohe posielam faktúru.',
    '--hranica', 'Content-Type: application/octet-stream', `Content-Disposition: attachment; filename*=UTF-8''${encoded}`, 'Content-Transfer-Encoding: base64', '',
    Buffer.from(content).toString('base64'), '--hranica--', '',
  ].join('\n');
}

const inMail = (h, fn) =>
  h.page.evaluate((f) => new Function('root', `return (${f})(root)`)(document.querySelector('.reader .mail-html').shadowRoot), fn.toString());

await run('mail-dovecot', async (fresh) => {
  const d = new Dovecot();
  d.wipe();
  d.seed(htmlMail('Všetko zo siete', day(5), 'siet@obchod.test', FIXTURE + ACTIVE));
  d.seed(mailWithAttachment('Faktúra s prekvapením', day(4), 'exe@dodavatel.test', HIDDEN_EXE, 'MZ nie je to program'));

  const h = await fresh();
  await h.stubOutside();
  const added = JSON.parse(await h.backend.call('add_account', JSON.stringify({ input: d.account() })));
  h.check('the account is added to the real back end', !!added.ok, added.err);
  await h.open();
  await h.page.evaluate(() => {
    window.__ran = [];
    for (const name of ['alert', 'prompt', 'confirm', 'print', 'open']) window[name] = () => window.__ran.push(name);
  });
  const rows = () => h.page.$$eval('.rows .row .row-subject', (rs) => rs.map((r) => r.textContent.trim()));
  h.check('both messages arrive from Dovecot', await h.waitFor(async () => (await rows()).length === 2, 15000), await rows());

  // ---------------------------------------------------------------- the fixture, blocked
  await h.page.click('.row >> text=Všetko zo siete');
  await h.page.waitForSelector('.reader .mail-html');
  await h.page.waitForTimeout(800);
  const got = h.sent('get_message').at(-1);
  h.eq('the reader asked the real back end for the message', got && Object.keys(got.args), ['accountId', 'folder', 'uid']);
  const answer = JSON.parse(await h.backend.call('get_message', got.argsText)).ok;
  h.eq('get_message answers the FullMessage keys in order', Object.keys(answer),
    ['uid', 'subject', 'from', 'to', 'cc', 'date', 'html', 'text', 'attachments', 'message_id', 'in_reply_to', 'receipt_to', 'reply_to', 'overenie', 'spam']);
  h.check('the display policy took out script, handlers, frame and form', !/<script|onerror|onload|<iframe|<form/i.test(answer.html), answer.html.slice(0, 400));
  h.eq('nothing left the computer before consent', h.outside, []);
  // The display policy already dropped srcset, picture sources, image inputs, cell backgrounds
  // and video posters; what is left to block: the image, the protocol-relative image, the style
  // attribute's url(), the style element's url() and its image-set().
  h.eq('the display policy left five remote forms', [/\ssrcset=|<source|<input|\sbackground=|\sposter=/i.test(answer.html), (answer.html.match(/img\.example/g) ?? []).length], [false, 5]);
  h.eq('the notice counts them',
    await h.page.textContent('.reader .notice p'), 'Obrázky zo siete sú zablokované (5). Odosielateľ by z nich videl, že a kedy si správu otvoril, aj tvoju IP adresu.');
  h.eq('nothing of the mail ran', await h.page.evaluate(() => window.__ran), []);
  h.eq('the mail\'s rules reach nothing of the app', await h.page.evaluate(() => [getComputedStyle(document.body).backgroundColor !== 'rgb(255, 0, 0)', getComputedStyle(document.querySelector('.layout')).display]),
    [true, 'grid']);
  const box = await h.page.evaluate(() => document.querySelector('.reader .mail-obal').getBoundingClientRect().toJSON());
  const overlay = await inMail(h, (r) => [...r.querySelectorAll('div')].find((x) => x.textContent === 'prekrytie').getBoundingClientRect().toJSON());
  h.check('the mail\'s fixed overlay stays inside the mail\'s box', overlay.left >= box.left - 1 && overlay.top >= box.top - 1 && overlay.right <= box.right + 1 && overlay.bottom <= box.bottom + 1,
    JSON.stringify({ box, overlay }));
  await h.page.emulateMedia({ colorScheme: 'dark' });
  h.check('the mail\'s dark rules never apply', (await inMail(h, (r) => getComputedStyle(r.querySelector('p.tmave')).color)) !== 'rgb(255, 0, 0)');
  await h.page.emulateMedia({ colorScheme: 'light' });
  for (const [w, ht] of [[1280, 820], [700, 800]]) await h.shot('blocked', w, ht);
  h.eq('resizing fetched nothing either', h.outside, []);

  // ---------------------------------------------------------------- allowed
  await h.page.click('.reader .notice >> text=Zobraziť obrázky');
  await h.page.waitForTimeout(1000);
  const paths = [...new Set(h.outside.map((u) => new URL(u).pathname))].sort();
  h.eq('allowed: those pictures load, never an import, a font, a frame or a form', paths,
    ['/image-set.png', '/protocol-relative.png', '/remote.png', '/style-attr.png', '/style-element.png']);
  h.check('allowed: the protocol-relative image went over https', h.outside.includes('https://img.example/protocol-relative.png'), h.outside.join(' '));
  h.eq('allowed: the notice is gone', await h.page.locator('.reader .notice').count(), 0);
  await h.shot('allowed', 1280, 820);

  // ---------------------------------------------------------------- the hidden .exe
  const downloads = join(h.work, 'home', 'Downloads');
  await h.page.click('.row >> text=Faktúra s prekvapením');
  await h.page.waitForSelector('.mail-subject >> text=Faktúra s prekvapením');
  h.eq('the reader lists the attachment under its parsed name', (await h.page.textContent('.att-open')).includes(HIDDEN_EXE), true);
  await h.page.click('.att-open');
  await h.page.waitForSelector('.confirm', { timeout: 8000 });
  const saved = existsSync(downloads) ? readdirSync(downloads) : [];
  h.eq('save_attachment wrote it without the override, so the file system shows ".exe"', saved, ['fakturafdp.exe']);
  h.eq('with the attachment\'s bytes', saved.length ? readFileSync(join(downloads, saved[0]), 'utf8') : '', 'MZ nie je to program');
  h.eq('the question comes', await h.page.textContent('#potvrdenie-nadpis'), 'Príloha môže byť nebezpečná');
  h.check('it names the real ending', (await h.page.textContent('.confirm-text')).startsWith('Súbor „fakturafdp.exe“ je program alebo skript.'),
    await h.page.textContent('.confirm-text'));
  await h.shot('attachment-question', 1280, 820);
  await h.page.getByRole('button', { name: 'Len ukázať v priečinku' }).click();
  await h.waitFor(() => h.opened.length > 0);
  h.eq('refusing reveals the saved file and opens nothing', h.opened.map((o) => [o.cmd, o.args.paths ?? o.args.path ?? o.args.url]),
    [['plugin:opener|reveal_item_in_dir', [join(downloads, 'fakturafdp.exe')]]]);

  const errors = h.problems.filter((p) => !p.includes('Content Security Policy'));
  h.check('no script errors (but the refused handlers)', errors.length === 0, errors.join(' | '));
  d.stop();
});
