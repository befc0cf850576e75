// Every action of the settings window that can fail shows its failure beside the control that
// started it: right after the click the error stands inside the window and inside the section's
// visible area (not under the footer, not below a long explanation) and has the focus. The
// sync, pairing and DAV buttons go to the real back end and a loopback port where nothing listens
// (so the texts are also the libraries' common failures said in Slovak); the others are failed by
// the harness. At 1280 × 820 and, for the three long sections, 900 × 700.
import { createServer } from 'node:net';
import { run } from './harness/harness.mjs';

const closedPort = () =>
  new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

await run('settingsErrors', async (fresh) => {
  const dead = `http://127.0.0.1:${await closedPort()}`;
  const refused = 'server odmietol spojenie (';

  for (const [width, height] of [[1280, 820], [900, 700]]) {
    const h = await fresh();
    await h.open();
    const size = `${width}×${height}`;

    // The sidebar's button is in reach at the wide size; the window then takes the size tested.
    const openAt = async (section) => {
      if (!(await h.page.$('.dialog.settings'))) {
        await h.page.setViewportSize({ width: 1280, height: 820 });
        await h.page.click('.side-foot button:has-text("Nastavenia")');
        await h.page.waitForSelector('.dialog.settings');
        await h.page.setViewportSize({ width, height });
      }
      await h.page.click(`.section-btn:has-text("${section}")`);
    };
    // The error as it stands the moment it appears: inside the window, inside the scrolled area
    // that holds it, and focused.
    const seen = async (name, selector) => {
      await h.page.waitForSelector(selector, { timeout: 30_000 });
      const r = await h.page.$eval(selector, (el) => {
        const b = el.getBoundingClientRect();
        const scroller = el.closest('.settings-content');
        const area = scroller ? scroller.getBoundingClientRect() : { top: 0, bottom: innerHeight };
        return {
          text: el.textContent.replace(/\s+/g, ' ').trim(),
          box: [b.left, b.top, b.right, b.bottom].map(Math.round),
          window: [innerWidth, innerHeight],
          inside: b.width > 0 && b.left >= 0 && b.top >= 0 && b.right <= innerWidth && b.bottom <= innerHeight && b.top >= area.top && b.bottom <= area.bottom + 1,
          focused: document.activeElement === el,
        };
      });
      h.check(`${size} ${name}: the error is in sight`, r.inside, r);
      h.check(`${size} ${name}: the error has the focus`, r.focused, r);
      return r.text;
    };

    // ---------------------------------------------------------------- Pelinar Sync
    await openAt('Pelinar Sync');
    const sync = (label) => h.page.locator('.sync-tab .field', { hasText: label }).locator('input');
    await sync('E-mail (identita profilu)').fill('okno@sync.test');
    await sync('Hlavné heslo (aspoň 8 znakov)').fill('hlavné heslo 1');
    await sync('Hlavné heslo znova').fill('hlavné heslo 1');
    await h.page.click('.sync-tab summary:has-text("Vlastný sync server")');
    await sync('Adresa').fill(dead);
    await h.page.click('button:has-text("Zapnúť Pelinar Sync")');
    const syncText = await seen('"Zapnúť Pelinar Sync"', '[data-testid="sync-error"]');
    h.check(`${size} the sync server's refusal in Slovak`, syncText.includes(refused), syncText);

    // ---------------------------------------------------------------- Zorvelo pairing
    await openAt('Zorvelo');
    const pairing = (label) => h.page.locator('[data-testid="zorvelo-pairing"] .field', { hasText: label }).locator('input');
    await pairing('Adresa Zorvela').fill(dead);
    await pairing('Párovací kód').fill('ABCD1234');
    await h.page.click('[data-testid="zorvelo-pairing"] button:has-text("Spárovať")');
    const pairText = await seen('"Spárovať"', '[data-testid="zorvelo-error"]');
    h.check(`${size} the companion's refusal in Slovak`, pairText.startsWith('Zorvelo nedostupné: ' + refused), pairText);

    // ---------------------------------------------------------------- CardDAV / CalDAV
    await openAt('Kontakty a kalendáre');
    await h.page.click('[data-testid="dav-form"] button:has-text("Vlastný")');
    const dav = (label) => h.page.locator('[data-testid="dav-form"] .field', { hasText: label }).locator('input');
    await dav('Prihlasovacie meno').fill('jana');
    await dav('Heslo (aplikácie)').fill('heslo');
    await dav('CardDAV adresa').fill(`${dead}/dav/`);
    await dav('CalDAV adresa').fill(`${dead}/dav/`);
    await h.page.click('button:has-text("Pridať a objaviť kolekcie")');
    const davText = await seen('"Pridať a objaviť kolekcie"', '[data-testid="dav-error"]');
    h.check(`${size} the DAV server's refusal in Slovak`, davText.includes(refused), davText);

    if (width !== 1280) continue;

    // ---------------------------------------------------------------- AI
    await openAt('AI');
    h.check('no platform model is named on Linux', !(await h.page.textContent('.ai-tab')).includes('Apple'));
    h.fail('ai_aktualizacie', 'GitHub: server s týmto názvom sa nenašiel (Could not resolve host: api.github.com)');
    await h.page.click('.ai-tab button:has-text("Skontrolovať aktualizácie")');
    await seen('"Skontrolovať aktualizácie"', '[data-testid="ai-updates"] .error-line');
    h.fail('set_profile', 'databáza: database is locked');
    await h.page.click('.ai-tab .switch-row input');
    await seen('the AI switch', '.ai-tab [data-testid="ai-error"]');
    h.forget('set_profile');

    // ---------------------------------------------------------------- Pravidlá
    await openAt('Pravidlá');
    await h.page.click('button:has-text("Pridať pravidlo")');
    await h.page.fill('.r-contains', 'newsletter');
    h.fail('rules_apply_now', 'IMAP: server odmietol spojenie (Connection refused (os error 111))');
    await h.page.click('button:has-text("Uplatniť teraz na neprečítané")');
    await seen('"Uplatniť teraz na neprečítané"', '[data-testid="rules-answer"]');

    // ---------------------------------------------------------------- Zabezpečenie
    h.fail('zabezpecenie_prehlad', 'databáza: database is locked');
    await openAt('Zabezpečenie');
    await h.page.waitForSelector('.security-tab .error-line');
    h.check('the probe when the tab opens leaves the focus alone',
      !(await h.page.$eval('.security-tab .error-line', (el) => document.activeElement === el)));
    await h.page.click('button:has-text("Overiť znova")');
    await h.page.waitForFunction(() => document.activeElement?.matches('.security-tab .error-line'), null, { timeout: 10_000 }).catch(() => undefined);
    await seen('"Overiť znova"', '.security-tab .error-line');

    // ---------------------------------------------------------------- the footer's "Uložiť"
    await openAt('Vzhľad');
    await h.page.click('.seg-choice:has-text("Kompaktná")');
    h.fail('set_profile', 'databáza: disk I/O error');
    await h.page.click('.settings-foot button:has-text("Uložiť")');
    await seen('"Uložiť"', '[data-testid="settings-error"]');
    h.check('the window stays open with its changes', (await h.page.textContent('.save-status')).includes('Neuložené zmeny'));
    h.forget('set_profile');
    h.check('no script errors', h.problems.length === 0, h.problems.join(' | '));
  }
});
