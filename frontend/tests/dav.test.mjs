// CardDAV and CalDAV against the real back end and Radicale: an account added through the
// settings section "Kontakty a kalendáre" (discovery of this test's own address book and
// calendar), collections switched, contacts imported, the seeded events in the agenda, the month
// and week views and the event detail, the view mode kept over a reload, and the account
// removed. Pictures of the section and the views at the three window sizes.
import { run } from './harness/harness.mjs';

if (!process.env.DAV_URL) {
  console.log(process.env.PELINAR_REQUIRE_PEERS ? 'FAIL dav: Radicale is not running' : 'skip dav: no Radicale (tests/peers/start radicale)');
  console.log(`browser: 0 passed, ${process.env.PELINAR_REQUIRE_PEERS ? 1 : 0} failed`);
  process.exit(process.env.PELINAR_REQUIRE_PEERS ? 1 : 0);
}

const SIZES = [[1280, 820], [900, 700], [700, 800]];
const ORIGIN = process.env.DAV_URL.replace(/\/$/, '');
const USER = process.env.DAV_USER2;
const PASS = process.env.DAV_PASSWORD2;
const HOME = `${ORIGIN}/${USER}/`;
const stem = `okno-${process.pid}`;

async function seed(method, url, body, type) {
  const r = await fetch(url, {
    method,
    headers: { Authorization: `Basic ${Buffer.from(`${USER}:${PASS}`).toString('base64')}`, 'Content-Type': type },
    body,
  });
  if (r.status >= 300) throw new Error(`${method} ${url}: ${r.status} ${await r.text()}`);
}

const pad = (n) => String(n).padStart(2, '0');
const day = (offset) => {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return d;
};
const ical = (d) => `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}`;
const iso = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

const book = `${HOME}${stem}-book/`;
const cal = `${HOME}${stem}-cal/`;
const BOOK_NAME = `Adresár ${stem}`;
const CAL_NAME = `Kalendár ${stem}`;
await seed('MKCOL', book,
  '<mkcol xmlns="DAV:" xmlns:A="urn:ietf:params:xml:ns:carddav"><set><prop><resourcetype><collection/><A:addressbook/></resourcetype>' +
  `<displayname>${BOOK_NAME}</displayname></prop></set></mkcol>`, 'application/xml');
await seed('MKCALENDAR', cal,
  '<C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav" xmlns:I="http://apple.com/ns/ical/"><D:set><D:prop>' +
  `<D:displayname>${CAL_NAME}</D:displayname><I:calendar-color>#2E7D32FF</I:calendar-color></D:prop></D:set></C:mkcalendar>`, 'application/xml');
for (const [file, card] of [
  ['jana.vcf', 'UID:jana\r\nFN:Jana Kováčová\r\nEMAIL;TYPE=work:jana@firma.test\r\nORG:Firma s.r.o.\r\n'],
  ['peter.vcf', 'UID:peter\r\nFN:Peter Novák\r\nEMAIL:peter@firma.test\r\nTEL:+421 900 000 000\r\n'],
  ['eva.vcf', 'UID:eva\r\nFN:Eva Malá\r\nN:Malá;Eva;;;\r\nEMAIL:eva@domov.test\r\n'],
]) await seed('PUT', book + file, `BEGIN:VCARD\r\nVERSION:3.0\r\n${card}END:VCARD\r\n`, 'text/vcard; charset=utf-8');
const event = (uid, lines) =>
  `BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//pelinar test//SK\r\nBEGIN:VEVENT\r\nUID:${uid}\r\nDTSTAMP:20260101T000000Z\r\n${lines}END:VEVENT\r\nEND:VCALENDAR\r\n`;
const today = day(0);
const busyDay = day(2);
const events = [
  ['porada', `SUMMARY:Porada tímu\r\nLOCATION:Zasadačka 2\r\nDTSTART:${ical(today)}T090000\r\nDTEND:${ical(today)}T103000\r\n`],
  ['vylet', `SUMMARY:Výlet do Tatier\r\nDTSTART;VALUE=DATE:${ical(day(1))}\r\nDTEND;VALUE=DATE:${ical(day(3))}\r\n`],
  ...[8, 9, 10, 11, 13, 15].map((h) => [`blok-${h}`, `SUMMARY:Blok ${h}\r\nDTSTART:${ical(busyDay)}T${pad(h)}0000\r\nDTEND:${ical(busyDay)}T${pad(h)}4500\r\n`]),
];
for (const [uid, lines] of events) await seed('PUT', `${cal}${uid}.ics`, event(uid, lines), 'text/calendar; charset=utf-8');

