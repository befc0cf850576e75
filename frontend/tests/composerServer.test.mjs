// The composer against the real back end and the test peers: a reply scheduled with a picture,
// an attachment and a read-receipt request lands in the real outbox, and taking it back gives
// exactly what the composer handed over; reopened, nothing is lost and nothing of the quoted mail
// reaches the page; sent now it goes through Postfix and is read back from Dovecot (HTML, inline
// picture, attachment bytes, the derived plain text, In-Reply-To, the Sent copy); a read receipt
// goes to the address the sender asked for.
import { run } from './harness/harness.mjs';
import { Dovecot, mail, peersReady } from './harness/dovecot.mjs';

if (!peersReady()) {
  console.log(process.env.PELINAR_REQUIRE_PEERS ? 'FAIL composerServer: the test peers are not running' : 'skip composerServer: no test peers (tests/peers/start)');
  console.log(`browser: 0 passed, ${process.env.PELINAR_REQUIRE_PEERS ? 1 : 0} failed`);
  process.exit(process.env.PELINAR_REQUIRE_PEERS ? 1 : 0);
}

const texts = (h, sel) => h.page.$$eval(sel, (e) => e.map((x) => x.textContent.replace(/\s+/g, ' ').trim()));
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mP8/x8AAwMCAO+ip1sAAAAASUVORK5CYII=';
const PDF = Buffer.from('%PDF-1.4\nzmluva \u00e1\u00e4\n%%EOF\n', 'latin1');
const day = (n, h = 10) => new Date(Date.UTC(2026, 10, n, h, 0, 0)).toUTCString().replace('GMT', '+0000');

// The parts of a MIME message: headers (lower-case names, unfolded) and the decoded body.
function parts(raw) {
  const [head, ...rest] = raw.split(/\r?\n\r?\n/);
  const body = rest.join('\r\n\r\n');
  const headers = {};
  for (const line of head.replace(/\r?\n[ \t]+/g, ' ').split(/\r?\n/)) {
    const i = line.indexOf(':');
    if (i > 0) headers[line.slice(0, i).toLowerCase()] = line.slice(i + 1).trim();
  }
  const type = headers['content-type'] ?? 'text/plain';
  const boundary = /boundary="?([^";]+)"?/i.exec(type)?.[1];
  if (/^multipart\//i.test(type) && boundary) {
    const pieces = body.split(`--${boundary}`).slice(1, -1);
    return pieces.flatMap((p) => parts(p.replace(/^\r?\n/, '')));
  }
  const cte = (headers['content-transfer-encoding'] ?? '').toLowerCase();
  let bytes = Buffer.from(body, 'latin1');
  if (cte === 'base64') bytes = Buffer.from(body.replace(/\s+/g, ''), 'base64');
  else if (cte === 'quoted-printable') bytes = Buffer.from(body.replace(/=\r?\n/g, '').replace(/=([0-9A-F]{2})/gi, (_, x) => String.fromCharCode(parseInt(x, 16))), 'latin1');
  return [{ headers, type: type.split(';')[0].trim().toLowerCase(), bytes, text: bytes.toString('utf8') }];
}

function rawMessages(d, folder) {
  const out = d.doveadm('fetch', '-u', d.user, 'text', 'mailbox', folder, 'all');
  return out.split(/^text:\r?\n/m).slice(1).map((m) => m.replace(/\f\r?\n?$/, ''));
}
function headerOf(raw, name) {
  const head = raw.split(/\r?\n\r?\n/)[0].replace(/\r?\n[ \t]+/g, ' ');
  const line = head.split(/\r?\n/).find((l) => l.toLowerCase().startsWith(`${name}:`));
  return line?.slice(name.length + 1).trim();
}

