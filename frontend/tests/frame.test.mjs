// The frame of the front end in Chromium: the start-up and its order, the reload per version,
// the scheduler's events, the badge, the confirm dialog, the toast, the new-mail check and demo
// mode. The real back end answers what it has; the test plays the commands that do not exist
// yet (and every answer a case needs) through the harness.
import { run } from './harness/harness.mjs';

const ACCOUNT = {
  id: 'a1', name: 'Jana Testová', email: 'jana@example.test', imap_host: 'imap.example.test', imap_port: 993,
  imap_security: 'tls', smtp_host: 'smtp.example.test', smtp_port: 465, smtp_security: 'tls', username: 'jana@example.test',
  color: '#1F3A6B', created_at: '2026-01-01T00:00:00Z', auth: 'heslo',
};
const inbox = (unread) => [{ name: 'INBOX', display: 'INBOX', delimiter: '/', role: 'INBOX', unread, total: 10 }];
const row = (uid, from_name, subject, seen = false) => ({
  account_id: 'a1', folder: 'INBOX', uid, subject, from_name, from_email: `${from_name.toLowerCase()}@example.test`,
  date: '2026-10-12T08:00:00Z', seen, flagged: false, snippet: '', size: 100, has_attachments: false, message_id: '', thread_id: '',
});
const toast = (h) => h.page.evaluate(() => document.querySelector('.toast')?.textContent ?? '');

