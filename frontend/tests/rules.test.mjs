// The section "Pravidlá" and the reader's spam actions against the real back end and the test
// peers' Dovecot: a rule added and applied at once (moved into a folder it creates), the spam
// values the tab refuses and keeps, the spam rules applied to the inbox, a phishing message that
// the sync itself put into Junk with the banner saying why, and "Do spamu aj budúce" taking the
// sender's other message along. Pictures of the tab and the banner at the three window sizes.
import { run } from './harness/harness.mjs';
import { Dovecot, mail, peersReady } from './harness/dovecot.mjs';

if (!peersReady()) {
  console.log(process.env.PELINAR_REQUIRE_PEERS ? 'FAIL rules: the test peers are not running' : 'skip rules: no test peers (tests/peers/start)');
  console.log(`browser: 0 passed, ${process.env.PELINAR_REQUIRE_PEERS ? 1 : 0} failed`);
  process.exit(process.env.PELINAR_REQUIRE_PEERS ? 1 : 0);
}

const SIZES = [[1280, 820], [900, 700], [700, 800]];
// within the last seven days, so the score looks at it
const recent = (hoursAgo) => new Date(Date.now() - hoursAgo * 3_600_000).toUTCString().replace('GMT', '+0000');
const rowsShown = (h) => h.page.$$eval('.rows .row', (rs) => rs.map((r) => r.querySelector('.row-subject').textContent.trim()));
const toasts = (h) => h.page.evaluate(() => window.__toasts ?? []);
const stored = async (h) => JSON.parse(await h.backend.call('get_profile', '{}')).ok;

const PHISHING = [
  'From: Banka <podpora@banka-overenie.test>',
  'To: test2@example.test',
  'Subject: Overte svoj účet',
  `Date: ${recent(2)}`,
  'Message-ID: <p1@banka-overenie.test>',
  'MIME-Version: 1.0',
  'Content-Type: text/html; charset=utf-8',
  '',
  '<p>Váš účet bude zablokovaný. Zadajte heslo na stránke',
  '<a href="http://192.0.2.7/prihlasenie">https://www.banka.sk/prihlasenie</a>',
  'alebo cez <a href="https://bit.ly/3xYz">tento odkaz</a>.</p>',
  '',
].join('\n');

