// The reader in Chromium on played answers: the sender and spam warnings, the read-receipt
// strip, the remote and insecure image bars, thread cards, saving all attachments, the spam menu
// by folder, and the swipe on the reader.
import { run } from './harness/harness.mjs';

const A1 = { id: 'a1', name: 'Jana Kováčová', email: 'jana@firma.sk', color: '#2d5a8e', imap_host: 'i', imap_port: 993, imap_security: 'tls', smtp_host: 's', smtp_port: 465, smtp_security: 'tls', username: 'jana', created_at: '' };
const folders = [
  { name: 'INBOX', display: 'INBOX', delimiter: '/', role: 'INBOX', unread: 1, total: 3 },
  { name: 'Junk', display: 'Junk', delimiter: '/', role: 'Junk', unread: 0, total: 1 },
  { name: 'Trash', display: 'Trash', delimiter: '/', role: 'Trash', unread: 0, total: 0 },
];
const t = (h) => new Date(Date.UTC(2026, 10, 20, h)).toISOString();
const row = (uid, over = {}) => ({ account_id: 'a1', folder: 'INBOX', uid, subject: `Správa ${uid}`, from_name: 'Eva Malá', from_email: 'eva@obchod.sk', date: t(uid), seen: true, flagged: false, snippet: `Úryvok ${uid}`, size: 1200, has_attachments: false, message_id: `m${uid}`, thread_id: '', ...over });
const inbox = [row(9, { subject: 'Novinky', seen: false }), row(8, { thread_id: 'v', subject: 'Re: Most', from_email: 'jana@firma.sk', from_name: 'Jana' }), row(6, { thread_id: 'v', subject: 'Re: Most' }), row(5, { thread_id: 'v', subject: 'Most' })];
const junk = [row(3, { folder: 'Junk', subject: 'Výhra', from_email: 'vyhra@gmail.com' })];
const NEWS = '<p>Novinky</p><img src="https://img.obchod.sk/a.png" width="40" height="40"><img src="https://img.obchod.sk/b.png" width="40" height="40">' +
  '<img src="http://stare.obchod.sk/1.png"><img src=\'http://stare.obchod.sk/2.png\'><img src="http://stare.obchod.sk/3.png">';
const full = (a) => {
  const r = [...inbox, ...junk].find((x) => x.uid === a.uid);
  const base = { uid: a.uid, subject: r.subject, from: `${r.from_name} <${r.from_email}>`, to: 'jana@firma.sk', cc: a.uid === 9 ? 'peter@firma.sk' : '', date: r.date, html: '', text: `Text ${a.uid}`, message_id: r.message_id, in_reply_to: '', receipt_to: '', attachments: [] };
  if (a.uid === 9)
    return { ...base, html: NEWS, receipt_to: 'sledovanie@iny.sk', overenie: { varovania: ['Podpis DKIM chýba.', 'SPF zlyhalo.'] }, spam: { skore: 7, prah: 5, dovody: ['podozrivé odkazy', 'veľa obrázkov'] },
      attachments: [{ name: 'cennik.pdf', mime: 'application/pdf', size: 20480 }, { name: 'foto.jpg', mime: 'image/jpeg', size: 102400 }] };
  if (a.uid === 3) return { ...base, spam: { skore: 2, prah: 5, dovody: ['neznámy odosielateľ'] } };
  return base;
};
const texts = (h, sel) => h.page.$$eval(sel, (e) => e.map((x) => x.textContent.replace(/\s+/g, ' ').trim()));

