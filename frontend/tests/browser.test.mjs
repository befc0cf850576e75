// The built page in headless Chromium, against the real back end: every command the page sends
// through its binding goes over a test bridge (tests only, no network) to pelinar_invoke, which
// runs it through the same dispatcher as the window and answers in the shell's wire format.
// The page is served from loopback with the same content-security policy as the shell's.
// Prints "ok NAME" / "FAIL NAME: why" and closes with "browser: N passed, M failed".
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { build } from 'vite';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: http: cid:; " +
  "font-src 'self' data:; media-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'; " +
  "connect-src 'self' ipc: http://ipc.localhost https://pelinar.sk";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

let passed = 0;
let failed = 0;
function check(name, ok, why = '') {
  if (ok) passed++;
  else failed++;
  console.log(ok ? `ok ${name}` : `FAIL ${name}: ${why}`);
}

function findInvoke() {
  if (process.env.PELINAR_INVOKE) return process.env.PELINAR_INVOKE;
  const buildRoot = resolve(root, '..', 'build');
  const found = [];
  const look = (dir, depth) => {
    if (depth > 2 || !existsSync(dir)) return;
    const p = join(dir, 'tests', 'tools', 'pelinar_invoke');
    if (existsSync(p)) found.push(p);
    for (const e of readdirSync(dir, { withFileTypes: true })) if (e.isDirectory()) look(join(dir, e.name), depth + 1);
  };
  look(buildRoot, 0);
  found.sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  return found[0];
}

// The back end: one pelinar_invoke reading "COMMAND ARGS_JSON" lines, answering one JSON line each.
function startBackend(exe, dataHome) {
  const child = spawn(exe, [], { env: { ...process.env, XDG_DATA_HOME: dataHome }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.shift()?.(l));
  let chain = Promise.resolve();
  const call = (cmd, args) => {
    const p = chain.then(
      () =>
        new Promise((res) => {
          waiting.push(res);
          child.stdin.write(`${cmd} ${JSON.stringify(args ?? {})}\n`);
        }),
    );
    chain = p.catch(() => undefined);
    return p;
  };
  return { call, stop: () => child.kill() };
}

const work = mkdtempSync(join(tmpdir(), 'pelinar-browser-'));
const dist = join(work, 'dist');
let server;
let browser;
let backend;
try {
  await build({ root, logLevel: 'silent', build: { outDir: dist, emptyOutDir: true } });
  server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const file = join(dist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type };
    if (type === 'text/html') headers['Content-Security-Policy'] = CSP;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;

  const exe = findInvoke();
  check('pelinar_invoke is built', !!exe, 'build the project first (or set PELINAR_INVOKE)');
  if (!exe) throw new Error('no back end');
  backend = startBackend(exe, join(work, 'data'));

  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const sent = [];
  const outside = [];
  const problems = [];
  const missing = [];
  page.on('response', (r) => r.status() === 404 && missing.push(new URL(r.url()).pathname));
  page.on('console', (m) => m.type() === 'error' && !m.text().startsWith('Failed to load resource') && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('request', (r) => !r.url().startsWith(origin) && outside.push(r.url()));
  // The bridge: the page's script message handler "pelinar", answered by the real back end.
  await page.exposeBinding('__pelinarBridge', async (_src, text) => {
    sent.push(text);
    const { cmd, args } = JSON.parse(text);
    if (cmd.startsWith('plugin:')) return JSON.stringify({ err: `plugin ${cmd.slice(7).split('|')[0]} not found` });
    return backend.call(cmd, args);
  });
  await page.addInitScript(() => {
    window.webkit = { messageHandlers: { pelinar: { postMessage: (text) => window.__pelinarBridge(text) } } };
  });

  const response = await page.goto(`${origin}/index.html`);
  check('index.html carries the policy', response.headers()['content-security-policy'] === CSP, response.headers()['content-security-policy']);
  await page.waitForSelector('.verzia', { timeout: 10000 }).catch(() => undefined);
  check('the page shows the version from the back end', (await page.textContent('.verzia').catch(() => null)) === 'verzia 0.20.7',
    await page.textContent('body'));
  check('the page sent app_version with an empty argument object', sent[0] === '{"cmd":"app_version","args":{}}', JSON.stringify(sent));
  check('the title', (await page.title()) === 'Pelinar', await page.title());
  check('the drag strip is there', (await page.locator('[data-pelinar-drag-region]').count()) === 1);

  check('no script errors', problems.length === 0, problems.join(' | '));
  check('no missing files (but the page icon)', missing.every((p) => p === '/favicon.ico'), missing.join(' '));
  const violation = await page.evaluate(
    () =>
      new Promise((resolveViolation) => {
        document.addEventListener('securitypolicyviolation', (e) => resolveViolation(e.effectiveDirective), { once: true });
        const s = document.createElement('script');
        s.textContent = 'window.__inline = 1';
        document.body.appendChild(s);
        setTimeout(() => resolveViolation(window.__inline ? 'ran' : 'none'), 1500);
      }),
  );
  check('an inline script is blocked', violation === 'script-src-elem', violation);
  check('no request left the app origin', outside.length === 0, outside.join(' '));
  await page.screenshot({ path: join(process.env.PELINAR_ARTIFACTS ?? work, 'frontend-chromium.png') });
} catch (e) {
  check('browser run', false, e?.stack ?? e);
} finally {
  await browser?.close();
  backend?.stop();
  server?.close();
  if (!process.env.PELINAR_ARTIFACTS) rmSync(work, { recursive: true, force: true });
}
console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