await run('frame', async (fresh) => {
  // ---------------------------------------------------------------- start-up on the real back end
  {
    const h = await fresh();
    await h.open();
    await h.waitFor(() => h.sent('accounts_missing_password').length > 0);
    const first = h.commands().slice(0, 7);
    h.eq('start-up: everything starts at once, in order', first, [
      'app_version', 'outbox_list', 'plugin:event|listen', 'plugin:event|listen', 'plugin:event|listen', 'plugin:event|listen',
      'ukazka_spustenie',
    ]);
    h.eq('start-up: the subscriptions', h.sent('plugin:event|listen').map((c) => c.args.event),
      ['pelinar://planovac', 'pelinar://odoslane-neskor', 'pelinar://odlozene-vratene', 'pelinar://mailto']);
    h.eq('start-up: then the accounts, the profile and the missing passwords',
      h.commands().filter((c) => ['list_accounts', 'get_profile', 'accounts_missing_password'].includes(c)),
      ['list_accounts', 'get_profile', 'accounts_missing_password']);
    h.eq('start-up: no accounts, no folders and no folder opened', h.sent('list_folders').length, 0);
    h.eq('start-up: the first account load opens the mailto gate and drains it once', h.sent('mailto_cakajuce').length, 1);
  }

  // ---------------------------------------------------------------- a failed account load ends the chain
  {
    const h = await fresh({ clock: true });
    h.fail('list_accounts', 'databáza: disk je plný');
    await h.open();
    await h.page.clock.runFor(5_000);
    h.eq('failed list_accounts: no profile, no update check, nothing shown',
      [h.sent('get_profile').length, h.sent('aktualizacie_z_aplikacie').length, await toast(h)], [0, 0, '']);
  }

  // ---------------------------------------------------------------- the update check 4 s after the first load
  {
    const h = await fresh({ clock: true });
    h.answer('aktualizacie_z_aplikacie', true).answer('plugin:updater|check', { version: '0.21.0', currentVersion: '0.20.7' });
    await h.open();
    await h.waitFor(() => h.sent('accounts_missing_password').length > 0);
    await h.page.clock.runFor(3_900);
    const early = h.sent('plugin:updater|check').length;
    await h.page.clock.runFor(200);
    await h.waitFor(() => h.page.locator('.update-notice').count().then((n) => n > 0), 2000);
    h.eq('update check: 4,000 ms after the first load, with a 15 s limit',
      [early, h.sent('plugin:updater|check').map((c) => c.argsText)], [0, ['{"timeout":15000}']]);
    h.eq('update notice', await h.page.locator('.update-notice p').textContent(), 'Nová verzia Pelinaru 0.21.0 je pripravená.');
    for (const [w, ht] of [[1280, 820], [900, 700], [700, 800]]) await h.shot('update-notice', w, ht);
    await h.page.getByRole('button', { name: 'Neskôr' }).click();
    h.eq('"Neskôr" clears the notice', await h.page.locator('.update-notice').count(), 0);
  }

  // ---------------------------------------------------------------- one reload per version
  {
    const h = await fresh();
    h.answer('app_version', '0.20.8');
    await h.open();
    await h.waitFor(() => h.page.url().includes('?v='), 5000);
    await h.waitFor(() => h.sent('app_version').length >= 2, 5000);
    await h.page.waitForTimeout(500);
    h.eq('another version: the page reloads once', [h.sent('reload_fresh').length, h.sent('app_version').length], [1, 2]);
    h.eq('the version is remembered for the session', await h.page.evaluate(() => sessionStorage.getItem('reload-fresh')), '0.20.8');
  }

  // ---------------------------------------------------------------- the scheduler's events, the badge
  {
    const h = await fresh({ clock: true });
    h.answer('list_accounts', [ACCOUNT]).answer('list_folders', inbox(3)).answer('outbox_list', []);
    await h.open();
    await h.waitFor(() => h.badge.length > 0, 15000);
    h.eq('badge: the unread total of the inboxes', h.badge, [3]);

    await h.push('pelinar://odoslane-neskor', { error: '', ok: true, subject: 'Ponuka' });
    h.eq('event: sent later', await toast(h), 'Odoslané: Ponuka');
    await h.push('pelinar://odoslane-neskor', { error: 'SMTP: permanent error (550): nie', ok: false, subject: 'Ponuka' });
    h.eq('event: sending failed', await toast(h), 'Odoslanie zlyhalo: SMTP: permanent error (550): nie');
    await h.push('pelinar://odlozene-vratene', { account: 'jana@example.test', from: 'Peter <p@example.test>', subject: '' });
    h.eq('event: snooze returned, empty subject shows the sender', await toast(h), 'Vrátené do doručených: Peter <p@example.test>');
    for (const [w, ht] of [[1280, 820], [900, 700], [700, 800]]) await h.shot('toast', w, ht);
    const before = [h.sent('outbox_list').length, h.sent('get_profile').length];
    await h.push('pelinar://planovac', null);
    await h.waitFor(() => h.sent('get_profile').length > before[1]);
    h.eq('event: planovac reloads the outbox and the profile',
      [h.sent('outbox_list').length - before[0], h.sent('get_profile').length - before[1]], [1, 1]);

    h.answer('list_folders', inbox(0)).answer('sync_all_inboxes', []);
    await h.page.clock.runFor(8_000);
    await h.waitFor(() => h.badge.length > 1, 15000);
    h.eq('badge: cleared at 0', h.badge, [3, null]);
    h.eq('badge: the window "main"', h.sent('plugin:window|set_badge_count').map((c) => c.argsText), ['{"label":"main","value":3}', '{"label":"main"}']);

    h.fail('list_folders', 'IMAP: spojenie zlyhalo');
    await h.page.clock.runFor(180_000);
    await h.waitFor(() => toast(h).then((t) => t.startsWith('Priečinky')), 15000);
    h.eq('a failed folder load is shown', await toast(h), 'Priečinky (jana@example.test): IMAP: spojenie zlyhalo');
  }

  // ---------------------------------------------------------------- new mail: baseline, summary, one each
  {
    const h = await fresh({ clock: true });
    const old = [row(1, 'Eva', 'Stará'), row(2, 'Ivan', 'Prečítaná', true)];
    h.answer('list_accounts', [ACCOUNT]).answer('list_folders', inbox(1)).answer('sync_all_inboxes', old);
    await h.open();
    await h.waitFor(() => h.sent('accounts_missing_password').length > 0);
    // The check stands aside while a synchronisation runs: the clock moves once the unified
    // inbox's own one has ended.
    await h.waitFor(async () => h.sent('sync_all_inboxes').length > 0 && (await h.page.locator('.list-head .spinner').count()) === 0, 15000);
    await h.page.clock.runFor(8_000);
    // the unified inbox's own synchronisation asks for 100 rows; the new-mail check for 60
    const checks = () => h.sent('sync_all_inboxes').filter((c) => c.argsText === '{"limit":60}');
    await h.waitFor(() => checks().length > 0);
    await h.page.waitForTimeout(200);
    h.eq('new mail: the first check is the baseline', [checks().length, h.notifications.length], [1, 0]);

    const four = [row(3, 'Anna', 'Faktúra'), row(4, 'Boris', 'Porada'), row(5, 'Cyril', ''), row(6, 'Dana', 'Výlet')];
    h.answer('sync_all_inboxes', [...four, ...old]);
    await h.page.clock.runFor(180_000);
    await h.waitFor(() => h.notifications.length > 0, 15000);
    await h.page.waitForTimeout(200);
    h.eq('new mail: four new give one summary', h.notifications,
      [{ title: 'Pelinar: 4 nové správy', body: 'Anna: Faktúra · Boris: Porada · Cyril: ' }]);

    const three = [row(7, 'Emil', 'A'), row(8, '', ''), row(9, 'Gita', 'C')];
    h.answer('sync_all_inboxes', [...three, ...four, ...old]);
    await h.page.clock.runFor(180_000);
    await h.waitFor(() => h.notifications.length >= 4, 15000);
    h.eq('new mail: three new give three', h.notifications.slice(1),
      [{ title: 'Emil', body: 'A' }, { title: '@example.test', body: '(bez predmetu)' }, { title: 'Gita', body: 'C' }]);

    h.notificationPermission = 'denied';
    h.answer('sync_all_inboxes', [row(10, 'Hana', 'D'), ...three, ...four, ...old]);
    await h.page.clock.runFor(180_000);
    await h.waitFor(() => h.sent('plugin:notification|request_permission').length > 0, 15000);
    await h.page.waitForTimeout(200);
    h.eq('new mail: refused permission shows nothing', [h.notifications.length, await toast(h)], [4, '']);
  }

  // ---------------------------------------------------------------- the confirm dialog
  {
    const h = await fresh({ page: 'test' });
    await h.open();
    const ask = (req) => h.page.evaluate((r) => { window.__answers ??= []; window.__pelinar.askConfirm(r).then((v) => window.__answers.push([r.nadpis, v])); }, req);
    const answers = () => h.page.evaluate(() => window.__answers ?? []);
    const focused = () => h.page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');

    await ask({ nadpis: 'Prvá otázka', ano: 'Áno' });
    await ask({ nadpis: 'Odstrániť účet?', text: 'Účet zmizne z tohto zariadenia.', riadky: [{ popis: 'Účet', hodnota: 'jana@example.test' }], ano: 'Odstrániť', nebezpecne: true });
    await h.page.waitForTimeout(100);
    h.eq('confirm: a second request answers the first false', await answers(), [['Prvá otázka', false]]);
    h.eq('confirm: the second is shown', await h.page.locator('#potvrdenie-nadpis').textContent(), 'Odstrániť účet?');
    h.eq('confirm: dangerous, so the focus is on cancel', await focused(), 'Zrušiť');
    for (const [w, ht] of [[1280, 820], [900, 700], [700, 800]]) await h.shot('confirm-danger', w, ht);

    await h.page.evaluate(() => {
      window.__keys = 0;
      window.addEventListener('keydown', () => window.__keys++);
      window.addEventListener('keydown', () => window.__keys++, true);
    });
    await h.page.keyboard.press('j');
    await h.page.keyboard.press('Delete');
    h.eq('confirm: other keys reach no other handler', await h.page.evaluate(() => window.__keys), 0);
    await h.page.keyboard.press('Escape');
    h.eq('confirm: Escape answers false', (await answers()).at(-1), ['Odstrániť účet?', false]);
    await h.page.keyboard.press('j');
    h.eq('confirm: keys flow again once answered', await h.page.evaluate(() => window.__keys), 2);

    await ask({ nadpis: 'Otvoriť odkaz?', ano: 'Otvoriť' });
    await h.page.waitForTimeout(100);
    h.eq('confirm: not dangerous, so the focus is on confirm', await focused(), 'Otvoriť');
    await h.page.keyboard.press('Enter');
    h.eq('confirm: Enter confirms', (await answers()).at(-1), ['Otvoriť odkaz?', true]);

    await ask({ nadpis: 'Bez zrušenia', ano: 'Rozumiem', nie: '' });
    await h.page.waitForTimeout(100);
    h.eq('confirm: an empty "nie" has no cancel button', await h.page.locator('.confirm .btn').count(), 1);
    await h.page.mouse.click(5, 400);
    h.eq('confirm: a click on the backdrop answers false', (await answers()).at(-1), ['Bez zrušenia', false]);
    await ask({ nadpis: 'Vlastné zrušenie', ano: 'Áno', nie: 'Len ukázať v priečinku' });
    await h.page.getByRole('button', { name: 'Len ukázať v priečinku' }).click();
    h.eq('confirm: the cancel button answers false', (await answers()).at(-1), ['Vlastné zrušenie', false]);
    h.eq('confirm: closed', await h.page.locator('.confirm').count(), 0);
  }

  // ---------------------------------------------------------------- the toast quirk
  {
    const h = await fresh({ page: 'test', clock: true });
    await h.open();
    await h.page.evaluate(() => window.__pelinar.showToast('Prvá správa'));
    await h.page.clock.runFor(2_000);
    await h.page.evaluate(() => window.__pelinar.showToast('Druhá správa'));
    h.eq('toast: the second replaces the first', await toast(h), 'Druhá správa');
    await h.page.clock.runFor(1_000);
    h.eq('toast: cleared at the first one\'s time', await toast(h), '');
  }

  // ---------------------------------------------------------------- demo mode
  {
    const h = await fresh();
    h.answer('ukazka_spustenie', [true, '']);
    await h.open();
    await h.page.waitForSelector('.demo-banner');
    h.eq('demo: the banner', (await h.page.locator('.demo-banner').textContent()).trim(), 'Ukážka · vymyslené správy, nič sa neodosiela Ukončiť');
    h.eq('demo: list_accounts is answered by demo mode', h.sent('list_accounts').length, 0);
    for (const [w, ht] of [[1280, 820], [900, 700], [700, 800]]) await h.shot('demo', w, ht);
    h.forget('ukazka_spustenie');
    await h.page.getByRole('button', { name: 'Ukončiť' }).click();
    await h.waitFor(() => h.sent('list_accounts').length > 0);
    h.eq('demo: "Ukončiť" ends it and the real accounts load',
      [await h.page.locator('.demo-banner').count(), await h.page.evaluate(() => localStorage.getItem('pelinar.ukazka'))], [0, null]);
    h.check('no script errors', h.problems.length === 0, h.problems.join(' | '));
  }
});
