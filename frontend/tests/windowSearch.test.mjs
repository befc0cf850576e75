// The search row in Chromium on played answers: the AI search and its bar, the server search,
// cancelling back to the view of the first search, the filter bar, and the AI switched off.
import { run } from './harness/harness.mjs';

const A1 = { id: 'a1', name: 'Jana Kováčová', email: 'jana@firma.sk', color: '#2d5a8e', imap_host: 'i', imap_port: 993, imap_security: 'tls', smtp_host: 's', smtp_port: 465, smtp_security: 'tls', username: 'jana', created_at: '' };
const folders = [
  { name: 'INBOX', display: 'INBOX', delimiter: '/', role: 'INBOX', unread: 1, total: 3 },
  { name: 'Sent', display: 'Sent', delimiter: '/', role: 'Sent', unread: 0, total: 1 },
];
const row = (uid, subject, folder = 'INBOX', date = new Date(Date.now() - uid * 86_400_000).toISOString()) => ({
  account_id: 'a1', folder, uid, subject, from_name: 'Eva', from_email: 'eva@mala.sk', date, seen: true, flagged: false, snippet: '', size: 1, has_attachments: false, message_id: `m${uid}`, thread_id: '',
});
const inbox = [row(1, 'Porada'), row(2, 'Faktúra za jún'), row(3, 'Obed'), row(40, 'Stará faktúra')];
const FILTER = { slova: ['faktúra'], od: '', od_datumu: '', do_datumu: '', neprecitane: false, s_prilohou: false, vysvetlenie: 'Faktúry od kohokoľvek' };
const shown = (h) => h.page.$$eval('.rows .row', (rs) => rs.map((r) => r.querySelector('.row-subject').textContent.trim()));
const toast = (h) => h.page.evaluate(() => document.querySelector('.toast')?.textContent ?? '');

function play(h, profile = { appearance: { threads: true } }) {
  h.answer('list_accounts', [A1]).answer('get_profile', profile).answer('accounts_missing_password', []).answer('list_folders', folders).answer('outbox_list', [])
    .answer('cached_all', inbox).answer('sync_all_inboxes', inbox).answer('cached_headers', (a) => (a.folder === 'Sent' ? [row(9, 'Odoslaná', 'Sent')] : inbox))
    .answer('sync_folder', (a) => (a.folder === 'Sent' ? [row(9, 'Odoslaná', 'Sent')] : inbox))
    .answer('ai_hladanie', FILTER).answer('hladaj_filtrom', [[row(2, 'Faktúra za jún'), row(40, 'Stará faktúra')], 'uvoľnené: bez dátumu']);
}

