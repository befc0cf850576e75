// The contacts view against the real back end and the companion stand-in behind post-quantum
// TLS: the address book imported at start, then grouped by company; fast typing ends on the
// newest answer; a suggested company goes out as its number; editing a company card sends its
// number; the reader offers an unknown sender of a Dovecot message to the address book.
// Pictures of the view with the card and of the form with suggestions at three sizes.
import { run } from './harness/harness.mjs';
import { Dovecot, mail } from './harness/dovecot.mjs';
import { control, requireZorvelo, violations } from './harness/zorvelo.mjs';

requireZorvelo('contacts');

const SIZES = [[1280, 820], [900, 700], [700, 800]];

const firma = (id, nazov, extra = {}) => ({ id, nazov, email: '', telefon: '', ico: '', mesto: '', ...extra });
const osoba = (id, meno, email, firmy = [], extra = {}) => ({ id, meno, email, telefon: '', pozicia: '', firmy: firmy.map(([fid, nazov]) => ({ id: fid, nazov })), ...extra });
const ADDRESS_BOOK = {
  firmy: [
    firma(7, 'Marovia s.r.o.', { email: 'info@marovia.sk', telefon: '+421 2 555 0100', mesto: 'Žilina' }),
    firma(8, 'Bystrá voda a.s.', { email: 'kontakt@bystra.sk', mesto: 'Banská Bystrica' }),
    firma(9, 'Chata pod Lipou'),
  ],
  kontakty: [
    osoba(41, 'Jana Kováčová', 'jana@marovia.sk', [[7, 'Marovia s.r.o.'], [8, 'Bystrá voda a.s.']], { pozicia: 'účtovníčka', telefon: '0905 111 222' }),
    osoba(42, 'Peter Hrdina', 'peter@marovia.sk', [[7, 'Marovia s.r.o.']]),
    osoba(43, 'Oto Samostatný', 'oto@example.test'),
    osoba(44, 'Hana Horská', 'hana@bystra.sk', [[8, 'Bystrá voda a.s.']]),
  ],
};
const GOOGLE = { kontakty: [{ id: 'g1', meno: 'Gabriel Google', email: 'gabo@gmail.test', firma: 'Marovia s.r.o.' }], dovod: null };

