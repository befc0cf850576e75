// The settings window and the account dialog against the real back end, the test peers'
// Dovecot and Postfix and the private keyring: an account added through the dialog (test,
// save), edited without a password (the stored one stays), its endpoints in the security tab
// with their badges, removed after the question; search, unsaved marks and the Escape chain;
// the dialog keeps its place when the appearance section is chosen; pictures of it and of the
// narrow layout.
import { run } from './harness/harness.mjs';
import { Dovecot, peersReady } from './harness/dovecot.mjs';

if (!peersReady()) {
  console.log(process.env.PELINAR_REQUIRE_PEERS ? 'FAIL settings: the test peers are not running' : 'skip settings: no test peers (tests/peers/start)');
  console.log(`browser: 0 passed, ${process.env.PELINAR_REQUIRE_PEERS ? 1 : 0} failed`);
  process.exit(process.env.PELINAR_REQUIRE_PEERS ? 1 : 0);
}

const text = (h, sel) => h.page.textContent(sel).then((t) => (t ?? '').replace(/\s+/g, ' ').trim());
const texts = (h, sel) => h.page.$$eval(sel, (es) => es.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
const openSettings = async (h, section) => {
  await h.page.click('.side-foot button:has-text("Nastavenia")');
  await h.page.waitForSelector('.dialog.settings');
  if (section) await h.page.click(`.section-btn:has-text("${section}")`);
};
const backend = async (h, cmd, args = {}) => JSON.parse(await h.backend.call(cmd, JSON.stringify(args)));

await run('settings', async (fresh) => {
  const d = new Dovecot();
  d.wipe();
  const server = d.account();
  const h = await fresh();
  await h.open();

  // ---------------------------------------------------------------- adding through the dialog
  await openSettings(h, 'Účty');
  h.eq('no accounts yet', await text(h, '.accounts-section > p.muted'), 'Žiadne účty.');
  await h.page.click('button:has-text("Pridať poštový účet")');
  await h.page.waitForSelector('.account-dialog');
  h.check('"add" closes the settings window', !(await h.page.$('.dialog.settings')));
  h.eq('the dialog adds', await text(h, '#account-dialog-title'), 'Pridať účet');
  h.eq('the address field has the focus', await h.page.evaluate(() => document.activeElement?.getAttribute('type')), 'email');
  await h.page.keyboard.type(server.email);
  await h.page.click('.servers-toggle');
  h.eq('typed letter by letter, the login name is the whole address', await h.page.inputValue('.servers input[autocomplete="username"]'), server.email);
  h.check('the servers were guessed from the address on the back end', h.sent('guess_servers').at(-1)?.args.email === server.email, h.sent('guess_servers').at(-1));
  h.check('"Otestovať" waits for a password', await h.page.isDisabled('button:has-text("Otestovať")'));
  await h.page.fill('.account-dialog input[type="password"]', server.password);
  await h.page.fill('.servers input[autocomplete="username"]', server.username);
  const hosts = await h.page.$$('.servers .field.grow input');
  const ports = await h.page.$$('.servers .field.port input');
  await hosts[0].fill(server.imap_host);
  await ports[0].fill(String(server.imap_port));
  await hosts[1].fill(server.smtp_host);
  await ports[1].fill(String(server.smtp_port));
  await h.page.fill('.account-dialog input[placeholder="Práca"]', '');
  await h.page.click('button:has-text("Otestovať")');
  await h.page.waitForSelector('.success-line, .account-dialog .error-line', { timeout: 20_000 });
  h.eq('the test logs in to Dovecot', await text(h, '.success-line, .account-dialog .error-line'), 'Prihlásenie na IMAP funguje.');
  h.eq('the test sends the form in memory', h.sent('test_account').at(-1)?.args.input.username, server.username);
  await h.page.click('button:has-text("Uložiť účet")');
  await h.page.waitForSelector('.account-dialog', { state: 'detached', timeout: 10_000 });
  const [added] = (await backend(h, 'list_accounts')).ok;
  h.eq('saved: an empty name is stored as the address, the keyring holds the password', [added?.name, added?.username, (await backend(h, 'accounts_missing_password')).ok],
    [server.email, server.username, []]);
  h.check('the window reloads the accounts', await h.waitFor(async () => (await texts(h, '.acct-mail, .acct-name-text')).some((t) => t.includes(server.email))));

  // ---------------------------------------------------------------- editing without a password
  await openSettings(h, 'Účty');
  h.eq('the account row', await text(h, '.account-line'), `${server.email} · 127.0.0.1:${server.imap_port} · 127.0.0.1:${server.smtp_port}`);
  await h.page.click('.account-row button:has-text("Upraviť")');
  await h.page.waitForSelector('.account-dialog');
  h.eq('the dialog edits, the password field is empty', [await text(h, '#account-dialog-title'), await h.page.inputValue('.account-dialog input[type="password"]')], ['Upraviť účet', '']);
  h.check('"Otestovať" needs the password typed again', await h.page.isDisabled('button:has-text("Otestovať")'));
  await h.page.fill('.account-dialog input[placeholder="Práca"]', 'Testovací účet');
  await h.page.click('button:has-text("Uložiť zmeny")');
  await h.page.waitForSelector('.account-dialog', { state: 'detached', timeout: 10_000 });
  h.eq('update_account went with an empty password', h.sent('update_account').at(-1)?.args.input.password, '');
  const sync = await backend(h, 'sync_folder', { accountId: added.id, folder: 'INBOX', limit: 10 });
  h.check('the stored password still logs in', !!sync.ok, sync.err);
  h.eq('the new name', (await backend(h, 'list_accounts')).ok[0]?.name, 'Testovací účet');

  // ---------------------------------------------------------------- the security tab
  await openSettings(h, 'Zabezpečenie');
  h.check('the probe runs when the tab is shown', await h.waitFor(async () => (await h.page.$$('.sec-row')).length >= 2, 20_000));
  const rows = await h.page.$$eval('.sec-row', (rs) => rs.map((r) => [r.querySelector('.sec-addr').textContent, r.querySelector('.badge').textContent]));
  for (const port of [server.imap_port, server.smtp_port]) {
    const row = rows.find(([addr]) => addr.startsWith(`127.0.0.1:${port}`));
    h.check(`the endpoint 127.0.0.1:${port} is listed with a badge`, !!row && ['🛡 Post-kvantové', '🔒 Šifrované klasicky', '⚠ Pozor'].includes(row[1]), rows);
  }
  h.check('the count line', /^\d+ z \d+ spojení je post-kvantových$/.test(await text(h, '.sec-count')), await text(h, '.sec-count'));
  await h.page.click('button:has-text("Overiť znova")');
  h.check('"Overiť znova" probes again', await h.waitFor(() => h.sent('zabezpecenie_prehlad').length === 2));
  await h.shot('security', 1280, 820);

  // ---------------------------------------------------------------- search, marks, Escape
  await h.page.click('.section-btn:has-text("Vzhľad")');
  await h.page.click('.seg-choice:has-text("Kompaktná")');
  h.eq('a change marks its section and the footer', [await texts(h, '.section-btn:has(.dirty-dot) .section-name'), await text(h, '.save-status')], [['Vzhľad'], 'Neuložené zmeny: Vzhľad']);
  h.eq('the window behind shows the change at once', await h.page.evaluate(() => document.documentElement.dataset.density), 'compact');
  await h.page.click('.seg-choice:has-text("Pohodlná")');
  h.eq('changed back: clean again', await text(h, '.save-status'), '');
  await h.page.click('.seg-choice:has-text("Kompaktná")');
  await h.page.fill('.settings-search input', 'pismo');
  h.eq('pismo finds Vzhľad with its match', await texts(h, '.section-btn'), ['Vzhľad písmo']);
  await h.page.keyboard.press('Escape');
  h.eq('Escape first clears the focused search', [await h.page.inputValue('.settings-search input'), !!(await h.page.$('.dialog.settings'))], ['', true]);
  await h.page.evaluate(() => document.activeElement.blur());
  await h.page.keyboard.press('Escape');
  h.eq('then asks about the unsaved change', await text(h, '.save-question .confirm-text'), 'Neuložené zmeny v sekcii Vzhľad. Uložiť ich do profilu?');
  h.check('naming the appearance', (await text(h, '.question-note')).endsWith(' a appka sa vráti k uloženému vzhľadu.'));
  await h.page.click('button:has-text("Áno, uložiť")');
  await h.page.waitForSelector('.dialog.settings', { state: 'detached' });
  h.eq('saved: the stored profile has it', (await backend(h, 'get_profile')).ok.appearance.density, 'compact');

  // ---------------------------------------------------------------- removing after the question
  await openSettings(h, 'Účty');
  // A removal that fails says so under the account's row, in sight and focused.
  h.fail('delete_account', 'trezor hesiel: Secret Service nie je dostupný');
  await h.page.click('.account-row button:has-text("Odstrániť")');
  await h.page.click('.confirm button:has-text("Odstrániť účet")');
  await h.page.waitForSelector('[data-testid="account-remove-error"]');
  h.eq('the failed removal under its row, in sight and focused', await h.page.$eval('[data-testid="account-remove-error"]', (el) => {
    const b = el.getBoundingClientRect();
    const area = el.closest('.settings-content').getBoundingClientRect();
    return [el.textContent.trim(), el.previousElementSibling?.classList.contains('account-row'), b.top >= area.top && b.bottom <= area.bottom, document.activeElement === el];
  }), ['trezor hesiel: Secret Service nie je dostupný', true, true, true]);
  h.forget('delete_account');
  await h.page.click('.account-row button:has-text("Odstrániť")');
  await h.page.waitForSelector('.confirm');
  h.eq('the question', await text(h, '.confirm-text'), `${server.email} zmizne z tohto zariadenia a heslo sa zmaže z kľúčenky systému. Pošta na serveri ostane.`);
  await h.page.click('.confirm button:has-text("Odstrániť účet")');
  h.check('delete_account, then the accounts reload', await h.waitFor(async () => h.sent('delete_account').length === 2 && (await text(h, '.accounts-section > p.muted')) === 'Žiadne účty.', 8000));
  h.eq('gone from the back end', (await backend(h, 'list_accounts')).ok, []);

  // ---------------------------------------------------------------- pictures
  await h.page.keyboard.press('Escape');
  const w = await fresh();
  const added2 = await backend(w, 'add_account', { input: server });
  w.check('a second window with the account', !!added2.ok, added2.err);
  await w.open();
  await openSettings(w);
  const where = () => w.page.evaluate(() => {
    const r = (sel) => { const b = document.querySelector(sel).getBoundingClientRect(); return [b.left, b.top, b.width, b.height].map(Math.round); };
    return { dialog: r('.dialog.settings'), list: r('.section-list') };
  });
  await w.page.waitForTimeout(400);
  const before = await where();
  await w.page.click('.section-btn:has-text("Vzhľad")');
  await w.page.click('.skin-card:has-text("Pelinar")');
  await w.page.waitForTimeout(600);
  await w.shot('appearance', 1280, 820);
  w.eq('choosing "Vzhľad" leaves the dialog and its section list where they were', await where(), before);
  w.eq('the overlay is not blurred there', await w.page.$eval('.settings-overlay', (e) => getComputedStyle(e).backdropFilter), 'none');
  await w.page.setViewportSize({ width: 700, height: 800 });
  await w.shot('narrow-section', 700, 800);
  await w.page.click('button[aria-label="Späť na zoznam nastavení"]');
  w.eq('the narrow list shows the short lines', await text(w, '.section-btn >> nth=0'), 'Podpisy pre účty a skupiny');
  await w.shot('narrow-list', 700, 800);

  // ---------------------------------------------------------------- signatures and a group with its accounts
  await w.page.setViewportSize({ width: 1280, height: 820 });
  await w.page.click('.section-btn:has-text("Podpisy")');
  await w.page.click('button:has-text("Nový podpis")');
  await w.page.fill('.sig-editor input[type="text"]', 'Práca');
  await w.page.click('.sig-editor .key-btn:has-text("test2@example.test")');
  w.eq('the new signature is the account\'s main one', await text(w, '.sig-row.selected .sig-labels'), 'Testovací účet');
  await w.page.click('.section-btn:has-text("Účty")');
  await w.page.fill('.group-add input', 'Práca BRUSENA');
  await w.page.keyboard.press('Enter');
  await w.page.selectOption('.account-row .group-select', { label: 'Práca BRUSENA' });
  w.eq('the group counts its account', await text(w, '.group-edit .group-count'), '1 účet');
  await w.page.click('.settings-foot button:has-text("Uložiť")');
  await w.page.waitForSelector('.dialog.settings', { state: 'detached' });
  const saved = (await backend(w, 'get_profile')).ok;
  const group = saved.groups.find((g) => g.name === 'Práca BRUSENA');
  w.eq('saved: the signature, the group and the account in it', [saved.signatures.map((x) => [x.name, x.default_for]), saved.account_groups[server.email]],
    [[['Práca', [added2.ok.id]]], group?.id]);
  await openSettings(w, 'Účty');
  await w.page.click('.group-edit button:has-text("…aj účty")');
  w.eq('the first click arms the deletion with the accounts', await text(w, '.group-edit button.danger'), 'Naozaj zmazať skupinu aj 1 účet z tohto zariadenia');
  await w.page.click('.group-edit button.danger');
  w.check('its account goes at once', await w.waitFor(async () => (await backend(w, 'list_accounts')).ok.length === 0, 8000));
  w.eq('the group waits for "Uložiť"', [(await backend(w, 'get_profile')).ok.groups.length, await text(w, '.save-status')], [1, 'Neuložené zmeny: Účty']);
});