await run('search', async (fresh) => {
  const h = await fresh({ backend: 'fake' });
  play(h);
  await h.open();
  await h.waitFor(async () => (await shown(h)).length === 4);

  // ---------------------------------------------------------------- the filter bar
  await h.page.click('button[title="Radenie a filter podľa času"]');
  h.eq('no "Zrušiť" while sort and time are the defaults', await h.page.locator('.filter-bar >> text=Zrušiť').count(), 0);
  await h.page.click('.seg >> text=najstaršie');
  h.eq('oldest first', await shown(h), ['Stará faktúra', 'Obed', 'Faktúra za jún', 'Porada']);
  h.eq('the sort is stored', await h.page.evaluate(() => localStorage.getItem('sortBy')), 'date_asc');
  await h.page.click('.seg >> text=7 dní');
  h.eq('7 days drops the old row', await shown(h), ['Obed', 'Faktúra za jún', 'Porada']);
  await h.page.click('.seg >> text=rozsah');
  const day = (n) => new Date(Date.now() - n * 86_400_000).toISOString().slice(0, 10);
  await h.page.fill('input[aria-label="od"]', day(2));
  h.eq('a custom range with an empty end keeps everything from the start day on', await shown(h), ['Faktúra za jún', 'Porada']);
  await h.shot('filter-bar', 1280, 820);
  await h.page.click('.filter-bar >> text=Zrušiť');
  h.eq('"Zrušiť" restores newest first and all times', [await shown(h), await h.page.locator('.filter-bar >> text=Zrušiť').count()], [['Porada', 'Faktúra za jún', 'Obed', 'Stará faktúra'], 0]);
  await h.page.click('button[title="Radenie a filter podľa času"]');

  // ---------------------------------------------------------------- AI search from the Sent folder
  await h.page.click('.side-entry.folder >> text=Odoslané');
  await h.waitFor(async () => (await shown(h)).join() === 'Odoslaná');
  await h.page.fill('#search', '  faktúry  ');
  h.check('the AI button shows once text is typed', (await h.page.getAttribute('.search-row .ai', 'title')).startsWith('Hľadať s AI (Ctrl+Enter): '));
  await h.page.press('#search', 'Control+Enter');
  await h.waitFor(() => h.sent('hladaj_filtrom').length === 1);
  await h.page.waitForSelector('.ai-count');
  h.eq('Ctrl+Enter asks the AI with the trimmed text, then runs its filter', [h.sent('ai_hladanie')[0].argsText, h.sent('hladaj_filtrom')[0].args.filter], ['{"dopyt":"faktúry"}', FILTER]);
  h.eq('the box is emptied, the results shown', [await h.page.inputValue('#search'), await shown(h)], ['', ['Faktúra za jún', 'Stará faktúra']]);
  h.eq('the AI bar: explanation, note, count and where from', [await h.page.textContent('.ai-text'), await h.page.textContent('.ai-count')],
    ['Faktúry od kohokoľvek · uvoľnené: bez dátumu', '2 · zo stiahnutých správ']);
  await h.shot('ai-bar', 1280, 820);

  // a second search from another folder keeps the first origin
  await h.page.click('.side-entry.folder >> text=Doručené');
  await h.waitFor(async () => (await shown(h)).length === 4);
  await h.page.fill('#search', 'staré faktúry');
  await h.page.click('.search-row .ai');
  await h.waitFor(() => h.sent('hladaj_filtrom').length === 2);

  // the server finds nothing: the local rows stay, the note and the source change
  h.answer('hladaj_na_serveri', [[], 'na serveri nič']);
  await h.page.click('.ai-bar >> text=Hľadať v archíve');
  await h.waitFor(async () => (await h.page.textContent('.ai-count')).includes('archívu'));
  h.eq('server search: the whole filter, all accounts', h.sent('hladaj_na_serveri')[0].argsText, JSON.stringify({ filter: FILTER, ucet: null }));
  h.eq('nothing found on the server keeps the local results, shows the new note, and its button goes', [await shown(h), await h.page.textContent('.ai-text'), await h.page.textContent('.ai-count'), await h.page.locator('.ai-bar >> text=Hľadať v archíve').count()],
    [['Faktúra za jún', 'Stará faktúra'], 'Faktúry od kohokoľvek · na serveri nič', '2 · z archívu na serveri', 0]);

  await h.page.click('.ai-bar >> text=Zrušiť');
  await h.waitFor(async () => (await shown(h)).join() === 'Odoslaná');
  h.eq('"Zrušiť" returns to the folder open before the first AI search', [await h.page.textContent('.list-title h1'), await h.page.locator('.ai-bar').count()], ['Odoslané', 0]);

  // ---------------------------------------------------------------- failures
  h.fail('ai_hladanie', 'AI nevrátila filter: prázdne');
  await h.page.fill('#search', 'odoslaná');
  await h.page.press('#search', 'Control+Enter');
  await h.waitFor(async () => (await toast(h)) !== '');
  h.eq('a failed AI search: toast, the list unchanged', [await toast(h), await shown(h)], ['AI hľadanie: AI nevrátila filter: prázdne', ['Odoslaná']]);
  h.check('no script errors', h.problems.length === 0, h.problems.join(' | '));

  // ---------------------------------------------------------------- the AI switched off
  const off = await fresh({ backend: 'fake' });
  play(off, { appearance: {}, ai: { enabled: false } });
  off.fail('ai_hladanie', 'AI je vypnutá (Nastavenia → AI)');
  await off.open();
  await off.waitFor(async () => (await shown(off)).length === 4);
  await off.page.fill('#search', 'faktúra');
  off.eq('AI off: no AI button, the live filter still works', [await off.page.locator('.search-row .ai').count(), await shown(off)], [0, ['Faktúra za jún', 'Stará faktúra']]);
  await off.page.press('#search', 'Control+Enter');
  await off.waitFor(async () => (await toast(off)) !== '');
  off.eq('Ctrl+Enter still asks the back end, which refuses', await toast(off), 'AI hľadanie: AI je vypnutá (Nastavenia → AI)');
});