await run('contacts', async (fresh) => {
  const tenant = await control('POST', '/_ctl/tenants', {});
  const base = `${process.env.ZORVELO_URL}${tenant.path}`;
  await control('PUT', `/_ctl/t/${tenant.id}/state`, {
    kontakty: ADDRESS_BOOK,
    google_kontakty: GOOGLE,
    kontakty_novy: { id: 51, existuje: false, meno: 'Eva Nová', firma_id: 7 },
  });

  const h = await fresh();
  const paired = JSON.parse(await h.backend.call('zorvelo_sparovat', JSON.stringify({ url: base, kod: 'ABCD1234', zariadenie: 'Linux' })));
  h.check('paired through the back end', 'ok' in paired, paired.err);
  await h.open();
  const page = h.page;

  // ---------------------------------------------------------------- import, then groups
  h.check('the window imports the address book after its first load', await h.waitFor(async () =>
    JSON.parse(await h.backend.call('search_contacts', '{"q":"","limit":2000,"vsetky":true}')).ok.length === 8, 10_000));
  await page.locator('.side-entry', { hasText: 'Kontakty' }).click();
  await page.waitForSelector('[data-testid="contacts-list"] .con-row');
  const groupNames = () => page.locator('.con-group-name').allTextContents();
  h.eq('groups sorted by name, people without a company last, a company with nobody in it hidden',
    await groupNames(), ['Bystrá voda a.s.', 'Marovia s.r.o.', 'Bez firmy']);
  const maroviaHead = page.locator('.con-head[data-group="Marovia s.r.o."]');
  const marovia = page.locator('.con-row[data-group="Marovia s.r.o."]');
  h.eq('the company header: town, e-mail, phone and the number of people',
    [await maroviaHead.locator('.con-facts').textContent(), await maroviaHead.locator('.con-count').textContent()],
    ['Žilina · info@marovia.sk · +421 2 555 0100', '3']);
  h.eq('a Google contact beside the companion people of the same company',
    await marovia.locator('.con-name').allTextContents(), ['Gabriel Google', 'Jana Kováčová', 'Peter Hrdina']);
  h.eq('a person in two companies names the other one',
    await marovia.filter({ hasText: 'Jana' }).locator('.con-line').textContent(), 'účtovníčka · aj: Bystrá voda a.s. · Zorvelo');
  h.check('the filter bar offers the sources that have rows', (await page.locator('.con-filters .seg').allTextContents()).join('|') === 'Všetky 8|Zorvelo 7|Google 1',
    await page.locator('.con-filters .seg').allTextContents());
  await page.locator('.con-filters .seg', { hasText: 'Google' }).click();
  h.eq('filtered to Google: one group', await groupNames(), ['Marovia s.r.o.']);
  await page.locator('.con-filters .seg', { hasText: 'Všetky' }).click();

  // ---------------------------------------------------------------- fast typing
  // The answer to the first keystroke is held back until the last one has been answered.
  const search = page.locator('.search-box input');
  let releaseFirst;
  let firstAnswered = false;
  const firstHeld = new Promise((r) => (releaseFirst = r));
  h.answer('search_contacts', async (args) => {
    if (args.q === 'h') await firstHeld;
    const found = JSON.parse(await h.backend.call('search_contacts', JSON.stringify(args))).ok;
    if (args.q === 'h') setTimeout(() => (firstAnswered = true), 0);
    return found;
  });
  await search.pressSequentially('hana', { delay: 0 });
  h.check('one search per keystroke', await h.waitFor(() => h.sent('search_contacts').filter((c) => c.args.limit === 2000).length >= 4),
    h.sent('search_contacts').map((c) => c.args.q));
  h.eq('each with the text as it stood', h.sent('search_contacts').slice(-4).map((c) => c.args.q), ['h', 'ha', 'han', 'hana']);
  h.check('the newest answer is shown', await h.waitFor(async () => (await page.locator('.con-name').allTextContents()).join('|') === 'Hana Horská'));
  releaseFirst();
  await h.waitFor(() => firstAnswered);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  h.eq('the late answer to "h" does not replace it', await page.locator('.con-name').allTextContents(), ['Hana Horská']);
  h.forget('search_contacts');
  await search.fill('');
  await search.dispatchEvent('input');
  await page.waitForSelector('.con-head[data-group="Marovia s.r.o."]');

  // ---------------------------------------------------------------- the card, editing mf7
  await maroviaHead.click();
  await page.waitForSelector('[data-testid="contact-card"]');
  const card = page.locator('[data-testid="contact-card"]');
  h.eq('the company card: its header, label and town', [await card.locator('.dialog-title').textContent(), await card.locator('.card-source').textContent(),
    await card.locator('.card-names .muted').textContent()], ['Firma', 'Zorvelo', 'Žilina']);
  for (const [w, ht] of SIZES) await h.shot('card', w, ht);
  await page.setViewportSize({ width: 1280, height: 820 });
  await card.locator('button', { hasText: 'Upraviť' }).click();
  await card.locator('.field', { hasText: 'Názov firmy' }).locator('input').fill('Marovia a.s.');
  await card.locator('button', { hasText: 'Uložiť do Zorvela' }).click();
  h.check('saved: the notice', await h.waitFor(async () => (await page.textContent('.toast').catch(() => '')) === 'Uložené do Adresára Zorvela.'),
    await page.textContent('.toast').catch(() => ''));
  h.eq('the edit went out for company 7', h.sent('zorvelo_uprav_kontakt').at(-1)?.args?.uprava, { id: 7, firma: true, nazov: 'Marovia a.s.', email: 'info@marovia.sk', telefon: '+421 2 555 0100' });
  const edits = (await control('GET', `/_ctl/t/${tenant.id}/requests`)).filter((r) => r.path === '/api/pelinar/kontakty-upravit');
  h.eq('the stand-in got id 7, firma true and no person\'s fields', JSON.parse(edits.at(-1)?.body ?? '{}'),
    { email: 'info@marovia.sk', firma: true, firma_nazov: null, id: 7, meno: '', nazov: 'Marovia a.s.', pozicia: '', priezvisko: '', telefon: '+421 2 555 0100' });
  h.check('the card stays open, in edit mode', await card.locator('.field', { hasText: 'Názov firmy' }).isVisible());
  await card.locator('button', { hasText: 'Zrušiť' }).click();

  // A person card: write to them.
  await marovia.filter({ hasText: 'Jana' }).click();
  h.eq('picking another contact fills the card anew', await card.locator('.card-title').textContent(), 'Jana Kováčová');
  h.eq('the companies row', await card.locator('dd').nth(2).textContent(), 'Marovia s.r.o., Bystrá voda a.s.');

  // ---------------------------------------------------------------- the form, a suggested company
  await page.locator('button[title="Nový kontakt do Adresára Zorvela"]').click();
  const form = page.locator('[data-testid="new-contact"]');
  await form.waitFor();
  h.check('"Meno" has the focus', await page.evaluate(() => document.activeElement?.closest('.field')?.textContent?.includes('Meno')));
  h.check('nothing typed: saving is off', await form.locator('button', { hasText: 'Uložiť do Zorvela' }).isDisabled());
  const input = (label) => form.locator('.field', { hasText: label }).locator('input');
  await input('Meno').fill('Eva');
  await input('Priezvisko').fill('Nová');
  await input('E-mail').fill('eva@marovia.sk');
  await page.locator('#new-contact-company').fill('mar');
  await page.waitForSelector('[data-testid="company-suggestions"]');
  h.eq('the known companies that hold the text', await page.locator('[data-testid="company-suggestions"] button').allTextContents(), ['Marovia s.r.o.']);
  h.check('an unknown name founds a company', ((await form.locator('.hint').textContent()) ?? '').includes('a firma sa založí'));
  for (const [w, ht] of SIZES) await h.shot('form-suggestions', w, ht);
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.locator('[data-testid="company-suggestions"] button').dispatchEvent('mousedown');
  h.eq('the suggestion fills the field', await page.locator('#new-contact-company').inputValue(), 'Marovia s.r.o.');
  h.check('a known company founds nothing', !((await form.locator('.hint').textContent()) ?? '').includes('a firma sa založí'));
  await form.locator('button', { hasText: 'Uložiť do Zorvela' }).click();
  h.check('saved: the form closes with the notice', await h.waitFor(async () =>
    (await page.textContent('.toast').catch(() => '')) === 'Uložené do Adresára Zorvela (označené „z Pelinaru“).' && (await form.count()) === 0),
    await page.textContent('.toast').catch(() => ''));
  h.eq('the suggested company went out as its number', h.sent('zorvelo_novy_kontakt').at(-1)?.args?.kontakt,
    { meno: 'Eva', priezvisko: 'Nová', email: 'eva@marovia.sk', telefon: '', pozicia: '', firma_id: 7, firma_nazov: 'Marovia s.r.o.', poznamka: '' });
  const created = (await control('GET', `/_ctl/t/${tenant.id}/requests`)).filter((r) => r.path === '/api/pelinar/kontakty-novy');
  h.eq('the stand-in got firma_id 7', JSON.parse(created.at(-1)?.body ?? '{}').firma_id, 7);

  h.check('no script errors', h.problems.length === 0, h.problems.join(' | '));

  // ---------------------------------------------------------------- the reader's "Do Adresára"
  const d = new Dovecot();
  d.wipe();
  const date = (n) => new Date(Date.UTC(2026, 11, n, 9)).toUTCString().replace('GMT', '+0000');
  d.seed(mail({ subject: 'Ponuka na servis', from: '"Nová, Eva" <eva.nova@example.test>', date: date(10), id: 'n1@example.test' }));
  d.seed(mail({ subject: 'Faktúra', from: 'Jana Kováčová <JANA@marovia.sk>', date: date(11), id: 'n2@marovia.sk' }));
  const r = await fresh();
  await r.backend.call('zorvelo_sparovat', JSON.stringify({ url: base, kod: 'ABCD1234', zariadenie: 'Linux' }));
  const added = JSON.parse(await r.backend.call('add_account', JSON.stringify({ input: d.account() })));
  r.check('a mail account on Dovecot', !!added.ok, added.err);
  await r.open();
  r.check('the address book is imported', await r.waitFor(async () =>
    JSON.parse(await r.backend.call('search_contacts', '{"q":"","limit":2000,"vsetky":true}')).ok.length >= 8, 10_000));
  const row = (subject) => r.page.locator('.rows .row', { hasText: subject });
  const offer = r.page.locator('.mail-people button', { hasText: 'Do Adresára' });
  r.check('both messages are listed', await r.waitFor(async () => (await r.page.locator('.rows .row').count()) === 2, 15_000));
  // The reader's look-up of a sender, answered by the real back end and noted once answered.
  const answered = [];
  r.answer('search_contacts', async (args) => {
    const found = JSON.parse(await r.backend.call('search_contacts', JSON.stringify(args))).ok;
    answered.push(args.q);
    return found;
  });
  await row('Faktúra').click();
  r.check('the sender is looked up', await r.waitFor(() => answered.includes('JANA@marovia.sk')));
  await r.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  r.eq('a sender who is a contact (other letter case) gets no offer', await offer.count(), 0);
  r.eq('looked up by the address, five rows at most, only rows with an address', r.sent('search_contacts').at(-1)?.args, { q: 'JANA@marovia.sk', limit: 5, vsetky: false });
  await row('Ponuka na servis').click();
  r.check('an unknown sender is offered', await r.waitFor(async () => (await offer.count()) === 1, 5_000));
  r.eq('its tooltip', await offer.getAttribute('title'), 'Uložiť odosielateľa do Adresára Zorvela');
  await offer.click();
  const offered = r.page.locator('[data-testid="new-contact"]');
  await offered.waitFor();
  const value = (label) => offered.locator('.field', { hasText: label }).locator('input').inputValue();
  r.eq('the form takes the sender: quotes gone, the first word the first name', [await value('Meno'), await value('Priezvisko'), await value('E-mail')],
    ['Nová,', 'Eva', 'eva.nova@example.test']);
  await offered.locator('button', { hasText: 'Uložiť do Zorvela' }).click();
  r.check('saved: the offer goes with the form', await r.waitFor(async () => (await offered.count()) === 0 && (await offer.count()) === 0));
  r.eq('the sender went to the server as shown', r.sent('zorvelo_novy_kontakt').at(-1)?.args?.kontakt,
    { meno: 'Nová,', priezvisko: 'Eva', email: 'eva.nova@example.test', telefon: '', pozicia: '', firma_id: null, firma_nazov: '', poznamka: '' });
  r.check('no script errors in the reader', r.problems.length === 0, r.problems.join(' | '));
  d.stop();

  h.eq('the stand-in found nothing wrong with any request', await violations(tenant.id), []);
});
