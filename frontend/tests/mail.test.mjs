// Received mail in Chromium: nothing leaves the computer before consent, the mail cannot
// restyle the app or run anything, its links go through the analysis, and attachments ask
// before they open. Every request that leaves the app origin is recorded (and answered by the
// harness, never by the network).
import { readFileSync } from 'node:fs';
import { run } from './harness/harness.mjs';

const FIXTURE = readFileSync(new URL('./fixtures/remote-everything.html', import.meta.url), 'utf8');
const toast = (h) => h.page.evaluate(() => window.__toasts.at(-1) ?? '');
const blocked = (h) => h.page.evaluate(() => window.__pelinar.stage.blokovane);
const inMail = (h, fn, arg) =>
  h.page.evaluate(([f, a]) => new Function('root', 'arg', `return (${f})(root, arg)`)(document.querySelector('.mail-html').shadowRoot, a), [fn.toString(), arg]);

await run('mail', async (fresh) => {
  const h = await fresh({ page: 'test', backend: 'fake' });
  await h.stubOutside();
  await h.open();
  await h.page.evaluate(() => {
    window.__ran = [];
    for (const name of ['alert', 'prompt', 'confirm', 'print']) window[name] = () => window.__ran.push(name);
    window.__violations = [];
    // Every toast shown (a later toast may be cleared early by an earlier one's timer).
    window.__toasts = [];
    new MutationObserver(() => {
      const t = document.querySelector('.toast')?.textContent;
      if (t && window.__toasts.at(-1) !== t) window.__toasts.push(t);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.effectiveDirective));
  });

  // ---------------------------------------------------------------- blocked until allowed
  const newsletter =
    '<div style="font-family:sans-serif"><h2>Jesenná ponuka</h2><p><img src="https://img.example/banner.jpg" alt="Jesenná zľava" width="480" height="160"></p>' +
    '<p>Milí zákazníci, pripravili sme pre vás jesenné novinky.</p><p><img src="https://img.example/kava.jpg" alt="Káva" width="220" height="140"> ' +
    '<img src="https://img.example/kolac.jpg" alt="Koláč" width="220" height="140"></p></div>';
  await h.page.evaluate((html) => window.__pelinar.showMail(html, false), newsletter);
  await h.page.waitForTimeout(300);
  h.eq('placeholders: three images blocked, nothing fetched', [await blocked(h), h.outside], [3, []]);
  for (const [w, ht] of [[1280, 820], [700, 800]]) await h.shot('placeholders', w, ht);

  await h.page.evaluate((html) => window.__pelinar.showMail(html, false), FIXTURE);
  await h.page.waitForTimeout(800);
  h.eq('blocked: nothing left the computer', h.outside, []);
  h.eq('blocked: the count (remote img, srcset, picture source, image input, background, poster, style attribute, style rule, image-set, protocol-relative)', await blocked(h), 10);
  h.eq('blocked images are marked (the remote and the protocol-relative one)', await inMail(h, (r) => r.querySelectorAll('img[data-pelinar-blok]').length), 2);
  h.eq('cid: and data: images are not blocked', await inMail(h, (r) => [...r.querySelectorAll('img[src]')].map((i) => i.getAttribute('src').slice(0, 5))), ['cid:o', 'data:']);
  h.eq('the mail cannot restyle the app', await h.page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.querySelector('.layout')).display]),
    [await h.page.evaluate(() => getComputedStyle(document.body).backgroundColor === 'rgb(255, 0, 0)' ? 'red' : getComputedStyle(document.body).backgroundColor), 'grid']);
  h.eq(':host rules are gone: the mail shows', await h.page.evaluate(() => getComputedStyle(document.querySelector('.mail-html')).display), 'block');
  const box = await h.page.evaluate(() => document.querySelector('.mail-obal').getBoundingClientRect().toJSON());
  const overlay = await inMail(h, (r) => [...r.querySelectorAll('div')].find((d) => d.textContent === 'prekrytie').getBoundingClientRect().toJSON());
  h.check('a fixed element of the mail stays inside the mail\'s box', overlay.left >= box.left - 1 && overlay.top >= box.top - 1 && overlay.right <= box.right + 1,
    JSON.stringify({ box, overlay }));
  await h.page.emulateMedia({ colorScheme: 'dark' });
  h.check('the mail\'s dark rules never apply', (await inMail(h, (r) => getComputedStyle(r.querySelector('p.tmave')).color)) !== 'rgb(255, 0, 0)');
  h.eq('the mail stays on a white page in the dark theme', await h.page.evaluate(() => getComputedStyle(document.querySelector('.mail-html')).backgroundColor), 'rgb(255, 255, 255)');
  await h.page.emulateMedia({ colorScheme: 'light' });
  for (const [w, ht] of [[1280, 820], [900, 700], [700, 800]]) await h.shot('blocked-images', w, ht);

  // ---------------------------------------------------------------- allowed
  await h.page.evaluate(() => (window.__pelinar.stage.obrazky = true));
  await h.page.waitForTimeout(800);
  const hosts = [...new Set(h.outside.map((u) => new URL(u).pathname))].sort();
  h.eq('allowed: the remote images load (never an import or a remote font)', hosts,
    ['/background.png', '/image-set.png', '/input.png', '/picture.webp', '/poster.png', '/protocol-relative.png', '/remote.png', '/srcset.png', '/style-attr.png', '/style-element.png']);
  h.eq('allowed: nothing is counted', await blocked(h), 0);
  h.check('allowed: the protocol-relative image went over https', h.outside.includes('https://img.example/protocol-relative.png'), h.outside.join(' '));

  // ---------------------------------------------------------------- nothing runs
  const active =
    '<img src="cid:x" onerror="alert(1)"><script>alert(2)</script><svg onload="alert(3)"><image href="x" onerror="prompt(4)"></image></svg>' +
    '<a id="js" href="javascript:print()">klik</a><iframe src="https://frame.example/"></iframe><object data="https://obj.example/x"></object>' +
    '<form action="https://form.example/ukradni"><input name="heslo" value="x"><button id="odoslat">Odoslať</button></form>';
  h.outside.length = 0;
  await h.page.evaluate((html) => window.__pelinar.showMail(html, true), active);
  await h.page.waitForTimeout(500);
  await inMail(h, (r) => r.getElementById('js')?.click());
  await inMail(h, (r) => r.getElementById('odoslat').click());
  await h.page.waitForTimeout(300);
  h.eq('nothing ran (alert, prompt, confirm, print trapped)', await h.page.evaluate(() => window.__ran), []);
  // The inert parse of the mail still meets the handlers; the policy refuses them, and says so.
  h.check('the policy refused the inline handlers and reported it',
    (await h.page.evaluate(() => window.__violations)).filter((d) => d === 'script-src-attr').length >= 3,
    JSON.stringify(await h.page.evaluate(() => window.__violations)));
  h.eq('no frame, object or form request', h.outside, []);
  h.eq('a form submit is refused', await toast(h), 'Formulár v e-maile sa z bezpečnostných dôvodov neodosiela.');
  h.eq('the page stayed where it was', new URL(h.page.url()).origin, h.origin);

  // ---------------------------------------------------------------- links
  const links =
    '<p><a id="klam" href="https://zly.example/prihlasenie">www.mojabanka.sk</a></p>' +
    '<p><a id="subor" href="file:///etc/passwd">súbor</a> <a id="data" href="data:text/html,x">dáta</a> <a id="rel" href="/relativny">relatívny</a></p>' +
    '<p><a id="sledovany" href="https://click.mailing.example/?url=https%3A%2F%2Fobchod.example%2Fzlava">Zľava</a></p>';
  await h.page.evaluate((html) => window.__pelinar.showMail(html, false), links);
  await h.page.waitForTimeout(300);
  await h.page.locator('#klam').hover();
  await h.page.waitForTimeout(200);
  h.eq('hover: the status line warns', (await h.page.locator('.stage .stav-odkazu').textContent()).includes('⚠ Text ukazuje www.mojabanka.sk, ale odkaz vedie na zly.example'), true);
  for (const [w, ht] of [[1280, 820], [900, 700], [700, 800]]) await h.shot('link-warning', w, ht);
  await h.page.locator('#klam').click();
  await h.page.waitForSelector('.confirm');
  h.eq('a mismatched text asks first', await h.page.locator('#potvrdenie-nadpis').textContent(), 'Odkaz vedie inam, než ukazuje');
  await h.page.getByRole('button', { name: 'Otvoriť skutočnú adresu' }).click();
  await h.page.waitForTimeout(200);
  h.eq('confirmed: the link\'s own address goes to the opener', h.opened.map((o) => o.args.url), ['https://zly.example/prihlasenie']);
  for (const [id, text] of [['subor', 'Odkaz typu „file“ sa z bezpečnostných dôvodov neotvára.'], ['data', 'Odkaz typu „data“ sa z bezpečnostných dôvodov neotvára.'], ['rel', 'Odkaz nemá platnú adresu, neotvára sa.']]) {
    await h.page.locator(`#${id}`).click();
    await h.page.waitForTimeout(150);
    h.eq(`${id}: never opens, says why`, [h.opened.length, await toast(h)], [1, text]);
  }
  await h.page.locator('#sledovany').click();
  await h.page.waitForTimeout(200);
  h.eq('a tracking link opens its own address, not the unwrapped one', h.opened.at(-1)?.args.url, 'https://click.mailing.example/?url=https%3A%2F%2Fobchod.example%2Fzlava');

  // Long press: the sheet opens, and the click that follows the lifted finger is swallowed.
  const opened = h.opened.length;
  await h.page.setViewportSize({ width: 700, height: 800 });
  await inMail(h, (r) => {
    const a = r.getElementById('klam');
    const rect = a.getBoundingClientRect();
    const touch = new Touch({ identifier: 1, target: a, clientX: rect.left + 5, clientY: rect.top + 5 });
    a.dispatchEvent(new TouchEvent('touchstart', { touches: [touch], targetTouches: [touch], changedTouches: [touch], bubbles: true, composed: true, cancelable: true }));
  });
  await h.page.waitForTimeout(650);
  await inMail(h, (r) => {
    const a = r.getElementById('klam');
    a.dispatchEvent(new TouchEvent('touchend', { touches: [], changedTouches: [], bubbles: true, composed: true, cancelable: true }));
    a.click();
  });
  await h.page.waitForTimeout(200);
  h.eq('long press: the sheet opens', await h.page.locator('.harok .dialog-title').textContent(), 'Odkaz');
  h.eq('long press: the click after it is swallowed', [h.opened.length, await h.page.locator('.confirm').count()], [opened, 0]);
  await h.shot('link-sheet', 700, 800);
  await h.page.keyboard.press('Escape');
  h.eq('Escape closes the sheet', await h.page.locator('.harok').count(), 0);

  // ---------------------------------------------------------------- an attachment that hides .exe
  const name = 'faktura\u202Efdp.exe';
  const done = h.page.evaluate((n) => window.__pelinar.openAttachment(`/home/test/Stiahnuté/${n}`, n), name);
  await h.page.waitForSelector('.confirm');
  h.eq('the attachment asks', await h.page.locator('#potvrdenie-nadpis').textContent(), 'Príloha môže byť nebezpečná');
  h.check('the question shows the real ending ".exe", not a reversed one', (await h.page.locator('.confirm-text').textContent()).startsWith('Súbor „fakturafdp.exe“ je program'),
    await h.page.locator('.confirm-text').textContent());
  await h.shot('attachment-question', 1280, 820);
  await h.page.getByRole('button', { name: 'Len ukázať v priečinku' }).click();
  await done;
  h.eq('refusing reveals the file and opens nothing', h.opened.slice(-1).map((o) => [o.cmd, o.args.paths]),
    [['plugin:opener|reveal_item_in_dir', [`/home/test/Stiahnuté/${name}`]]]);

  const errors = h.problems.filter((p) => !p.includes('Content Security Policy'));
  h.check('no script errors (but the refused handlers)', errors.length === 0, errors.join(' | '));
});
