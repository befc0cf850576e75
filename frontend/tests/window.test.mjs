// The main window in Chromium on played answers: the keys, the reader's stale answers, undo
// and the flush on hiding, swipes by touch and by trackpad, the column handles, the back stack
// of narrow windows, and pictures at the three widths in the fresh light and pelinar dark looks.
import { run } from './harness/harness.mjs';

const A1 = { id: 'a1', name: 'Jana Kováčová', email: 'jana@firma.sk', color: '#2d5a8e', imap_host: 'imap.firma.sk', imap_port: 993, imap_security: 'tls', smtp_host: 'smtp.firma.sk', smtp_port: 465, smtp_security: 'tls', username: 'jana', created_at: '' };
const A2 = { ...A1, id: 'a2', name: '', email: 'Peter@Rodina.sk', color: '#8944AB' };
const folders = (unread) => [
  { name: 'INBOX', display: 'INBOX', delimiter: '/', role: 'INBOX', unread, total: 40 },
  { name: 'Sent', display: 'Sent', delimiter: '/', role: 'Sent', unread: 0, total: 3 },
  { name: 'Archive', display: 'Archive', delimiter: '/', role: 'Archive', unread: 0, total: 9 },
  { name: 'Junk', display: 'Junk', delimiter: '/', role: 'Junk', unread: 0, total: 1 },
  { name: 'Trash', display: 'Trash', delimiter: '/', role: 'Trash', unread: 0, total: 0 },
  { name: 'Projekty/Most', display: 'Projekty/Most', delimiter: '/', role: null, unread: 2, total: 4 },
];
const SENDERS = [['Eva Malá', 'eva@mala.sk'], ['Boris Dlhý', 'boris@stavby.sk'], ['Účtovníctvo', 'fakturacia@dodavatel.sk'], ['Marta Nová', 'marta@gmail.com'], ['Ivan Horváth', 'ivan@firma.sk']];
const SUBJECTS = ['Porada v stredu', 'Faktúra 2026/114', 'Výkresy mosta', 'Obed v piatok?', 'Zmluva na podpis', 'Dovolenka v lete', 'Ponuka materiálu'];
const now = Date.now();
const rows = Array.from({ length: 40 }, (_, i) => {
  const uid = 40 - i;
  const [from_name, from_email] = SENDERS[i % SENDERS.length];
  return {
    account_id: i % 7 === 3 ? 'a2' : 'a1', folder: 'INBOX', uid, subject: SUBJECTS[i % SUBJECTS.length], from_name, from_email,
    date: new Date(now - i * 3_600_000 * 7).toISOString(), seen: i % 3 !== 0, flagged: i % 5 === 1, snippet: `Dobrý deň, posielam podklady k správe ${uid}.`,
    size: 2000 + uid * 10, has_attachments: i % 4 === 2, message_id: `m${uid}@firma.sk`, thread_id: uid <= 38 && uid >= 36 ? 'vlakno' : '',
  };
});
rows[2].account_id = rows[3].account_id = rows[4].account_id = 'a1';
const message = (args) => ({
  uid: args.uid, subject: rows.find((r) => r.uid === args.uid)?.subject ?? '', from: 'Eva Malá <eva@mala.sk>', to: 'jana@firma.sk', cc: '',
  date: new Date(now).toISOString(), html: '', text: `Ahoj,\nto je správa ${args.uid}.\nViac na https://firma.sk/most.`, message_id: `m${args.uid}@firma.sk`, in_reply_to: '', receipt_to: '', attachments: [],
});
const PROFILE = { appearance: { threads: true }, groups: [{ id: 'g1', name: 'Rodina', color: '#B25000' }], account_groups: { 'peter@rodina.sk': 'g1' }, ai: { enabled: true } };

function play(h, { profile = PROFILE } = {}) {
  h.answer('app_version', '0.20.7').answer('list_accounts', [A1, A2]).answer('get_profile', profile).answer('accounts_missing_password', ['a2'])
    .answer('list_folders', (a) => folders(a.accountId === 'a1' ? 12 : 1)).answer('outbox_list', []).answer('cached_all', rows).answer('sync_all_inboxes', rows)
    .answer('cached_headers', (a) => rows.filter((r) => r.account_id === a.accountId && r.folder === a.folder)).answer('sync_folder', (a) => rows.filter((r) => r.account_id === a.accountId && r.folder === a.folder))
    .answer('get_message', message).answer('bulk', (a) => a.refs.length).answer('haptika', null).answer('search_contacts', []).answer('set_profile', (a) => a.profile);
}
const shown = (h) => h.page.$$eval('.rows .row', (rs) => rs.map((r) => r.querySelector('.row-subject').textContent.trim()));
const openSubject = (h) => h.page.textContent('.mail-subject').catch(() => null);
const bulks = (h) => h.sent('bulk').map((c) => c.args.action);
const key = async (h, k) => {
  await h.page.keyboard.press(k);
  await h.page.waitForTimeout(60);
};