await run('dav', async (fresh) => {
  const h = await fresh();
  await h.open();
  const page = h.page;
  await page.setViewportSize({ width: 1280, height: 820 });
  async function openSection() {
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.locator('button[title="Účty, podpisy, vzhľad, synchronizácia"]').click();
    await page.locator('.section-btn', { hasText: 'Kontakty a kalendáre' }).click();
    await page.waitForSelector('.dav-tab');
  }
  const closeSettings = () => page.locator('button[title="Zavrieť (Esc)"]').click();
  await openSection();

  // ---------------------------------------------------------------- the form
  const form = page.locator('[data-testid="dav-form"]');
  h.check('with no account the form is open, without "Zrušiť"', (await form.count()) === 1 && (await form.locator('button', { hasText: 'Zrušiť' }).count()) === 0);
  const field = (label) => form.locator('.field', { hasText: label }).locator('input');
  const add = form.locator('button', { hasText: 'Pridať a objaviť kolekcie' });
  h.eq('iCloud first, its addresses hidden', [await field('Názov').inputValue(), await form.locator('.field', { hasText: 'CardDAV adresa' }).count()], ['iCloud', 0]);
  await form.locator('button', { hasText: 'Vlastný' }).click();
  h.eq('"Vlastný" names the account', await field('Názov').inputValue(), 'Vlastný server');
  await field('Názov').fill('Radicale');
  await field('Prihlasovacie meno').fill(USER);
  await field('CardDAV adresa').fill(HOME);
  await field('CalDAV adresa').fill(HOME);
  h.check('no password: the button is off', await add.isDisabled());
  await field('Heslo (aplikácie)').fill(PASS + 'x');
  await add.click();
  h.check('a wrong password: both refusals in the error line', await h.waitFor(async () =>
    /^kontakty: .+ · kalendár: .+$/.test((await page.textContent('[data-testid="dav-error"]').catch(() => '')) ?? ''), 15_000),
  await page.textContent('.dav-tab'));
  h.check('the form stays open with its values', (await field('Prihlasovacie meno').inputValue()) === USER);
  await field('Heslo (aplikácie)').fill(PASS);
  await add.click();
  h.check('added: the success line', await h.waitFor(async () =>
    (await page.textContent('[data-testid="dav-success"]').catch(() => '')) === 'Účet pridaný. Zapni si adresáre a kalendáre, ktoré chceš vidieť.', 15_000),
  await page.textContent('.dav-tab'));
  h.eq('sent as the form holds it', h.sent('dav_add').at(-1)?.args, { input: {
    provider: 'custom', name: 'Radicale', username: USER, password: PASS, carddav_url: HOME, caldav_url: HOME, color: '#1F3A6B' } });
  const account = page.locator('[data-testid="dav-account"]');
  h.check('the form closed, "Pridať účet" instead', (await form.count()) === 0 && (await page.locator('.dav-tab button', { hasText: 'Pridať účet' }).count()) === 1);
  const box = (name) => account.locator('.dav-coll', { hasText: name }).locator('input');
  h.check('this test\'s book and calendar found and switched on', (await box(BOOK_NAME).isChecked()) && (await box(CAL_NAME).isChecked()));

  // Only this test's collections stay on, whatever else the user's server holds.
  for (const label of await account.locator('.dav-coll').allTextContents()) {
    const name = label.trim();
    if (name !== BOOK_NAME && name !== CAL_NAME) {
      await box(name).first().uncheck();
      await h.waitFor(async () => h.sent('dav_toggle').some((c) => c.args.enabled === false));
    }
  }
  h.check('switching sends the collection\'s href', h.sent('dav_toggle').every((c) => c.args.kind === 'carddav' || c.args.kind === 'caldav'));
  await page.waitForTimeout(300);
  for (const [w, ht] of SIZES) await h.shot('section', w, ht);

  // ---------------------------------------------------------------- contacts
  await page.setViewportSize({ width: 1280, height: 820 });
  await account.locator('button', { hasText: 'Kontakty do cache' }).click();
  h.check('imported: "Radicale: 3 kontakty v cache."', await h.waitFor(async () =>
    (await page.textContent('[data-testid="dav-success"]').catch(() => '')) === 'Radicale: 3 kontakty v cache.', 15_000),
  await page.textContent('.dav-tab'));
  await closeSettings();

  // ---------------------------------------------------------------- the calendar
  await page.locator('.side-entry', { hasText: 'Kalendár' }).click();
  const agenda = page.locator('[data-testid="calendar-agenda"]');
  h.check('the agenda shows the seeded meeting', await h.waitFor(async () => ((await agenda.textContent()) ?? '').includes('Porada tímu'), 15_000),
    await agenda.textContent().catch(() => ''));
  const agendaText = (await agenda.textContent()) ?? '';
  h.check('today\'s group, the time and the place line', agendaText.includes('Dnes · ') && agendaText.includes('09:00–10:30') && agendaText.includes(`Zasadačka 2 · ${CAL_NAME}`), agendaText);
  h.check('the all-day trip once, as "celý deň"', agendaText.split('Výlet do Tatier').length === 2 && agendaText.includes('celý deň'), agendaText);
  h.check('no notice line', (await page.locator('[data-testid="calendar-message"]').count()) === 0);

  const view = page.locator('[data-testid="calendar-view"]');
  await view.locator('button', { hasText: 'Mesiac' }).click();
  const cell = (d) => view.locator('.cal-cell').filter({ has: page.locator('.cal-daynum', { hasText: new RegExp(`^${d.getDate()}$`) }) })
    .and(view.locator(d.getMonth() === today.getMonth() ? '.cal-cell:not(.other)' : '.cal-cell.other')).first();
  h.check('the month view: the meeting in today\'s cell', ((await cell(today).textContent()) ?? '').includes('09:00 Porada tímu'));
  h.check('the two-day trip on both days', ((await cell(day(1)).textContent()) ?? '').includes('Výlet do Tatier') && ((await cell(day(2)).textContent()) ?? '').includes('Výlet do Tatier'));
  h.check('seven events on one day: four and "+3 ďalšie"', ((await cell(busyDay).locator('.cal-chip').count()) === 4) &&
    ((await cell(busyDay).locator('.cal-more').textContent()) === '+3 ďalšie'));
  h.check('dav_events asked with the widened range', h.sent('dav_events').length >= 2);
  const opener = page.locator('button', { hasText: 'Otvoriť kalendár (mesiac, týždeň, deň)' });
  for (const [w, ht] of SIZES) {
    await page.setViewportSize({ width: w, height: ht });
    await page.waitForTimeout(150);
    if (await opener.count()) {
      await h.shot('agenda', w, ht);
      await opener.click();
      await page.waitForTimeout(300);
    }
    await h.shot('month', w, ht);
  }
  await page.setViewportSize({ width: 1280, height: 820 });

  // ---------------------------------------------------------------- the week, the detail
  await page.locator('[data-testid="calendar-view"] button', { hasText: 'Týždeň' }).click();
  const timed = view.locator('.cal-event', { hasText: 'Porada tímu' });
  h.check('the week: the meeting drawn from 9:00, 1.5 hours high', await h.waitFor(async () => (await timed.count()) === 1) &&
    (await timed.evaluate((el) => [el.style.top, el.style.height].join(' '))) === `${9 * 48}px ${1.5 * 48 - 2}px`);
  for (const [w, ht] of SIZES) {
    await page.setViewportSize({ width: w, height: ht });
    await page.waitForTimeout(150);
    if (await opener.count()) await opener.click();
    await h.shot('week', w, ht);
  }
  await page.setViewportSize({ width: 1280, height: 820 });
  await timed.click();
  const detail = page.locator('[data-testid="event-detail"]');
  const detailText = (await detail.textContent()) ?? '';
  h.check('the detail: when, where, which calendar, no link', detailText.includes('Kedy: Dnes · ') && detailText.includes('· 09:00–10:30') &&
    detailText.includes('Kde: Zasadačka 2') && detailText.includes(`Zdroj: ${CAL_NAME}`) && !detailText.includes('Otvoriť v Zorvele'), detailText);
  await h.shot('detail', 1280, 820);
  await page.mouse.click(5, 5);
  h.check('a click beside it closes the detail', await h.waitFor(async () => (await detail.count()) === 0));

  // ---------------------------------------------------------------- the mode survives a reload
  h.eq('"calView" holds the week', await page.evaluate(() => localStorage.getItem('calView')), 'tyzden');
  await page.reload();
  await page.locator('.side-entry', { hasText: 'Kalendár' }).click();
  h.check('after a reload the week view again', await h.waitFor(async () =>
    (await page.locator('[data-testid="calendar-view"] button[aria-pressed="true"]').textContent().catch(() => '')) === 'Týždeň'));

  // ---------------------------------------------------------------- removing
  await openSection();
  await page.locator('[data-testid="dav-account"] button', { hasText: 'Odobrať' }).click();
  await page.locator('.confirm button', { hasText: 'Zrušiť' }).click();
  h.check('declining keeps the account', (await page.locator('[data-testid="dav-account"]').count()) === 1 && h.sent('dav_remove').length === 0);
  await page.locator('[data-testid="dav-account"] button', { hasText: 'Odobrať' }).click();
  h.eq('the question', await page.textContent('.confirm .dialog-title'), 'Odobrať Radicale?');
  await page.locator('.confirm button', { hasText: /^Odobrať$/ }).click();
  h.check('removed: the account is gone', await h.waitFor(async () =>
    (await page.locator('[data-testid="dav-account"]').count()) === 0 && h.sent('dav_remove').length === 1, 10_000));
  await closeSettings();
  await page.locator('.side-entry', { hasText: 'Kalendár' }).click();
  h.check('without a calendar: the message and "Nastavenia"', await h.waitFor(async () =>
    ((await page.textContent('[data-testid="calendar-message"]').catch(() => '')) ?? '').startsWith('Kalendár prichádza zo Zorvela alebo z CalDAV')));

  // The server keeps nothing of this run.
  await seed('DELETE', book, undefined, 'text/plain');
  await seed('DELETE', cal, undefined, 'text/plain');
});