await run('reader', async (fresh) => {
  const h = await fresh({ backend: 'fake' });
  await h.stubOutside();
  h.answer('list_accounts', [A1]).answer('get_profile', { appearance: { threads: true } }).answer('accounts_missing_password', []).answer('list_folders', folders).answer('outbox_list', [])
    .answer('cached_all', inbox).answer('sync_all_inboxes', inbox).answer('cached_headers', (a) => (a.folder === 'Junk' ? junk : inbox)).answer('sync_folder', (a) => (a.folder === 'Junk' ? junk : inbox))
    .answer('get_message', full).answer('search_contacts', []).answer('bulk', (a) => a.refs.length)
    .answer('save_attachment', (a) => `/home/jana/Stiahnuté/${a.podpriecinok ?? ''}/${a.index === 0 ? 'cennik.pdf' : 'foto.jpg'}`);
  await h.open();
  await h.page.waitForSelector('.rows .row');
  await h.page.click('.row >> text=Novinky');
  await h.page.waitForSelector('.mail-subject');
  await h.page.waitForTimeout(300);

  // ---------------------------------------------------------------- head and warnings
  h.eq('the head: "komu" and "kópia"', (await texts(h, '.mail-people .muted'))[0], 'komu: jana@firma.sk · kópia: peter@firma.sk');
  h.eq('the sender warning joins the sentences and offers "Do spamu" in the inbox', await texts(h, '.notice.alert'),
    ['Pozor, odosielateľ nemusí byť pravý. Podpis DKIM chýba. SPF zlyhalo. Neklikaj na odkazy a neposielaj heslá ani platby, kým si to neoveríš inou cestou. Do spamu']);
  h.eq('a score at its threshold or above shows the verdict', (await texts(h, '.notice.warn'))[0], 'Vyzerá ako spam (skóre 7, prah 5): podozrivé odkazy · veľa obrázkov Do spamu');
  h.eq('the receipt request from another address is marked', (await texts(h, '.notice:has-text("potvrdenie o prečítaní")'))[0],
    'Odosielateľ žiada potvrdenie o prečítaní na adresu sledovanie@iny.sk — iná adresa než odosielateľ. Pošle sa len ak klikneš; nič sa neposiela automaticky. Neposielať Poslať potvrdenie');
  h.eq('remote images are blocked and counted (two remote, three insecure)', (await texts(h, '.notice:has-text("Obrázky zo siete")'))[0],
    'Obrázky zo siete sú zablokované (5). Odosielateľ by z nich videl, že a kedy si správu otvoril, aj tvoju IP adresu. Zobraziť obrázky Vždy od eva@obchod.sk');
  h.eq('nothing left the computer', h.outside, []);
  for (const [w, ht] of [[1280, 820], [900, 700], [700, 800]]) await h.shot('warnings', w, ht);
  await h.page.setViewportSize({ width: 1280, height: 820 });

  await h.page.click('.notice >> text=Neposielať');
  h.eq('"Neposielať" hides the request', await h.page.locator('.notice:has-text("potvrdenie o prečítaní")').count(), 0);
  await h.page.click('.notice >> text=Zobraziť obrázky');
  await h.page.waitForTimeout(400);
  h.eq('allowed once: the insecure bar with 3 and "obrázky"; the http images still wait', [(await texts(h, '.notice.warn:has-text("nezabezpečené")'))[0], h.outside.filter((u) => u.startsWith('http:')).length],
    ['Táto správa načítava 3 obrázky cez nezabezpečené pripojenie (http). Nenačítali sa, lebo odosielateľ by videl, že si správu otvoril, a obsah by sa dal po ceste podvrhnúť. Načítať aj tak', 0]);
  h.eq('the https images load', h.outside.filter((u) => u.startsWith('https:')).length, 2);
  await h.page.click('.notice >> text=Načítať aj tak');
  await h.waitFor(() => h.outside.filter((u) => u.startsWith('http:')).length === 3);
  h.eq('"Načítať aj tak" loads them', h.outside.filter((u) => u.startsWith('http:')).length, 3);

  // ---------------------------------------------------------------- attachments: save all
  await h.page.click('text=Stiahnuť všetko (2)');
  await h.waitFor(() => h.sent('save_attachment').length === 2);
  h.eq('save all: each attachment in order into a sub-folder named after the subject', h.sent('save_attachment').map((c) => c.argsText),
    ['{"accountId":"a1","folder":"INBOX","uid":9,"index":0,"podpriecinok":"Novinky"}', '{"accountId":"a1","folder":"INBOX","uid":9,"index":1,"podpriecinok":"Novinky"}']);
  await h.waitFor(() => h.opened.length > 0);
  h.eq('then the folder is shown with the last file', h.opened.map((o) => o.cmd), ['plugin:opener|reveal_item_in_dir']);

  // ---------------------------------------------------------------- the thread
  await h.page.click('.row >> text=Re: Most');
  await h.page.waitForSelector('.thread');
  h.eq('the thread: heading and the other members, newest first', [await h.page.textContent('.thread h3'), await texts(h, '.thread-card b')],
    ['Konverzácia · 3 správy · staršie nižšie Rozbaliť všetky', ['Eva Malá', 'Eva Malá']]);
  await h.page.click('.thread >> text=Rozbaliť všetky');
  await h.waitFor(async () => (await h.page.$$('.thread-card .mail-text')).length === 2);
  h.eq('"Rozbaliť všetky" loads each member one after another', h.sent('get_message').slice(-2).map((c) => c.args.uid), [6, 5]);
  h.eq('the button now collapses', await h.page.textContent('.thread h3 .btn'), 'Zbaliť všetky');
  await h.shot('thread', 1280, 820);

  // ---------------------------------------------------------------- reader swipe
  const cdp = await h.page.context().newCDPSession(h.page);
  const swipe = async (x0, x1) => {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: x0, y: 400 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: (x0 + x1) / 2, y: 405 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: x1, y: 410 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await h.page.waitForTimeout(300);
  };
  await swipe(1260, 1100);
  h.eq('a reader swipe starting 20 px from the edge does nothing', await h.page.textContent('.pos'), '2/2');
  await swipe(1000, 1100);
  h.eq('a swipe to the right opens the previous message', await h.page.textContent('.pos'), '1/2');

  // ---------------------------------------------------------------- Junk: the verdict, the menu, "!"
  await h.page.click('.side-entry.folder >> text=Spam');
  await h.page.click('.row >> text=Výhra');
  await h.page.waitForSelector('.mail-subject >> text=Výhra');
  h.eq('in Junk a verdict below its threshold explains itself', (await texts(h, '.notice.warn'))[0], 'Prečo to vyzerá ako spam (skóre 2, prah 5): neznámy odosielateľ Nie je spam, vždy povoliť');
  await h.page.click('.tools >> text=Nie je spam');
  h.eq('the Junk menu: not spam, always allow, delete forever', await texts(h, '.spam-menu button'),
    ['Nie je spam — presunúť do doručených', 'Nie je spam a vždy povoliť vyhra@gmail.com', 'Vymazať navždy…']);
  await h.page.click('.spam-menu >> text=Vymazať navždy…');
  h.eq('"Vymazať navždy?" with the phrase for one', await h.page.textContent('.list-confirm .confirm-text'), '1 správa sa zmaže zo servera bez možnosti obnovy.');
  await h.page.click('.list-confirm >> text=Zrušiť');
  await h.page.keyboard.press('!');
  await h.waitFor(() => h.sent('bulk').length > 0);
  h.eq('"!" in Junk moves it to the inbox', h.sent('bulk').at(-1).args.action, 'inbox');
  // An insecure image waits under an "x-blocked:" address, which the policy refuses to load: the
  // refusal is the point, not a fault.
  const problems = h.problems.filter((p) => !/^Loading the image 'x-blocked:/.test(p));
  h.check('no script errors', problems.length === 0, problems.join(' | '));
});