await run('composer-server', async (fresh) => {
  const sender = new Dovecot(process.env.MAIL_USER2 ?? 'test2');
  const receiver = new Dovecot(process.env.MAIL_USER ?? 'test');
  sender.wipe();
  receiver.wipe();
  const styled = '<html><head><style>.compose,.layout{display:none!important}</style></head><body><p id="povodna">Posielam ponuku.</p><img src="https://sledovanie.obchod.test/p.gif"></body></html>';
  const eva = process.env.MAIL_ADDRESS ?? 'test@example.test';
  sender.seed(
    `From: Eva Mala <${eva}>\nTo: ${sender.account().email}\nSubject: Ponuka na jar\nDate: ${day(3)}\nMessage-ID: <ponuka@obchod.test>\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n${styled}\n`,
  );
  sender.seed(mail({ subject: 'Pozvánka', from: 'Marta <marta@firma.test>', date: day(4), id: 'pozvanka@firma.test' })
    .replace('MIME-Version: 1.0', `Disposition-Notification-To: ${process.env.MAIL_ADDRESS ?? 'test@example.test'}\nMIME-Version: 1.0`));

  const h = await fresh({ page: 'test' });
  await h.stubOutside();
  const added = JSON.parse(await h.backend.call('add_account', JSON.stringify({ input: sender.account() })));
  h.check('the account is added to the real back end', !!added.ok, added.err);
  const [account] = JSON.parse(await h.backend.call('list_accounts', '{}')).ok;
  const profile = JSON.parse(await h.backend.call('get_profile', '{}')).ok;
  profile.signatures = [{ id: 's1', name: 'Pracovný', html: '<p>S pozdravom<br><b>Testovací účet</b></p>', mobile_html: '', default_for: [account.id] }];
  const saved = JSON.parse(await h.backend.call('set_profile', JSON.stringify({ profile })));
  h.check('the signature is saved', !('err' in saved), saved.err);

  // outbox_cancel passes to the real back end; its answer is kept for the comparison
  let cancelled;
  h.answer('outbox_cancel', async (args) => {
    const r = JSON.parse(await h.backend.call('outbox_cancel', JSON.stringify(args)));
    if ('err' in r) throw new Error(r.err);
    cancelled = r.ok;
    return r.ok;
  });

  await h.open();
  await h.page.waitForSelector('.row >> text=Ponuka na jar', { timeout: 20_000 });
  await h.page.click('.row >> text=Ponuka na jar');
  await h.page.waitForSelector('.mail-subject');
  await h.page.keyboard.press('r');
  await h.page.waitForSelector('.compose');
  await h.page.click('.rte-body');
  await h.page.keyboard.type('Ďakujeme, ozveme sa.');
  await h.page.evaluate(async (png) => {
    const body = document.querySelector('.rte-body');
    const dt = new DataTransfer();
    dt.items.add(new File([Uint8Array.from(atob(png), (c) => c.charCodeAt(0))], 'bod.png', { type: 'image/png' }));
    body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    await new Promise((r) => setTimeout(r, 100));
  }, PNG);
  await h.page.evaluate(async (pdf) => {
    const dt = new DataTransfer();
    dt.items.add(new File([Uint8Array.from(atob(pdf), (c) => c.charCodeAt(0))], 'zmluva.pdf', { type: 'application/pdf' }));
    document.querySelector('.compose-head').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    await new Promise((r) => setTimeout(r, 100));
  }, PDF.toString('base64'));
  await h.page.check('.receipt input');
  await h.page.waitForFunction(() => !!document.querySelector('.sent-note') && document.querySelector('.sent-note').textContent.includes('Sent'));

  // ---------------------------------------------------------------- scheduled into the real outbox
  await h.page.click('button.later');
  await h.page.fill('.later-custom input', '2030-01-07T09:30');
  await h.page.click('text=Naplánovať');
  await h.page.waitForSelector('.compose', { state: 'detached' });
  const later = h.sent('send_later')[0];
  h.eq('send_later: keys in order, the Sent folder, the time in UTC with milliseconds', [Object.keys(later.args), later.args.accountId, later.args.sentFolder, later.args.sendAt],
    [['accountId', 'message', 'sentFolder', 'sendAt'], account.id, 'Sent', new Date(2030, 0, 7, 9, 30).toISOString()]);
  const handed = later.args.message;
  h.eq('the composer handed over a reply with one inline picture, one attachment and the receipt request',
    [handed.in_reply_to, handed.inline_images.length, handed.attachments.map((a) => a.name), handed.read_receipt, handed.html.includes('data-pelinar-quote')],
    ['<ponuka@obchod.test>', 1, ['zmluva.pdf'], true, true]);
  const outbox = JSON.parse(await h.backend.call('outbox_list', '{}')).ok;
  h.eq('the row is in the real outbox', outbox.map((o) => [o.account_id, o.to, o.subject]), [[account.id, [`Eva Mala <${eva}>`], 'Re: Ponuka na jar']]);

  // ---------------------------------------------------------------- taken back: key by key
  await h.page.evaluate((item) => window.__pelinar.reopenFromOutbox(item), outbox[0]);
  await h.page.waitForSelector('.compose');
  h.check('outbox_cancel answered a message', !!cancelled, cancelled);
  for (const key of ['to', 'cc', 'bcc', 'subject', 'html', 'text', 'in_reply_to', 'read_receipt', 'inline_images', 'attachments'])
    h.eq(`outbox_cancel gives back the composer's ${key}`, cancelled?.[key], handed[key]);
  h.eq('the outbox is empty again', JSON.parse(await h.backend.call('outbox_list', '{}')).ok, []);

  const reopened = await h.page.evaluate(() => ({
    title: document.querySelector('.compose-title').textContent,
    to: [...document.querySelectorAll('.addr-field')[0].querySelectorAll('.pill')].map((p) => p.title),
    subject: document.querySelector('#compose-subject').value,
    images: [...document.querySelectorAll('.rte-body img')].map((i) => i.src.slice(0, 22)),
    signatureInBody: document.querySelector('.rte-body').textContent.includes('Testovací účet'),
    signatureChoice: document.querySelector('#compose-signature').value,
    attachments: [...document.querySelectorAll('.att-pill')].map((p) => p.firstChild.textContent.trim()),
    receipt: document.querySelector('.receipt input').checked,
    note: document.querySelector('.quote-note')?.textContent,
    quoteInPage: !!document.getElementById('povodna') || document.body.innerHTML.includes('Posielam ponuku'),
    styleInPage: [...document.querySelectorAll('style')].some((s) => s.textContent.includes('display:none!important')),
  }));
  h.eq('reopened: nothing lost, the quote kept apart, never in the page', reopened, {
    title: 'Odpoveď', to: [eva], subject: 'Re: Ponuka na jar', images: ['data:image/png;base64,'], signatureInBody: true, signatureChoice: '',
    attachments: ['zmluva.pdf'], receipt: true, note: 'Pôvodná správa sa pripojí pod podpis.', quoteInPage: false, styleInPage: false,
  });

  // ---------------------------------------------------------------- sent now through Postfix
  await h.page.click('.send-group .send');
  await h.waitFor(async () => !(await h.page.$('.compose')) || !!(await h.page.$('.compose-error')), 30_000);
  h.eq('the send went through', await h.page.$eval('.compose-error', (e) => e.textContent).catch(() => ''), '');
  const now = h.sent('send_message')[0].args.message;
  h.eq('sent again it is the same message but for the new cids',
    [now.to, now.subject, now.in_reply_to, now.read_receipt, now.attachments, now.inline_images.map((i) => i.data), now.html.replace(/img1\.\d+@pelinar/g, 'cid'), now.text],
    [handed.to, handed.subject, handed.in_reply_to, true, handed.attachments, handed.inline_images.map((i) => i.data), handed.html.replace(/img1\.\d+@pelinar/g, 'cid'), '']);

  // Read back from Dovecot: the delivered message and the Sent copy (the same bytes that went out)
  await h.waitFor(() => rawMessages(receiver, 'INBOX').length === 1 && rawMessages(sender, 'Sent').length === 1, 20000);
  const [delivered] = rawMessages(receiver, 'INBOX');
  const [sentCopy] = rawMessages(sender, 'Sent');
  h.check('delivered through Postfix and filed in Sent', !!delivered && !!sentCopy);
  h.eq('the Sent copy and the delivered message carry one Message-ID', headerOf(sentCopy ?? '', 'message-id'), headerOf(delivered ?? '', 'message-id'));
  if (delivered) {
    const p = parts(delivered);
    const html = p.find((x) => x.type === 'text/html');
    const plain = p.find((x) => x.type === 'text/plain');
    const img = p.find((x) => x.type === 'image/png');
    const pdf = p.find((x) => x.type === 'application/pdf');
    h.eq('headers: In-Reply-To and the receipt request', [headerOf(delivered, 'in-reply-to'), headerOf(delivered, 'disposition-notification-to')?.includes(sender.account().email)], ['<ponuka@obchod.test>', true]);
    h.check('the HTML refers to the inline picture by its Content-ID', !!html && !!img && html.text.includes(`cid:${img.headers['content-id'].replace(/[<>]/g, '')}`), html?.text);
    h.check('the HTML holds the body, the signature and the quote in that order', !!html && html.text.indexOf('Ďakujeme') < html.text.indexOf('Testovací účet') && html.text.indexOf('Testovací účet') < html.text.indexOf('Posielam ponuku.'), html?.text);
    h.eq('the picture and the attachment arrive byte for byte', [img?.bytes.toString('base64'), pdf?.bytes.equals(PDF)], [PNG, true]);
    h.check('a plain text derived from the HTML', !!plain && plain.text.includes('Ďakujeme, ozveme sa.') && !plain.text.includes('<'), plain?.text);
  }

  // ---------------------------------------------------------------- a read receipt to receipt_to
  await h.page.click('.row >> text=Pozvánka');
  await h.page.waitForSelector('.notice:has-text("potvrdenie o prečítaní")');
  await h.page.click('text=Poslať potvrdenie');
  await h.waitFor(() => rawMessages(receiver, 'INBOX').length === 2, 20000);
  const receipt = rawMessages(receiver, 'INBOX').find((m) => headerOf(m, 'in-reply-to') === '<pozvanka@firma.test>');
  h.check('the receipt reached receipt_to through Postfix', !!receipt, 'nothing in the receiver\'s INBOX');
  if (receipt) {
    const html = parts(receipt).find((x) => x.type === 'text/html');
    h.check('its text names the subject and says where it comes from', !!html && html.text.includes('Správa „Pozvánka“ odoslaná') && html.text.includes('Toto je potvrdenie o prečítaní z Pelinaru.'), html?.text);
  }
  await h.waitFor(async () => (await h.page.textContent('.toast')) === 'Potvrdenie o prečítaní odoslané.', 20000);
  h.eq('the strip is gone and the toast says so', [await texts(h, '.notice:has-text("potvrdenie o prečítaní")'), await h.page.textContent('.toast')], [[], 'Potvrdenie o prečítaní odoslané.']);
  h.eq('nothing left the computer', h.outside, []);
  h.eq('no page errors', h.problems, []);
  sender.stop();
  receiver.stop();
});
