// The calendar with the companion's events against the real back end and the companion stand-in
// behind post-quantum TLS, with a mail account on the peers' Dovecot (so narrow windows show the
// mail window, not the welcome screen): the events in the agenda and the month, the range the
// calendar asks for, the detail's link through the opener and a link that is no web address
// refused, and a failing companion named in the notice line. Pictures at the three sizes.
import { run } from './harness/harness.mjs';
import { Dovecot, mail, peersReady } from './harness/dovecot.mjs';

if (!peersReady() || !process.env.ZORVELO_URL) {
  console.log(process.env.PELINAR_REQUIRE_PEERS ? 'FAIL calendar-companion: the test peers are not running' : 'skip calendar-companion: no test peers (tests/peers/start)');
  console.log(`browser: 0 passed, ${process.env.PELINAR_REQUIRE_PEERS ? 1 : 0} failed`);
  process.exit(process.env.PELINAR_REQUIRE_PEERS ? 1 : 0);
}

const SIZES = [[1280, 820], [900, 700], [700, 800]];
const backend = async (h, cmd, args = {}) => JSON.parse(await h.backend.call(cmd, JSON.stringify(args)));

async function control(method, path, body) {
  const r = await fetch(`${process.env.ZORVELO_PLAIN_URL}${path}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  return r.json();
}

const pad = (n) => String(n).padStart(2, '0');
const day = (offset) => {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return d;
};
const iso = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const utcDay = (ms) => new Date(ms).toISOString().slice(0, 10);

const EVENTS = [
  { id: 'z1', zdroj: 'Zorvelo', nazov: 'Porada so Zorvelom', datum: iso(day(0)), cas: '09:00', cas_do: '10:30', cely_den: false, farba: '#8944AB',
    miesto: 'Kancelária 4', poznamka: 'Priniesť výkresy', odkaz: 'https://zorvelo.test/udalosti/z1' },
  { id: 'z2', zdroj: 'Zorvelo', nazov: 'Školenie BOZP', datum: iso(day(1)), datum_do: iso(day(2)), cely_den: true, farba: '#2d5a8e' },
  { id: 'z3', zdroj: 'Zorvelo', nazov: 'Podivný odkaz', datum: iso(day(0)), cas: '15:00', cely_den: false, odkaz: 'javascript:alert(1)' },
];

await run('calendar-companion', async (fresh) => {
  const tenant = await control('POST', '/_ctl/tenants', {});
  const base = `${process.env.ZORVELO_URL}${tenant.path}`;
  await control('PUT', `/_ctl/t/${tenant.id}/state`, { kalendar: { od: iso(day(-1)), do: iso(day(60)), udalosti: EVENTS, ulohy: [] } });

  const d = new Dovecot();
  d.wipe();
  d.seed(mail({ subject: 'Pozvánka na školenie', from: 'Eva Malá <eva@firma.test>', date: new Date().toUTCString().replace('GMT', '+0000'), id: 'k1@firma.test', body: 'Školenie bude zajtra.' }));

  const h = await fresh();
  h.check('the mail account is added', !!(await backend(h, 'add_account', { input: d.account() })).ok);
  const paired = await backend(h, 'zorvelo_sparovat', { url: base, kod: 'ABCD1234', zariadenie: 'Linux' });
  h.check('paired with the companion', 'ok' in paired, JSON.stringify(paired));
  await h.open();
  const { page } = h;
  await page.waitForSelector('.row >> text=Pozvánka na školenie', { timeout: 20000 });

  // ---------------------------------------------------------------- agenda and month
  const started = Date.now();
  await page.locator('.side-entry', { hasText: 'Kalendár' }).click();
  const agenda = page.locator('[data-testid="calendar-agenda"]');
  h.check('the agenda shows the companion\'s meeting', await h.waitFor(async () => ((await agenda.textContent()) ?? '').includes('Porada so Zorvelom'), 15_000),
    await agenda.textContent().catch(() => ''));
  const agendaText = (await agenda.textContent()) ?? '';
  h.check('today\'s group, the time and the place', agendaText.includes('Dnes · ') && agendaText.includes('09:00–10:30') && agendaText.includes('Kancelária 4'), agendaText);
  h.check('the two-day training once, as "celý deň"', agendaText.split('Školenie BOZP').length === 2 && agendaText.includes('celý deň'), agendaText);
  h.check('no notice line', (await page.locator('[data-testid="calendar-message"]').count()) === 0);
  const asked = (await control('GET', `/_ctl/t/${tenant.id}/requests`)).filter((r) => r.path.endsWith('/api/pelinar/kalendar'));
  // The agenda's range among the requests: the calendar view may ask for its own wider range first.
  const agendaRange = (query) => [0, 1].some((late) => query === `od=${utcDay(started - 86_400_000 + late * 1000)}&do=${utcDay(started + 60 * 86_400_000 + late * 1000)}`);
  h.check('the companion is asked from yesterday to 60 days ahead (UTC dates)', asked.some((r) => agendaRange(r.query ?? '')),
    asked.map((r) => r.query).join(' | '));
  h.eq('and the stand-in found nothing to object to', asked.flatMap((r) => r.violations ?? []), []);

  const view = page.locator('[data-testid="calendar-view"]');
  await view.locator('button', { hasText: 'Mesiac' }).click();
  const today = day(0);
  const cell = (dd) => view.locator('.cal-cell').filter({ has: page.locator('.cal-daynum', { hasText: new RegExp(`^${dd.getDate()}$`) }) })
    .and(view.locator(dd.getMonth() === today.getMonth() ? '.cal-cell:not(.other)' : '.cal-cell.other')).first();
  h.check('the month: the meeting in today\'s cell', ((await cell(today).textContent()) ?? '').includes('09:00 Porada so Zorvelom'), await cell(today).textContent());
  h.check('the training on both of its days', ((await cell(day(1)).textContent()) ?? '').includes('Školenie BOZP') && ((await cell(day(2)).textContent()) ?? '').includes('Školenie BOZP'));

  // ---------------------------------------------------------------- narrow windows
  const opener = page.locator('button', { hasText: 'Otvoriť kalendár (mesiac, týždeň, deň)' });
  for (const [w, ht] of SIZES) {
    await page.setViewportSize({ width: w, height: ht });
    await page.waitForTimeout(150);
    h.check(`${w} × ${ht}: the mail window with its account, not the welcome screen`,
      (await page.locator('.side-entry', { hasText: 'Kalendár' }).count()) > 0 && !((await page.textContent('body')) ?? '').includes('Vitaj v Pelinare.'));
    if (await opener.count()) {
      await h.shot('agenda', w, ht);
      await opener.click();
      await page.waitForTimeout(300);
    }
    await h.shot('month', w, ht);
  }
  await page.setViewportSize({ width: 1280, height: 820 });

  // ---------------------------------------------------------------- the detail and its links
  await view.locator('.cal-chip', { hasText: 'Porada so Zorvelom' }).first().click();
  const detail = page.locator('[data-testid="event-detail"]');
  const detailText = (await detail.textContent()) ?? '';
  h.check('the detail: when, where, the note, the source', detailText.includes('Kedy: Dnes · ') && detailText.includes('09:00–10:30') &&
    detailText.includes('Kde: Kancelária 4') && detailText.includes('Priniesť výkresy') && detailText.includes('Zdroj: Zorvelo'), detailText);
  await h.shot('detail', 1280, 820);
  await detail.locator('button', { hasText: 'Otvoriť v Zorvele' }).click();
  h.check('"Otvoriť v Zorvele" hands the address to the opener', await h.waitFor(async () => h.opened.some((o) => o.args.url === 'https://zorvelo.test/udalosti/z1')),
    JSON.stringify(h.opened));
  await page.mouse.click(5, 5);
  await h.waitFor(async () => (await detail.count()) === 0);
  await view.locator('.cal-chip', { hasText: 'Podivný odkaz' }).first().click();
  const opened = h.opened.length;
  await detail.locator('button', { hasText: 'Otvoriť v Zorvele' }).click();
  h.check('a link that is no web address is refused with its message', await h.waitFor(async () => ((await page.textContent('body')) ?? '').includes(
    'Odkaz zo servera sa otvára, len ak je to webová adresa (http alebo https).')));
  h.eq('and nothing is opened', h.opened.length - opened, 0);
  await page.mouse.click(5, 5);
  await h.waitFor(async () => (await detail.count()) === 0);

  // ---------------------------------------------------------------- the companion fails
  await control('PUT', `/_ctl/t/${tenant.id}/state`, { knobs: { kalendar: { status: 503, body: '{"statusMessage":"Údržba servera"}' } } });
  await page.locator('.side-entry', { hasText: 'Všetky doručené' }).click();
  await page.locator('.side-entry', { hasText: 'Kalendár' }).click();
  const notice = page.locator('[data-testid="calendar-message"]');
  h.check('a failing companion: the notice line names it', await h.waitFor(async () => ((await notice.textContent().catch(() => '')) ?? '').startsWith('Zorvelo: '), 15_000),
    await notice.textContent().catch(() => ''));
  h.check('and its events are gone', !(((await agenda.textContent().catch(() => '')) ?? '').includes('Porada so Zorvelom')));
  await h.shot('failed', 900, 700);
  h.eq('no request left the app origin', h.outside, []);
  h.eq('no page errors', h.problems, []);
});
