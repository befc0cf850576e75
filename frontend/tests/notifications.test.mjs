// The companion's bell against the real back end and the stand-in behind post-quantum TLS: the
// first look flags nothing, later entries become desktop notifications and a notice; a chosen
// notification loads its task with the partner instance's number; a link that is not a web
// address opens nothing. Pictures of a notification detail at three sizes.
import { run } from './harness/harness.mjs';
import { control, requireZorvelo, violations } from './harness/zorvelo.mjs';

requireZorvelo('notifications');

const SIZES = [[1280, 820], [900, 700], [700, 800]];

const bell = (id, nazov, extra = {}) => ({ id, nazov, cudzi: false, text: `Text ${id}`, odkaz: null, cas: '2026-12-17 08:05:09', ...extra });
const FIRST = [
  bell(3, 'Tiket #12: tlačiareň', { zdroj: 'Zorvelo', odkaz: 'https://zorvelo.example.test/app?ticket=12' }),
  bell(2, 'Správa od partnera', { zdroj: 'Partner s.r.o.', cudzi: true, partner_id: 7, odkaz: 'https://partner.example.test/app?ticket=12&task=5' }),
  bell(1, 'Miestny súbor', { odkaz: 'file:///etc/passwd', text: '' }),
];
const LATER = [bell(5, 'Nová úloha pre teba', { odkaz: 'https://zorvelo.example.test/app?task=9' }), bell(4, '@zmienka v tikete', { typ: 'email', text: null }), ...FIRST];
const TASK = {
  typ: 'task', id: 5, nazov: 'Pripraviť ponuku pre Marovia', popis: 'Ponuka na servis tlačiarní\nna rok 2027.', stav: 'in_progress', priorita: 'high',
  termin: '2026-12-20 15:00:00', riesitel: 'Jana Testová', projekt: 'Servis', firma: 'Marovia s.r.o.', osoba: 'Peter Hrdina', email: 'peter@marovia.sk',
  vytvorene: '2026-12-10 09:30:00', zmenene: null, odkaz: 'https://partner.example.test/app?task=5',
  spravy: [
    { text: 'Posielam podklady.', kto: 'Peter Hrdina', cas: '2026-12-11 10:00:00', interna: false },
    { text: 'Pozor na zľavu.', kto: null, cas: '2026-12-12 11:00:00', interna: true },
  ],
  suvisiace: [{ typ: 'ticket', id: 12, nazov: 'Tlačiareň nefunguje', stav: 'open' }],
};

