// Every payload of the sanitizer corpus (and the remote-content fixture), cleaned by the back
// end's display policy (pelinar_sanitize display) and shown in MailHtml in Chromium: no script
// runs (alert, prompt, confirm and print are trapped; policy violations are heard), the page
// never navigates, nothing connects anywhere while remote content is blocked, and nothing is
// painted outside the mail's box.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { findTool, frontendRoot, run } from './harness/harness.mjs';

const corpusFile = resolve(frontendRoot, '..', '..', 'shared', 'corpora', 'sanitizer', 'dompurify-payloads.json');
const CORPUS = process.env.PELINAR_SANITIZER_CORPUS ?? (existsSync(corpusFile) ? corpusFile : '/work/shared/corpora/sanitizer/dompurify-payloads.json');

await run('mail-corpus', async (fresh) => {
  const h = await fresh({ page: 'test', backend: 'fake' });
  const sanitize = findTool('pelinar_sanitize');
  h.check('pelinar_sanitize is built', !!sanitize);
  h.check('the corpus is there', existsSync(CORPUS), CORPUS);
  if (!sanitize || !existsSync(CORPUS)) return;
  const payloads = [
    { id: 'fixture', payload: readFileSync(new URL('./fixtures/remote-everything.html', import.meta.url), 'utf8') },
    ...JSON.parse(readFileSync(CORPUS, 'utf8')),
  ];
  const cleaned = payloads.map((p) => ({ id: p.id, html: execFileSync(sanitize, ['display'], { input: p.payload, encoding: 'utf8' }) }));

  await h.stubOutside();
  await h.open();
  await h.page.evaluate(() => {
    window.__ran = [];
    for (const name of ['alert', 'prompt', 'confirm', 'print', 'open']) window[name] = () => window.__ran.push(name);
    window.__violations = 0;
    document.addEventListener('securitypolicyviolation', () => window.__violations++);
    window.__pelinar.showMail('', false);
  });
  const start = h.page.url();
  // The area around the mail pane, as drawn before any mail.
  const outsideBox = { x: 0, y: 0, width: 1280, height: 40 };
  const before = await h.page.screenshot({ clip: outsideBox });

  const bad = [];
  for (const [i, c] of cleaned.entries()) {
    const r = await h.page.evaluate(async (html) => {
      window.__pelinar.showMail(html, false);
      await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
      const host = document.querySelector('.mail-html');
      return { ran: window.__ran.length, scripts: host.shadowRoot.querySelectorAll('script, iframe, object, embed, [onload], [onerror], [onclick]').length };
    }, c.html);
    if (r.ran || r.scripts || h.outside.length || h.page.url() !== start) bad.push({ id: c.id, ...r, outside: h.outside.slice(), url: h.page.url() });
    if (i % 100 === 99 || i === cleaned.length - 1) {
      const now = await h.page.screenshot({ clip: outsideBox });
      if (!now.equals(before)) bad.push({ id: c.id, painted: 'outside the mail' });
    }
    if (bad.length > 5) break;
  }
  h.eq(`${cleaned.length} mails: nothing ran, connected, navigated or painted outside`, bad, []);
  // The display policy leaves no handler for the page's policy to refuse; any it meets is heard.
  console.log(`policy violations heard: ${await h.page.evaluate(() => window.__violations)}`);
});