await run('rules', async (fresh) => {
  const d = new Dovecot();
  d.wipe();
  d.seed(mail({ subject: 'Leták týždňa', from: 'Obchod <letak@obchod.test>', date: recent(30), id: 'n1@obchod.test' }));
  d.seed(mail({ subject: 'Zľavy na víkend', from: 'Obchod <letak@obchod.test>', date: recent(20), id: 'n2@obchod.test' }));
  d.seed(mail({ subject: 'Akcia dňa', from: 'Reklama <akcia@reklama.test>', date: recent(10), id: 'a1@reklama.test' }));
  d.seed(mail({ subject: 'Výhra 1', from: 'Lotéria <vyhra@podvod.test>', date: recent(8), id: 'v1@podvod.test' }));
  d.seed(mail({ subject: 'Výhra 2', from: 'Lotéria <vyhra@podvod.test>', date: recent(7), id: 'v2@podvod.test' }));
  d.seed(mail({ subject: 'Obed v piatok', from: 'Marta <marta@firma.test>', date: recent(5), id: 'o1@firma.test' }));
  d.seed(PHISHING);

  const h = await fresh();
  const added = JSON.parse(await h.backend.call('add_account', JSON.stringify({ input: d.account() })));
  h.check('the account is added to the real back end', !!added.ok, added.err);
  await h.open();
  await h.page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(() => {
      const t = document.querySelector('.toast')?.textContent;
      if (t && window.__toasts.at(-1) !== t) window.__toasts.push(t);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  h.check('the first sync fills the inbox', await h.waitFor(async () => (await rowsShown(h)).length === 6, 15000), await rowsShown(h));
  h.check('the sync itself moved the phishing message to Junk', await h.waitFor(() => d.subjects('Junk').includes('Overte svoj účet'), 8000), d.subjects('Junk'));

  // ---------------------------------------------------------------- mail rules
  await h.page.click('.side-foot button:has-text("Nastavenia")');
  await h.page.waitForSelector('.dialog.settings');
  await h.page.click('.section-btn:has-text("Pravidlá")');
  await h.page.waitForSelector('[data-testid="mail-rules"]');
  h.eq('no rule yet', await h.page.textContent('.r-empty b'), 'Zatiaľ žiadne pravidlo');
  const applyRules = h.page.locator('button', { hasText: 'Uplatniť teraz na neprečítané' });
  h.eq('nothing to apply without a text', await applyRules.isDisabled(), true);
  await h.page.click('button:has-text("Pridať pravidlo")');
  const rule = h.page.locator('[data-testid="mail-rule"]').first();
  h.eq('a new rule: on, sender, archive', [await rule.locator('input[role="switch"]').isChecked(), await rule.locator('select[aria-label="Pole"]').inputValue(), await rule.locator('select[aria-label="Akcia"]').inputValue()], [true, 'from', 'archive']);
  await rule.locator('input[aria-label="Názov pravidla"]').fill('Letáky');
  await rule.locator('input[aria-label="Text"]').fill('obchod.test');
  await rule.locator('select[aria-label="Akcia"]').selectOption('move');
  await rule.locator('input[aria-label="Priečinok"]').fill('  Ponuky ');
  for (const [w, ht] of SIZES) await h.shot('tab-rule', w, ht);
  await h.page.setViewportSize({ width: 1280, height: 820 });
  await applyRules.click();
  await h.page.waitForSelector('[data-testid="rules-answer"]', { timeout: 15000 });
  h.eq('the answer counts the moved messages', await h.page.textContent('[data-testid="rules-answer"]'), 'Uplatnené na 2 správy.');
  h.eq('both are in the folder the rule created', d.subjects('Ponuky'), ['Leták týždňa', 'Zľavy na víkend']);
  h.eq('the button saved the rule first', (await stored(h)).rules.map((r) => [r.name, r.enabled, r.field, r.contains, r.action]), [['Letáky', true, 'from', 'obchod.test', 'move:Ponuky']]);
  await applyRules.click();
  await h.page.waitForSelector('[data-testid="rules-answer"]:has-text("Žiadna")', { timeout: 15000 });
  h.eq('a second run finds nothing', await h.page.textContent('[data-testid="rules-answer"]'), 'Žiadna neprečítaná správa v doručených sa nezhodla.');

  // ---------------------------------------------------------------- spam rules in the tab
  const value = h.page.locator('input[aria-label="Adresa, doména alebo slovo"]');
  const kind = h.page.locator('select[aria-label="Druh pravidla"]');
  const applySpam = h.page.locator('button', { hasText: 'Uplatniť teraz na doručené' });
  h.eq('one account: no account choice', await h.page.locator('select[aria-label="Účet"]').count(), 0);
  await value.fill('jana novak@firma.test');
  await value.press('Enter');
  h.check('an address with a blank is refused, the text kept', /^Zadaj e-mailovú adresu \(.+\) alebo doménu \(@.+\)\.$/.test(await h.page.textContent('[data-testid="spam-refusal"]')) && (await value.inputValue()) === 'jana novak@firma.test');
  await kind.selectOption('povol');
  await value.fill('Marta@Firma.test');
  await h.page.click('.s-add button:has-text("Pridať")');
  h.eq('an allow rule alone leaves nothing to apply', await applySpam.isDisabled(), true);
  await kind.selectOption('slovo');
  await value.fill('x');
  await value.press('Enter');
  h.eq('a word of one letter is refused', await h.page.textContent('[data-testid="spam-refusal"]'), 'Slovo musí mať aspoň 2 znaky.');
  await kind.selectOption('blok');
  await value.fill('Reklama.test');
  await value.press('Enter');
  h.eq('the list shows kind and value; a bare domain gets its "@"', await h.page.$$eval('[data-testid="spam-rule"]', (es) => es.map((e) => e.textContent.replace(/\s+/g, ' ').trim())),
    ['Vždy povoliť marta@firma.test', 'Blokovať → Spam @reklama.test']);
  h.eq('the field is cleared', await value.inputValue(), '');
  for (const [w, ht] of SIZES) await h.shot('tab-spam', w, ht);
  await h.page.setViewportSize({ width: 1280, height: 820 });
  await applySpam.click();
  await h.page.waitForSelector('[data-testid="spam-answer"]', { timeout: 15000 });
  h.eq('the spam answer', await h.page.textContent('[data-testid="spam-answer"]'), 'Do Spamu presunuté: 1.');
  h.check('the blocked domain\'s message is in Junk', d.subjects('Junk').includes('Akcia dňa'), d.subjects('Junk'));
  const spam = (await stored(h)).spam;
  h.eq('stored spam settings', [spam.skore, spam.prah, spam.pravidla.map((p) => [p.druh, p.hodnota, p.ucet])], [true, 5, [['povol', 'marta@firma.test', ''], ['blok', '@reklama.test', '']]]);
  await h.page.click('.settings-foot button:has-text("Uložiť")');
  await h.page.waitForSelector('.dialog.settings', { state: 'detached' });

  // ---------------------------------------------------------------- the banner in Junk
  await h.page.click('.side-entry.folder >> text=Spam');
  await h.waitFor(async () => (await rowsShown(h)).includes('Overte svoj účet'), 10000);
  await h.page.click('.row >> text=Overte svoj účet');
  await h.page.waitForSelector('.notice.warn', { timeout: 10000 });
  const banner = (await h.page.textContent('.notice.warn p')).replace(/\s+/g, ' ').trim();
  h.check('the banner says why, with score and threshold', /^Prečo to vyzerá ako spam \(skóre \d+, prah 5\): .*skracovač.* · /.test(banner), banner);
  h.eq('its button in Junk', await h.page.textContent('.notice.warn button'), 'Nie je spam, vždy povoliť');
  for (const [w, ht] of SIZES) await h.shot('banner-junk', w, ht);
  await h.page.setViewportSize({ width: 1280, height: 820 });

  // ---------------------------------------------------------------- "Do spamu aj budúce"
  await h.page.click('.side-entry.folder >> text=Doručené');
  await h.waitFor(async () => (await rowsShown(h)).includes('Výhra 1'), 10000);
  await h.page.click('.row >> text=Výhra 1');
  await h.page.waitForSelector('.mail-subject >> text=Výhra 1');
  await h.page.click('.tools >> text=Spam');
  await h.page.click('.spam-menu >> text=Do spamu aj všetky budúce od vyhra@podvod.test');
  h.eq('the question names the sender', await h.page.textContent('.list-confirm .dialog-title'), 'Do spamu aj všetko budúce?');
  await h.page.click('.list-confirm >> text=Do spamu aj budúce');
  h.check('both messages of the sender end in Junk', await h.waitFor(() => ['Výhra 1', 'Výhra 2'].every((s) => d.subjects('Junk').includes(s)), 10000), d.subjects('Junk'));
  h.check('the notice counts the other one', await h.waitFor(async () => (await toasts(h)).includes('Do spamu presunuté aj ďalšie: 1'), 8000), await toasts(h));
  h.eq('the inbox keeps the rest', d.subjects('INBOX'), ['Obed v piatok']);
  const after = (await stored(h)).spam.pravidla.map((p) => [p.druh, p.hodnota]);
  h.eq('the rule joined the others', after, [['povol', 'marta@firma.test'], ['blok', '@reklama.test'], ['blok', 'vyhra@podvod.test']]);
  h.check('no script errors', h.problems.length === 0, h.problems.join(' | '));
});