await run('notifications', async (fresh) => {
  const tenant = await control('POST', '/_ctl/tenants', {});
  const base = `${process.env.ZORVELO_URL}${tenant.path}`;
  await control('PUT', `/_ctl/t/${tenant.id}/state`, { notifikacie: { max_id: 3, notifikacie: FIRST }, polozka: TASK });

  // A controlled clock: the test moves it past the first poll once the settings are loaded.
  const h = await fresh({ clock: true });
  const paired = JSON.parse(await h.backend.call('zorvelo_sparovat', JSON.stringify({ url: base, kod: 'ABCD1234', zariadenie: 'Linux' })));
  h.check('paired through the back end', 'ok' in paired, paired.err);
  await h.open();
  const page = h.page;
  const entry = page.locator('.side-entry', { hasText: 'Upozornenia' });

  // ---------------------------------------------------------------- polls
  // Past the first poll (2 s) and the next (every 60 s): at least one comes after the settings.
  await entry.waitFor();
  await page.clock.runFor(62_000);
  h.check('the timer polls: three entries, the badge says so', await h.waitFor(async () =>
    (await entry.locator('.side-count').textContent().catch(() => '')) === '3', 10_000));
  h.eq('the first look on this device flags nothing', h.notifications, []);
  h.eq('the sidebar entry\'s tooltip', await entry.getAttribute('title'), 'Upozornenia zo zvončeka Zorvela (tikety, úlohy, @zmienky, aj z partnerských inštancií)');

  await control('PUT', `/_ctl/t/${tenant.id}/state`, { notifikacie: { max_id: 5, notifikacie: LATER } });
  await entry.click();
  h.check('opening the view polls: the two new entries are notified', await h.waitFor(() => h.notifications.length === 2, 10_000), h.notifications);
  h.eq('one desktop notification each, "Zorvelo" for a missing text', h.notifications, [
    { title: 'Nová úloha pre teba', body: 'Text 5' }, { title: '@zmienka v tikete', body: 'Zorvelo' },
  ]);
  h.check('the notice counts them', await h.waitFor(async () => (await page.textContent('.toast').catch(() => '')) === 'Zorvelo: 2 nové upozornenia'));
  h.eq('the list in the server\'s order', await page.locator('.notif-title').allTextContents(), LATER.map((n) => n.nazov));
  h.eq('the list title', await page.textContent('.list-title h1'), 'Upozornenia zo Zorvela');
  const polled = h.sent('zorvelo_notifikacie').length;
  await page.locator('button[title="Obnoviť (Ctrl+R)"]').click();
  h.check('the refresh polls again; nothing new is notified twice', await h.waitFor(() => h.sent('zorvelo_notifikacie').length > polled) && h.notifications.length === 2);

  // ---------------------------------------------------------------- a task of a partner instance
  await page.locator('.notif-row', { hasText: 'Správa od partnera' }).click();
  const detail = page.locator('[data-testid="notification-detail"]');
  h.check('the detail loads the task', await h.waitFor(async () => (await detail.locator('.nd-title').textContent().catch(() => '')) === TASK.nazov, 10_000));
  h.eq('asked for task 5 with the partner\'s number', h.sent('zorvelo_polozka').at(-1)?.args, { typ: 'task', id: 5, partner: 7 });
  const asked = (await control('GET', `/_ctl/t/${tenant.id}/requests`)).filter((r) => r.path === '/api/pelinar/polozka');
  h.eq('the stand-in got the partner in the query', asked.at(-1)?.query, 'typ=task&id=5&partner=7');
  // Times without a zone are UTC, shown in the page's own zone.
  const local = (utc) => page.evaluate((t) => new Date(t).toLocaleString('sk-SK', { day: 'numeric', month: 'numeric', year: 'numeric', hour: '2-digit', minute: '2-digit' }), utc);
  h.eq('the chips', await detail.locator('.nd-chip').allTextContents(),
    ['Partner s.r.o.', 'Úloha #5', 'in_progress', 'high', `termín ${await local('2026-12-20T15:00:00Z')}`]);
  h.eq('the facts', await detail.locator('.nd-facts dd').allTextContents(),
    ['Marovia s.r.o.', 'Peter Hrdina · peter@marovia.sk', 'Jana Testová', 'Servis', await local('2026-12-10T09:30:00Z')]);
  h.eq('the comments, an internal one by "Kolega"', await detail.locator('.nd-comment-head b').allTextContents(), ['Peter Hrdina', 'Kolega']);
  for (const [w, ht] of SIZES) await h.shot('detail', w, ht);
  await page.setViewportSize({ width: 1280, height: 820 });
  await detail.locator('button', { hasText: 'Otvoriť v Zorvele ↗' }).click();
  h.check('the item\'s web address goes to the opener', await h.waitFor(() => h.opened.length === 1));
  h.eq('…exactly that one', h.opened[0]?.args?.url, TASK.odkaz);
  await detail.locator('.nd-related').click();
  h.check('a related item is asked with the same partner', await h.waitFor(() => h.sent('zorvelo_polozka').length === 2));
  h.eq('…for ticket 12', h.sent('zorvelo_polozka').at(-1)?.args, { typ: 'ticket', id: 12, partner: 7 });

  // ---------------------------------------------------------------- no work item, no web address
  await page.locator('.notif-row', { hasText: 'Miestny súbor' }).click();
  h.check('a notification without an item shows its fallback text', await h.waitFor(async () =>
    ((await detail.locator('.nd-card').textContent().catch(() => '')) ?? '').includes('Toto upozornenie nemá detail')));
  const openButton = detail.locator('button', { hasText: 'Otvoriť v Zorvele ↗' });
  h.check('a file: link leaves the button off', await openButton.isDisabled());
  await openButton.click({ force: true });
  await page.waitForTimeout(200);
  h.eq('and opens nothing', h.opened.length, 1);
  h.eq('no item asked for it', h.sent('zorvelo_polozka').length, 2);
  await page.locator('.notif-row', { hasText: '@zmienka' }).click();
  h.check('a mail notification of this instance offers the companion mail', await h.waitFor(async () =>
    (await detail.locator('button', { hasText: 'Otvoriť Zorvelo poštu' }).count()) === 1));

  // ---------------------------------------------------------------- an error keeps the list
  await control('PUT', `/_ctl/t/${tenant.id}/state`, { knobs: { notifikacie: { status: 503, body: '{"statusMessage":"Údržba"}' } } });
  await page.locator('button[title="Obnoviť (Ctrl+R)"]').click();
  h.check('a failed poll shows its text under the list', await h.waitFor(async () =>
    ((await page.textContent('[data-testid="notifications-error"]').catch(() => '')) ?? '').includes('Zorvelo 503: Údržba')));
  h.eq('the old list stays', await page.locator('.notif-row').count(), LATER.length);
  await control('PUT', `/_ctl/t/${tenant.id}/state`, { knobs: {} });
  await page.locator('button', { hasText: 'Skúsiť znova' }).click();
  h.check('"Skúsiť znova" polls; the error goes', await h.waitFor(async () => (await page.locator('[data-testid="notifications-error"]').count()) === 0));

  h.eq('the stand-in found nothing wrong with any request', await violations(tenant.id), []);
  h.check('no script errors', h.problems.length === 0, h.problems.join(' | '));
});