await run('window', async (fresh) => {
  const h = await fresh({ backend: 'fake' });
  play(h);
  await h.open();
  await h.waitFor(async () => (await shown(h)).length > 0);
  h.eq('the list\'s first rows, newest first', (await shown(h)).slice(0, 3), [rows[0].subject, rows[1].subject, rows[2].subject]);
  h.check('only the rows in sight are in the page', (await shown(h)).length < 38, (await shown(h)).length);
  await h.page.$eval('.rows', (r) => (r.scrollTop = r.scrollHeight));
  await h.page.waitForTimeout(100);
  h.eq('scrolled to the end: the oldest row; the thread of three is one row (38 rows)', [(await shown(h)).at(-1), await h.page.$eval('.rows-space', (e) => e.style.height)],
    [rows[39].subject, `${38 * (await h.page.$eval('.row-wrap', (e) => e.offsetHeight))}px`]);
  await h.page.$eval('.rows', (r) => (r.scrollTop = 0));
  h.eq('the sidebar: a group with its account, then "Bez skupiny"', await h.page.$$eval('.side-heading, .group-open .side-label, .acct-name', (e) => e.map((x) => x.textContent.trim())),
    ['Prehľad', 'Rodina', 'Peter@Rodina.sk heslo', 'Bez skupiny', 'Jana Kováčová']);
  h.eq('counts: all inboxes, the group', [await h.page.textContent('.side-entry >> nth=0 >> .side-count'), await h.page.textContent('.group-open .side-count')], ['13', '1']);
  h.eq('a nested folder shows its last segment', await h.page.locator('.side-entry.folder .side-label', { hasText: 'Most' }).count(), 2);
  for (const [w, ht] of [[1280, 820], [900, 700], [700, 800]]) await h.shot('inbox-fresh-light', w, ht);

  // ---------------------------------------------------------------- keys
  await h.page.setViewportSize({ width: 1280, height: 820 });
  await key(h, 'j');
  h.eq('"j" with no open message opens the first row', await openSubject(h), 'Porada v stredu');
  await key(h, 'j');
  await key(h, 'ArrowDown');
  h.eq('"j" and ↓ move on', await openSubject(h), rows[2].subject);
  h.eq('the position', await h.page.textContent('.pos'), '3/38');
  await key(h, 'k');
  await key(h, 'k');
  await key(h, 'k');
  h.eq('"k" at the first row opens the first row again', [await openSubject(h), h.sent('get_message').at(-1).argsText], ['Porada v stredu', '{"accountId":"a1","folder":"INBOX","uid":40}']);
  h.check('"Predchádzajúca" is disabled at the first row', await h.page.isDisabled('button[title="Predchádzajúca (k / ↑)"]'));
  await h.shot('reader-fresh-light', 1280, 820);

  await key(h, 's');
  await key(h, 'u');
  h.eq('"s" flags, "u" toggles read (the open message is read)', bulks(h), ['flag', 'unseen']);
  await key(h, 'x');
  h.eq('"x" picks the open message', await h.page.textContent('.sel-count'), '1 vybraná');
  await key(h, 'Escape');
  h.eq('Escape clears the selection', await h.page.locator('.sel-bar').count(), 0);

  await key(h, 'e');
  await h.waitFor(() => bulks(h).length === 3);
  h.eq('"e" archives the open message, the reader moves on', [bulks(h).at(-1), await openSubject(h)], ['archive', rows[1].subject]);
  await key(h, '#');
  await h.waitFor(() => bulks(h).length === 4);
  h.eq('"#" moves it to the trash', bulks(h).at(-1), 'trash');
  await key(h, '!');
  await h.waitFor(() => bulks(h).length === 5);
  h.eq('"!" outside Junk moves it to spam without asking', [bulks(h).at(-1), await h.page.locator('.list-confirm').count()], ['junk', 0]);

  await key(h, '/');
  h.eq('"/" focuses the search box', await h.page.evaluate(() => document.activeElement?.id), 'search');
  const opened = h.sent('get_message').length;
  const syncs = h.sent('sync_all_inboxes').length;
  await h.page.keyboard.type('j');
  await h.page.keyboard.press('Control+r');
  await h.page.waitForTimeout(200);
  h.eq('in the search box "j" types and moves nothing; Ctrl+R does not refresh', [await h.page.inputValue('#search'), h.sent('get_message').length - opened, h.sent('sync_all_inboxes').length - syncs], ['j', 0, 0]);
  await h.page.fill('#search', 'FAKTÚRA');
  h.check('the live filter: subject, ignoring case', (await shown(h)).every((s) => s === 'Faktúra 2026/114') && (await shown(h)).length > 0, await shown(h));
  await h.page.press('#search', 'Enter');
  h.eq('plain Enter asks nothing', h.sent('ai_hladanie').length, 0);
  await h.page.fill('#search', '');
  await h.page.click('body', { position: { x: 700, y: 600 } });
  await h.page.keyboard.press('Control+r');
  await h.waitFor(() => h.sent('sync_all_inboxes').length > syncs);
  h.check('Ctrl+R refreshes outside the box', h.sent('sync_all_inboxes').length > syncs);

  // ---------------------------------------------------------------- an older answer never replaces a newer message
  let slowFirst = true;
  h.answer('get_message', async (a) => {
    if (slowFirst) {
      slowFirst = false;
      await new Promise((r) => setTimeout(r, 700));
    }
    return message(a);
  });
  await h.page.click('.rows .row >> nth=5');
  await h.page.click('.rows .row >> nth=6');
  const bUid = h.sent('get_message').at(-1).args.uid;
  await h.page.waitForTimeout(900);
  h.eq('opening A then B before A\'s answer shows B', await h.page.textContent('.mail-text'), `Ahoj,\nto je správa ${bUid}.\nViac na https://firma.sk/most.`);
  h.answer('get_message', message);

  // ---------------------------------------------------------------- undo and the flush on hiding
  const before = bulks(h).length;
  const first = (await shown(h))[0];
  await h.page.click('.row >> nth=0', { button: 'right' });
  h.check('the context menu opens the action sheet', (await h.page.getAttribute('.action-sheet', 'aria-label'))?.startsWith('Akcie: '));
  await h.shot('action-sheet', 1280, 820);
  await h.page.click('.sheet-buttons >> text=Archivovať');
  h.eq('the row leaves at once and the notice offers "Späť"', [(await shown(h))[0] !== first, await h.page.textContent('.undo-notice span')], [true, 'Archivované']);
  await h.page.click('.undo-notice >> text=Späť');
  await h.page.waitForTimeout(5300);
  h.eq('"Späť" within 5 s: the list is back and nothing was sent', [(await shown(h))[0], bulks(h).length - before], [first, 0]);
  await h.page.click('.row >> nth=0', { button: 'right' });
  await h.page.click('.sheet-buttons >> text=Do koša');
  await h.page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await h.waitFor(() => bulks(h).length > before, 1000);
  h.eq('a hidden page runs the pending move at once', bulks(h).slice(before), ['trash']);
  await h.page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
  });

  // ---------------------------------------------------------------- swipes: touch and trackpad
  const cdp = await h.page.context().newCDPSession(h.page);
  const box = await h.page.locator('.rows .row').nth(1).boundingBox();
  const y = box.y + box.height / 2;
  const touch = async (type, x) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y }] });
  await touch('touchStart', box.x + 20);
  for (const dx of [10, 30, 50, 70]) await touch('touchMove', box.x + 20 - dx);
  await touch('touchEnd');
  await h.page.waitForTimeout(300);
  h.eq('a touch pull of 70 px to the left leaves the row open with trash, star and more', await h.page.$$eval('.swipe-btn span', (b) => b.map((x) => x.textContent)), ['Kôš', 'Hviezdička', 'Viac']);
  await h.shot('swipe-open', 1280, 820);
  await h.page.click('.swipe-btn >> text=Hviezdička');
  await h.waitFor(() => bulks(h).length > before + 1);
  h.check('its star button flags the row', ['flag', 'unflag'].includes(bulks(h).at(-1)), bulks(h));
  const hapt = h.sent('haptika').length;
  // one gesture: wheel events 16 ms apart, as a trackpad sends them
  await h.page.$eval('.rows .row-wrap:nth-child(3) .row', async (row) => {
    for (let i = 0; i < 12; i++) {
      row.dispatchEvent(new WheelEvent('wheel', { deltaX: -25, deltaY: 1, bubbles: true, cancelable: true }));
      await new Promise((r) => setTimeout(r, 16));
    }
  });
  await h.page.waitForTimeout(500);
  h.check('a two-finger pull to the right past the mark fires its action with two ticks', h.sent('haptika').slice(hapt).map((c) => c.args.druh).join() === '0,1',
    h.sent('haptika').slice(hapt).map((c) => c.args.druh));

  // ---------------------------------------------------------------- column handles
  const handle = async (sel, dx) => {
    const b = await h.page.locator(sel).boundingBox();
    await h.page.mouse.move(b.x + 3, b.y + 300);
    await h.page.mouse.down();
    await h.page.mouse.move(b.x + 3 + dx, b.y + 300, { steps: 4 });
    await h.page.mouse.up();
  };
  const widths = () => h.page.evaluate(() => JSON.parse(localStorage.getItem('colW')));
  await handle('.side-handle', -500);
  h.eq('the sidebar stops at 180 px', (await widths()).side, 180);
  await handle('.side-handle', 900);
  h.eq('and at 420 px', (await widths()).side, 420);
  await handle('.list-handle', -900);
  h.eq('the list stops at 280 px', (await widths()).list, 280);
  await handle('.list-handle', 1200);
  h.eq('and at 900 px', (await widths()).list, 900);
  await h.page.dblclick('.side-handle');
  h.eq('a double-click restores 252 and 400 px', await widths(), { side: 252, list: 400 });

  // ---------------------------------------------------------------- narrow windows: the back stack
  await h.page.setViewportSize({ width: 900, height: 700 });
  let len = await h.page.evaluate(() => history.length);
  await h.page.click('.rows .row >> nth=0');
  await h.page.waitForTimeout(200);
  h.eq('900 px: opening a message leaves the history alone', await h.page.evaluate(() => history.length), len);
  await h.page.click('button[aria-label="Účty a priečinky"]');
  h.check('900 px: the menu button opens the drawer', await h.page.locator('.drawer-open').count() === 1);
  await h.shot('drawer', 900, 700);
  await h.page.click('.drawer-backdrop', { position: { x: 850, y: 300 } });

  await h.page.setViewportSize({ width: 700, height: 800 });
  await h.page.waitForTimeout(250);
  await h.page.click('.reader-bar >> text=Späť');
  await h.page.waitForTimeout(300);
  len = await h.page.evaluate(() => history.length);
  await h.page.click('.rows .row >> nth=1');
  await h.page.waitForTimeout(400);
  h.eq('700 px: opening a message pushes a history entry', [await h.page.evaluate(() => history.length - 0), await h.page.evaluate(() => history.state?.vb !== undefined)], [len + 1, true]);
  await h.shot('reader-narrow', 700, 800);
  await h.page.goBack();
  await h.page.waitForTimeout(400);
  h.eq('the system back closes the message', await h.page.locator('.reader-open').count(), 0);
  await h.page.click('.rows .row >> nth=1');
  await h.page.waitForTimeout(400);
  await h.page.click('.reader-bar >> text=Späť');
  await h.page.waitForTimeout(400);
  h.eq('"Späť" closes it and takes its history entry back', [await h.page.locator('.reader-open').count(), await h.page.evaluate(() => history.state?.vb ?? null)], [0, null]);
  h.check('no script errors', h.problems.length === 0, h.problems.join(' | '));

  // ---------------------------------------------------------------- pelinar dark at three widths
  const d = await fresh({ backend: 'fake' });
  play(d, { profile: { ...PROFILE, appearance: { threads: true, skin: 'pelinar', theme: 'dark' } } });
  await d.open();
  await d.waitFor(async () => (await shown(d)).length > 0);
  await d.page.click('.rows .row >> nth=1');
  await d.page.waitForSelector('.mail-subject');
  for (const [w, ht] of [[1280, 820], [900, 700], [700, 800]]) await d.shot('reader-pelinar-dark', w, ht);
  await d.page.setViewportSize({ width: 1280, height: 820 });
  await d.page.click('.rows .row >> nth=0 >> .pick');
  await d.page.click('.rows .row >> nth=3 >> .pick', { modifiers: ['Shift'] });
  h.eq('a Shift-click on a pick area selects the range', await d.page.textContent('.sel-count'), '4 vybrané');
  await d.page.click('button[title="Radenie a filter podľa času"]');
  await d.page.click('.seg >> text=rozsah');
  await d.shot('filters-pelinar-dark', 1280, 820);
  d.check('no script errors (dark)', d.problems.length === 0, d.problems.join(' | '));

  // ---------------------------------------------------------------- first run
  const e = await fresh({ backend: 'fake' });
  play(e);
  e.answer('list_accounts', []);
  await e.open();
  await e.page.waitForSelector('.welcome');
  e.eq('the welcome card', await e.page.textContent('.welcome h2'), 'Vitaj v Pelinare.');
  e.eq('no account: "Nová správa" is disabled and the sidebar says so', [await e.page.isDisabled('.new-msg'), await e.page.textContent('.side-empty')], [true, 'Zatiaľ žiadny účet.']);
  for (const [w, ht] of [[1280, 820], [700, 800]]) await e.shot('welcome', w, ht);
});
