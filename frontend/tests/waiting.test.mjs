// The outbox and snoozed views against the real back end and the test peers' Postfix and Dovecot: two
// scheduled messages, one whose server refuses the connection; "Odoslať teraz" delivers one
// copy of the good one and shows the failed attempt of the other; "Zrušiť" empties the view.
// Snoozing a Dovecot message from the reader: it leaves the list, the next one opens, the
// snoozed view lists the entries by their return time, a settings save keeps them, and
// "Vrátiť" brings a message back to INBOX. Pictures of both views full and empty.
import { run } from './harness/harness.mjs';
import { Dovecot, mail, peersReady } from './harness/dovecot.mjs';

if (!peersReady()) {
  console.log(process.env.PELINAR_REQUIRE_PEERS ? 'FAIL waiting: the test peers are not running' : 'skip waiting: no test peers (tests/peers/start)');
  console.log(`browser: 0 passed, ${process.env.PELINAR_REQUIRE_PEERS ? 1 : 0} failed`);
  process.exit(process.env.PELINAR_REQUIRE_PEERS ? 1 : 0);
}

const text = (h, sel) => h.page.textContent(sel).then((t) => (t ?? '').replace(/\s+/g, ' ').trim());
const texts = (h, sel) => h.page.$$eval(sel, (es) => es.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
const backend = async (h, cmd, args = {}) => JSON.parse(await h.backend.call(cmd, JSON.stringify(args)));
const toasts = (h) => h.page.evaluate(() => window.__toasts ?? []);
const watchToasts = (h) =>
  h.page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(() => {
      const t = document.querySelector('.toast')?.textContent;
      if (t && window.__toasts.at(-1) !== t) window.__toasts.push(t);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
const row = (subject) => `.outbox-row:has(.row-subject:text-is("${subject}"))`;

await run('waiting', async (fresh) => {
  const d = new Dovecot();
  d.wipe();
  const good = d.account();
  const h = await fresh();
  const a = (await backend(h, 'add_account', { input: good })).ok;
  const b = (await backend(h, 'add_account', { input: { ...good, email: 'odmietnuty@example.test', name: 'Bez servera', smtp_port: 1 } })).ok;
  h.check('two accounts on the real back end', !!a?.id && !!b?.id);
  // "zajtra" must still be tomorrow when the row is read: a run that starts just before midnight
  // waits for the new day first.
  const now = new Date();
  const untilMidnight = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime() - now.getTime();
  if (untilMidnight < 300_000) await new Promise((resolve) => setTimeout(resolve, untilMidnight + 1_000));
  const tomorrow = new Date(Date.now() + 86_400_000).toISOString();
  const message = (subject) => ({ to: [good.email], cc: [], bcc: [], subject, html: `<p>${subject}</p>`, text: '' });
  await backend(h, 'send_later', { accountId: a.id, message: message('Porada v piatok'), sendAt: tomorrow });
  await backend(h, 'send_later', { accountId: b.id, message: message('Toto zlyhá'), sendAt: tomorrow });

  await h.open();
  await watchToasts(h);
  await h.page.waitForSelector('.side-entry:has-text("Naplánované")');
  h.eq('the sidebar counts the outbox', await text(h, '.side-entry:has-text("Naplánované") .side-count'), '2');
  await h.page.click('.side-entry:has-text("Naplánované")');
  await h.page.waitForSelector('.outbox-row');
  h.eq('one row per scheduled message, by send time', await texts(h, '.outbox-row .row-subject'), ['Porada v piatok', 'Toto zlyhá']);
  h.check('a waiting row: its time and the sending account', /^odošle sa zajtra \d\d:\d\d · test2@example\.test$/.test(await text(h, `${row('Porada v piatok')} .row-snippet`)),
    await text(h, `${row('Porada v piatok')} .row-snippet`));

  // ---------------------------------------------------------------- a failing send
  await h.page.click(`${row('Toto zlyhá')} button:has-text("Odoslať teraz")`);
  h.check('the failure shows as the toast', await h.waitFor(async () => (await toasts(h)).some((t) => t.startsWith('SMTP: ')), 40_000), await toasts(h));
  await h.waitFor(async () => (await text(h, `${row('Toto zlyhá')} .row-snippet`)).startsWith('Zlyhalo'));
  const failedLine = await text(h, `${row('Toto zlyhá')} .row-snippet`);
  h.check('the row shows the attempt, the error and the next attempt', /^Zlyhalo \(1\. pokus\): SMTP: .+ · ďalší pokus .+$/.test(failedLine), failedLine);
  h.check('drawn in the unread style', await h.page.$eval(row('Toto zlyhá'), (r) => r.classList.contains('unread')));
  await h.shot('outbox', 1280, 820);

  // ---------------------------------------------------------------- sending now
  await h.page.click(`${row('Porada v piatok')} button:has-text("Odoslať teraz")`);
  h.check('"Odoslané"', await h.waitFor(async () => (await toasts(h)).includes('Odoslané'), 40_000), await toasts(h));
  h.check('Postfix delivered it to Dovecot', await h.waitFor(() => d.subjects('INBOX').includes('Porada v piatok'), 20_000), d.subjects('INBOX'));
  await new Promise((r) => setTimeout(r, 1500));
  h.eq('exactly one copy', d.subjects('INBOX').filter((s) => s === 'Porada v piatok').length, 1);
  h.eq('it left the outbox', await texts(h, '.outbox-row .row-subject'), ['Toto zlyhá']);

  // ---------------------------------------------------------------- cancelling
  await h.page.click(`${row('Toto zlyhá')} button:has-text("Zrušiť")`);
  await h.page.waitForSelector('.waiting-empty');
  h.eq('the empty view', await text(h, '.waiting-empty'),
    'Nič naplánované V okne správy klikni na šípku pri Odoslať a vyber čas. Správa sa odošle z tohto zariadenia, keď príde čas (Pelinar musí bežať).');
  h.check('"Zrušené"; the outbox is empty on the back end', (await toasts(h)).includes('Zrušené') && (await backend(h, 'outbox_list')).ok.length === 0);
  h.check('the sidebar entry goes with the last item', !(await h.page.$('.side-entry:has-text("Naplánované")')));
  await h.shot('outbox-empty', 1280, 820);

  // ---------------------------------------------------------------- "Upraviť"
  const id1 = (await backend(h, 'send_later', { accountId: a.id, message: message('Na úpravu'), sendAt: tomorrow })).ok;
  const id2 = (await backend(h, 'send_later', { accountId: a.id, message: message('Medzitým odišla'), sendAt: tomorrow })).ok;
  await h.page.click('.list-head button[aria-label="Obnoviť"]');
  await h.page.waitForSelector(row('Medzitým odišla'));
  await h.page.click(`${row('Na úpravu')} button:has-text("Upraviť")`);
  h.check('"Upraviť" opens the message in a composer', await h.waitFor(async () => (await h.page.$('#compose-subject')) !== null, 8000));
  h.eq('with its subject', await h.page.inputValue('#compose-subject'), 'Na úpravu');
  h.eq('and takes it out of the outbox', (await backend(h, 'outbox_list')).ok.map((i) => i.id), [id2]);
  await h.page.click('.compose-head button[title="Zahodiť (Esc)"]');
  await h.page.click('.compose-head button[title="Zahodiť (Esc)"]');
  h.check('the composer is discarded', await h.waitFor(async () => !(await h.page.$('#compose-subject')), 5000));
  const sent = await backend(h, 'outbox_send_now', { id: id2 });
  h.check('the other one goes out meanwhile (behind the view)', sent.ok === null, sent.err);
  await h.page.click(`${row('Medzitým odišla')} button:has-text("Upraviť")`);
  h.check('"Upraviť" on a row that went out reopens nothing', await h.waitFor(async () => (await toasts(h)).length > 0 && !(await h.page.$(row('Medzitým odišla'))), 8000));
  h.check('no composer', !(await h.page.$('#compose-subject')));

  // ---------------------------------------------------------------- snoozing from the reader
  d.wipe();
  const day = (n) => new Date(Date.UTC(2026, 10, n, 10)).toUTCString().replace('GMT', '+0000');
  for (const [n, subject] of [[3, 'Prvá'], [4, 'Druhá'], [5, 'Tretia'], [6, 'Štvrtá']]) d.seed(mail({ subject, date: day(n), id: `z${n}@firma.test` }));
  const s = await fresh();
  const acc = (await backend(s, 'add_account', { input: good })).ok;
  s.check('an account for snoozing', !!acc?.id);
  await s.open();
  await watchToasts(s);
  const rows = () => texts(s, '.rows .row .row-subject');
  s.check('the unified inbox fills from Dovecot', await s.waitFor(async () => (await rows()).length === 4, 15_000), await rows());
  const local = (days, hour) => {
    const t = new Date(Date.now() + days * 86_400_000);
    t.setHours(hour, 0, 0, 0);
    const two = (n) => String(n).padStart(2, '0');
    return [t, `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())}T${two(t.getHours())}:00`];
  };
  const [later, laterText] = local(3, 9);
  const [sooner, soonerText] = local(2, 8);
  async function snoozeOpen(subject, when) {
    await s.page.click(`.rows .row:has(.row-subject:text-is("${subject}"))`);
    await s.page.waitForSelector(`.mail-subject:text-is("${subject}")`);
    await s.page.keyboard.press('h');
    await s.page.waitForSelector('.snooze-menu');
    s.eq(`h opens the menu under a pressed "Odložiť" (${subject})`, await s.page.getAttribute('.menu-anchor button[aria-pressed]:has-text("Odložiť")', 'aria-pressed'), 'true');
    await s.page.fill('.snooze-menu input[type="datetime-local"]', when);
    await s.page.click('.snooze-own button:has-text("Odložiť")');
  }
  await snoozeOpen('Tretia', laterText);
  s.check('the message leaves the list', await s.waitFor(async () => !(await rows()).includes('Tretia'), 20_000), await rows());
  s.check('the message that now stands in its place opens', await s.waitFor(async () => (await text(s, '.mail-subject')) === 'Druhá'), await text(s, '.mail-subject'));
  s.eq('the snooze went with the row and the chosen time', [s.sent('snooze').at(-1)?.args.folder, s.sent('snooze').at(-1)?.args.until], ['INBOX', later.toISOString()]);
  s.check('"Odložené na …"', (await toasts(s)).some((t) => t.startsWith('Odložené na ')), await toasts(s));
  s.check('on the server it left INBOX', await s.waitFor(() => !d.subjects('INBOX').includes('Tretia'), 10_000), d.subjects('INBOX'));
  await snoozeOpen('Prvá', soonerText);
  s.eq('with its own time', s.sent('snooze').at(-1)?.args.until, sooner.toISOString());
  s.check('the last message snoozed: the one now last opens', await s.waitFor(async () => (await text(s, '.mail-subject')) === 'Druhá'), await text(s, '.mail-subject'));

  // ---------------------------------------------------------------- a settings save keeps the snoozes
  await s.page.click('.side-foot button:has-text("Nastavenia")');
  await s.page.click('.section-btn:has-text("Vzhľad")');
  await s.page.click('.seg-choice:has-text("Kompaktná")');
  await s.page.click('.settings-foot button:has-text("Uložiť")');
  await s.page.waitForSelector('.dialog.settings', { state: 'detached' });
  const stored = (await backend(s, 'get_profile')).ok;
  s.eq('saved with both snoozes kept', [stored.appearance.density, stored.snoozes.length], ['compact', 2]);

  // ---------------------------------------------------------------- the snoozed view
  await s.page.click('.side-entry:has-text("Odložené")');
  await s.page.waitForSelector('.waiting-row');
  s.eq('listed by return time, earliest first', await texts(s, '.waiting-row .row-subject'), ['Prvá', 'Tretia']);
  s.check('each with its account and return time', /^test2@example\.test · vráti sa .+ 08:00$/.test(await text(s, '.waiting-row >> nth=0 >> .row-snippet')), await text(s, '.waiting-row >> nth=0 >> .row-snippet'));
  await s.shot('snoozed', 1280, 820);
  await s.page.click('.waiting-row:has(.row-subject:text-is("Tretia")) button:has-text("Vrátiť")');
  s.check('"Vrátené do doručených"', await s.waitFor(async () => (await toasts(s)).includes('Vrátené do doručených')), await toasts(s));
  s.check('it is back in INBOX on the server', await s.waitFor(() => d.subjects('INBOX').includes('Tretia'), 10_000), d.subjects('INBOX'));
  s.eq('one entry left', await texts(s, '.waiting-row .row-subject'), ['Prvá']);
  await s.page.click('.waiting-row button:has-text("Vrátiť")');
  await s.page.waitForSelector('.waiting-empty');
  s.eq('the empty view', await text(s, '.waiting-empty'),
    'Nič nie je odložené V otvorenej správe klikni Odložiť (klávesa h). Správa zmizne z doručených a vráti sa neprečítaná, keď príde čas, na ktoromkoľvek tvojom zariadení.');
  await s.shot('snoozed-empty', 1280, 820);
});
