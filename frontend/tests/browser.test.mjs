// The built page in headless Chromium against the real back end (through the harness's
// loopback bridge to pelinar_invoke), under the shell's own content-security policy: the page,
// its policy, its first call, and pictures at the three widths the window is drawn at.
import { run } from './harness/harness.mjs';

const POLICY_START =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: http: cid:; " +
  "font-src 'self' data:; media-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'; " +
  "connect-src 'self' ipc:";

await run('page', async (fresh) => {
  const h = await fresh();
  const missing = [];
  h.page.on('response', (r) => r.status() === 404 && missing.push(new URL(r.url()).pathname));
  await h.open();
  const policy = h.response.headers()['content-security-policy'];
  h.check('index.html carries the shell\'s policy', policy === h.csp && policy.startsWith(POLICY_START), policy);
  h.eq('the title', await h.page.title(), 'Pelinar');
  h.eq('the drag strip', await h.page.locator('.drag-strip').getAttribute('title'), 'Ťahaj za tento pruh');
  h.eq('the first call: app_version with an empty argument object', h.calls[0]?.raw, '{"cmd":"app_version","args":{}}');
  await h.waitFor(() => h.sent('accounts_missing_password').length > 0);
  h.eq('the real back end answered the start-up', h.sent('list_accounts').length, 1);
  const root = await h.page.evaluate(() => ({
    skin: document.documentElement.dataset.skin,
    density: document.documentElement.dataset.density,
    theme: document.documentElement.getAttribute('data-theme'),
    noAmbient: document.documentElement.classList.contains('no-ambient'),
  }));
  h.eq('the saved appearance is applied (a fresh profile: fresh, comfortable, system)', root,
    { skin: 'fresh', density: 'comfortable', theme: null, noAmbient: true });

  h.check('no script errors', h.problems.length === 0, h.problems.join(' | '));
  h.check('no missing files (but the page icon)', missing.every((p) => p === '/favicon.ico'), missing.join(' '));
  const violation = await h.page.evaluate(
    () =>
      new Promise((resolveViolation) => {
        document.addEventListener('securitypolicyviolation', (e) => resolveViolation(e.effectiveDirective), { once: true });
        const s = document.createElement('script');
        s.textContent = 'window.__inline = 1';
        document.body.appendChild(s);
        setTimeout(() => resolveViolation(window.__inline ? 'ran' : 'none'), 1500);
      }),
  );
  h.eq('an inline script is blocked', violation, 'script-src-elem');
  for (const [w, ht] of [[1280, 820], [900, 700], [700, 800]]) await h.shot('start', w, ht);
  h.check('no request left the app origin', h.outside.length === 0, h.outside.join(' '));
});
