// The main window against the real back end and the test peers' Dovecot: the unified inbox and
// INBOX open and refresh, a thread is archived whole, two messages in Trash are deleted after
// the question, a spam rule lands in the profile, and an attachment is saved under Downloads.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { run } from './harness/harness.mjs';
import { Dovecot, mail, peersReady } from './harness/dovecot.mjs';

if (!peersReady()) {
  console.log(process.env.PELINAR_REQUIRE_PEERS ? 'FAIL windowDovecot: the test peers are not running' : 'skip windowDovecot: no test peers (tests/peers/start)');
  console.log(`browser: 0 passed, ${process.env.PELINAR_REQUIRE_PEERS ? 1 : 0} failed`);
  process.exit(process.env.PELINAR_REQUIRE_PEERS ? 1 : 0);
}

const day = (n, h = 10) => new Date(Date.UTC(2026, 10, n, h, 0, 0)).toUTCString().replace('GMT', '+0000');
const rowsShown = (h) => h.page.$$eval('.rows .row', (rs) => rs.map((r) => r.querySelector('.row-subject').textContent.trim()));
const toasts = (h) => h.page.evaluate(() => window.__toasts ?? []);

await run('window-dovecot', async (fresh) => {
  const d = new Dovecot();
  d.wipe();
  d.seed(mail({ subject: 'Plán projektu', date: day(3), id: 't1@firma.test' }));
  d.seed(mail({ subject: 'Re: Plán projektu', from: 'Peter Hudák <peter@firma.test>', date: day(4), id: 't2@firma.test', refs: ['t1@firma.test'] }));
  d.seed(mail({ subject: 'Re: Plán projektu', date: day(5), id: 't3@firma.test', refs: ['t1@firma.test', 't2@firma.test'] }));
  d.seed(mail({ subject: 'Faktúra za november', from: 'Účtovníctvo <uctovnictvo@dodavatel.test>', date: day(6), id: 'f1@dodavatel.test', attachment: { name: 'faktura-11.pdf', content: '%PDF-1.4 faktúra' } }));
  d.seed(mail({ subject: 'Výhra v lotérii', from: 'Lotéria <vyhra@podvod.test>', date: day(7), id: 's1@podvod.test' }));
  d.seed(mail({ subject: 'Obed v piatok', from: 'Marta <marta@firma.test>', date: day(8), id: 'o1@firma.test' }));
  d.seed(mail({ subject: 'Starý kôš 1', date: day(1), id: 'k1@firma.test' }), 'Trash');
  d.seed(mail({ subject: 'Starý kôš 2', date: day(2), id: 'k2@firma.test' }), 'Trash');
  d.seed(mail({ subject: 'Archivovaná vec', date: day(1), id: 'a1@firma.test' }), 'Archive');

  const h = await fresh();
  const added = JSON.parse(await h.backend.call('add_account', JSON.stringify({ input: d.account() })));
  h.check('the account is added to the real back end', !!added.ok, added.err);
  // threads on (the profile's default is off)
  const profile = JSON.parse(await h.backend.call('get_profile', '{}')).ok;
  profile.appearance = { ...profile.appearance, threads: true };
  await h.backend.call('set_profile', JSON.stringify({ profile }));
  await h.open();
  await h.page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(() => {
      const t = document.querySelector('.toast')?.textContent;
      if (t && window.__toasts.at(-1) !== t) window.__toasts.push(t);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });

  // ---------------------------------------------------------------- unified inbox, then INBOX
  h.check('the unified inbox opens by itself and fills from the server', await h.waitFor(async () => (await rowsShown(h)).length === 4, 15000), await rowsShown(h));
  h.eq('its calls: cached rows first, then the synchronisation', h.commands().filter((c) => ['cached_all', 'sync_all_inboxes'].includes(c)).slice(0, 2), ['cached_all', 'sync_all_inboxes']);
  h.eq('newest first; the thread of three is one row', await rowsShown(h), ['Obed v piatok', 'Výhra v lotérii', 'Faktúra za november', 'Re: Plán projektu']);
  h.eq('the thread row carries its size', await h.page.textContent('.row .thr-count'), '3');
  h.eq('the title and the account count', [await h.page.textContent('.list-title h1'), await h.page.textContent('.list-sub')], ['Všetky doručené', '1 účet']);
  await h.page.waitForSelector('.side-entry.folder >> text=Kôš');
  h.eq('the sidebar lists the account\'s folders by role', await h.page.$$eval('.side-entry.folder .side-label', (e) => e.map((x) => x.textContent)),
    ['Doručené', 'Koncepty', 'Odoslané', 'Archív', 'Spam', 'Kôš']);
  h.eq('"Všetky doručené" counts the unread inbox mail', await h.page.textContent('.side-entry >> nth=0 >> .side-count'), '6');
  await h.shot('unified-inbox', 1280, 820);

  await h.page.click('.side-entry.folder >> text=Doručené');
  await h.waitFor(async () => h.sent('sync_folder').length > 0 && !(await h.page.$('.list-head .spinner')));
  h.eq('INBOX: cached_headers then sync_folder for the account', h.sent('sync_folder').at(-1)?.args, { accountId: added.ok.id, folder: 'INBOX', limit: 100 });
  h.eq('INBOX title and account', [await h.page.textContent('.list-title h1'), await h.page.textContent('.list-sub')], ['Doručené', 'Testovací účet']);
  const before = h.sent('sync_folder').length;
  await h.page.click('button[aria-label="Obnoviť"]');
  h.check('the refresh button synchronises again', await h.waitFor(() => h.sent('sync_folder').length === before + 1));

  // ---------------------------------------------------------------- reader and attachment
  await h.page.click('.row >> text=Faktúra za november');
  await h.page.waitForSelector('.mail-subject');
  h.eq('the reader shows the message', await h.page.textContent('.mail-subject'), 'Faktúra za november');
  h.eq('opening marks it read in the list', await h.page.$eval('.row.open', (r) => r.classList.contains('unread')), false);
  h.eq('the position in the list', await h.page.textContent('.pos'), '3/4');
  await h.shot('reader', 1280, 820);
  await h.page.click('.att-open');
  h.check('the attachment is saved under Downloads', await h.waitFor(() => existsSync(join(h.work, 'home', 'Downloads', 'faktura-11.pdf')), 8000),
    existsSync(join(h.work, 'home', 'Downloads')) ? readdirSync(join(h.work, 'home', 'Downloads')) : 'no Downloads');
  if (existsSync(join(h.work, 'home', 'Downloads', 'faktura-11.pdf')))
    h.eq('with the attachment\'s bytes', readFileSync(join(h.work, 'home', 'Downloads', 'faktura-11.pdf'), 'utf8'), '%PDF-1.4 faktúra');
  h.check('"Uložené do Stiahnutých"', await h.waitFor(async () => (await toasts(h)).includes('Uložené do Stiahnutých')), await toasts(h));

  // ---------------------------------------------------------------- spam with a rule
  await h.page.click('.row >> text=Výhra v lotérii');
  await h.page.waitForSelector('.mail-subject >> text=Výhra v lotérii');
  await h.page.click('.tools >> text=Spam');
  h.check('the domain choice is offered for a company domain', !!(await h.page.$('.spam-menu >> text=@podvod.test')));
  await h.page.click('.spam-menu >> text=Do spamu aj všetky budúce od vyhra@podvod.test');
  await h.page.click('.list-confirm >> text=Do spamu aj budúce');
  await h.waitFor(async () => JSON.parse(await h.backend.call('get_profile', '{}')).ok.spam?.pravidla?.length === 1);
  const rules = JSON.parse(await h.backend.call('get_profile', '{}')).ok.spam;
  h.eq('the rule is in the stored profile; score and threshold kept', [rules.pravidla.map((p) => [p.druh, p.hodnota, p.ucet]), rules.skore, rules.prah], [[['blok', 'vyhra@podvod.test', '']], true, 5]);
  h.check('the message moved to Junk on the server', await h.waitFor(() => d.subjects('Junk').includes('Výhra v lotérii'), 8000), d.subjects('Junk'));

  // ---------------------------------------------------------------- archive a thread
  await h.page.click('.row:has-text("Plán projektu") .pick');
  h.eq('the selection bar counts the picked row', await h.page.textContent('.sel-count'), '1 vybraná');
  await h.shot('selection', 1280, 820);
  await h.page.click('.sel-bar >> text=Archivovať');
  h.check('Dovecot shows all three messages of the thread in Archive', await h.waitFor(() => d.subjects('Archive').filter((s) => s.includes('Plán projektu')).length === 3, 8000), d.subjects('Archive'));
  h.check('the toast gives the back end\'s count', await h.waitFor(async () => (await toasts(h)).includes('Archivované: 3')), await toasts(h));
  h.eq('and the inbox keeps the rest', d.subjects('INBOX'), ['Faktúra za november', 'Obed v piatok']);

  // ---------------------------------------------------------------- delete two in Trash
  await h.page.click('.side-entry.folder >> text=Kôš');
  await h.waitFor(async () => (await rowsShown(h)).length === 2, 8000);
  await h.page.click('.row:has-text("Starý kôš 1") .pick');
  await h.page.click('.row:has-text("Starý kôš 2") .pick', { modifiers: ['Shift'] });
  await h.page.click('.sel-bar >> text=Do koša / zmazať');
  h.eq('trash in Trash asks "Zmazať navždy?"', await h.page.textContent('.list-confirm .dialog-title'), 'Zmazať navždy?');
  h.eq('with the count', await h.page.textContent('.list-confirm .confirm-text'), '2 správy sa zmažú zo servera bez možnosti obnovy.');
  await h.shot('delete-question', 1280, 820);
  await h.page.click('.list-confirm button.danger');
  h.check('Dovecot\'s Trash is empty', await h.waitFor(() => d.subjects('Trash').length === 0, 8000), [d.subjects('Trash'), await toasts(h), h.sent('bulk').at(-1)?.raw]);
  h.eq('the list is empty', await h.page.textContent('.list-empty'), 'Priečinok je prázdny.');
  h.check('no script errors', h.problems.length === 0, h.problems.join(' | '));
  d.stop();
});
