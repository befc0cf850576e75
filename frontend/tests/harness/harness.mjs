// The Chromium harness of the front end's browser tests.
//
// The built page (dist/) is served from loopback with the shell's own content-security policy
// (printed by the pelinar_csp tool from the same generated context the window uses). The page's
// script message handler "pelinar" is replaced by a loopback bridge:
//   - the program's own commands go to the real back end, pelinar_invoke, on a private data
//     directory and a private keyring — unless the test answers the command itself (answer,
//     fail, hold), which is how commands that do not exist yet are played;
//   - the shell's plug-in calls are answered as the shell answers them: event subscriptions with
//     ids, the badge, notifications (recorded), the opener (recorded, never launched);
//   - reload_fresh reloads the page as the shell does (same path, query "v").
// Every call is recorded with its raw JSON; every request that leaves the app origin is
// recorded; events are pushed as the shell pushes them (payload as JSON text). Screenshots go
// to $PELINAR_ARTIFACTS (kept) or the run's temp dir.
//
//   const h = await Harness.start({ name: 'frame' });
//   h.answer('app_version', '0.20.8'); await h.open();
//   ...; h.check('name', ok, why); await h.shot('inbox', 1280, 820);
//   await h.finish();   // prints "browser: N passed, M failed" and exits
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { build } from 'vite';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const frontendRoot = resolve(here, '..', '..');
const checkout = resolve(frontendRoot, '..');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };
export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The newest build of a test tool under build/ (PELINAR_<NAME> overrides).
export function findTool(name) {
  const env = process.env[`PELINAR_${name.replace(/^pelinar_/, '').toUpperCase()}`];
  if (env) return env;
  const found = [];
  const look = (dir, depth) => {
    if (depth > 2 || !existsSync(dir)) return;
    for (const p of [join(dir, 'tests', 'tools', name), join(dir, 'tests', 'tools', name, name)])
      if (existsSync(p) && statSync(p).isFile()) found.push(p);
    for (const e of readdirSync(dir, { withFileTypes: true })) if (e.isDirectory()) look(join(dir, e.name), depth + 1);
  };
  look(join(checkout, 'build'), 0);
  found.sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  return found[0];
}

export function shellCsp() {
  const tool = findTool('pelinar_csp');
  if (!tool) throw new Error('pelinar_csp is not built (build the project first)');
  return execFileSync(tool, { encoding: 'utf8' }).trim();
}

// One pelinar_invoke serving "ID COMMAND ARGS_JSON" lines side by side (answers carry the ID,
// the window events it emits come as lines of their own), on a
// private data directory and a private session bus with its own unlocked keyring.
async function startBackend(exe, work, onEvent) {
  const keyringDir = join(work, 'keyring');
  const keyring = spawn(join(checkout, 'tests/integration/private_keyring.sh'), [keyringDir], { stdio: ['pipe', 'ignore', 'inherit'] });
  const envFile = join(keyringDir, 'env');
  for (let i = 0; i < 200 && !existsSync(envFile); i++) await new Promise((r) => setTimeout(r, 50));
  const bus = existsSync(envFile) ? readFileSync(envFile, 'utf8').trim().replace(/^DBUS_SESSION_BUS_ADDRESS=/, '') : '';
  // A home of its own: saved attachments land in its Downloads, never in the user's.
  const home = join(work, 'home');
  mkdirSync(home, { recursive: true });
  // Calls run side by side as in the shell; the events the back end emits come between answers.
  const child = spawn(exe, ['--serve'], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(work, 'data'), DBUS_SESSION_BUS_ADDRESS: bus },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout });
  const waiting = new Map();
  let nextId = 1;
  // A back end that ended (a crash, a sanitizer's report) answers every open and later call with
  // an error that says so, instead of leaving the page waiting for answers that never come.
  let ended = null;
  child.on('close', (code, signal) => {
    ended = JSON.stringify({ err: `pelinar_invoke ended (${signal ? `signal ${signal}` : `exit status ${code}`})` });
    for (const done of waiting.values()) done(ended);
    waiting.clear();
  });
  lines.on('line', (l) => {
    let msg;
    try {
      msg = JSON.parse(l);
    } catch {
      return;
    }
    if ('event' in msg) return void onEvent?.(msg.event, msg.payload);
    const done = waiting.get(msg.id);
    waiting.delete(msg.id);
    delete msg.id;
    done?.(JSON.stringify(msg));
  });
  // answers with the line {"ok":…} or {"err":…}
  const call = (cmd, argsText) =>
    new Promise((res) => {
      if (ended) return res(ended);
      const id = String(nextId++);
      waiting.set(id, res);
      child.stdin.write(`${id} ${cmd} ${argsText}\n`);
    });
  return {
    call,
    stop: () => {
      child.kill();
      keyring.stdin.end();
    },
  };
}

// The program's page (index.html), or the tests' page, which adds a handle for the tests
// (tests/harness/page). Each is built once per process.
export const TEST_PAGE = '/tests/harness/page/index.html';
// The builds outlive any one harness (a process may start and stop several in turn); they are
// removed when the process ends.
const distReady = {};
let distRoot;
async function builtDist(which) {
  if (which === 'app' && process.env.PELINAR_DIST) return process.env.PELINAR_DIST;
  if (!distRoot) {
    distRoot = mkdtempSync(join(tmpdir(), 'pelinar-dist-'));
    process.on('exit', () => rmSync(distRoot, { recursive: true, force: true }));
  }
  distReady[which] ??= (async () => {
    const dist = join(distRoot, `dist-${which}`);
    const input = which === 'app' ? join(frontendRoot, 'index.html') : join(frontendRoot, TEST_PAGE);
    await build({ root: frontendRoot, logLevel: 'silent', build: { outDir: dist, emptyOutDir: true, minify: !process.env.PELINAR_STACKS, rollupOptions: { input } } });
    return dist;
  })();
  return distReady[which];
}

function serve(dist, csp) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = join(dist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type };
    if (type === 'text/html') headers['Content-Security-Policy'] = csp;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}

export class Harness {
  passed = 0;
  failed = 0;
  // every call the page made: {cmd, args, raw, argsText, at}
  calls = [];
  // every request that left the app origin
  outside = [];
  // page errors and console errors
  problems = [];
  notifications = [];
  opened = [];
  badge = [];
  notificationPermission = 'granted';
  #answers = new Map();
  #holds = new Map();
  #listeners = new Map();
  #nextListener = 1;

  static async start({ name, backend = 'real', page = 'app', viewport = { width: 1280, height: 820 }, clock = false } = {}) {
    const h = new Harness();
    h.name = name;
    h.work = mkdtempSync(join(tmpdir(), `pelinar-${name}-`));
    h.artefacts = process.env.PELINAR_ARTIFACTS ?? join(h.work, 'shots');
    mkdirSync(h.artefacts, { recursive: true });
    h.csp = shellCsp();
    h.dist = await builtDist(page);
    h.startPath = page === 'app' ? '/index.html' : TEST_PAGE;
    h.server = await serve(h.dist, h.csp);
    h.origin = `http://127.0.0.1:${h.server.address().port}`;
    if (backend === 'real') {
      const exe = findTool('pelinar_invoke');
      if (!exe) throw new Error('pelinar_invoke is not built (build the project first)');
      h.backend = await startBackend(exe, h.work, (event, payload) => void h.push(event, payload));
    }
    h.browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
    h.context = await h.browser.newContext({ viewport });
    h.page = await h.context.newPage();
    // A controlled clock: timers run only when the test moves time on (page.clock.runFor).
    if (clock) await h.page.clock.install({ time: clock === true ? new Date() : clock });
    await h.#wire();
    return h;
  }

  // ------------------------------------------------------------ answers the test plays
  // value: the answer, or a function of the arguments that gives it
  answer(cmd, value) {
    this.#answers.set(cmd, { value });
    return this;
  }
  fail(cmd, text) {
    this.#answers.set(cmd, { error: text });
    return this;
  }
  forget(cmd) {
    this.#answers.delete(cmd);
    return this;
  }
  hold(cmd) {
    const waiting = [];
    this.#holds.set(cmd, waiting);
    return {
      release: (value = null) => {
        this.#holds.delete(cmd);
        for (const w of waiting.splice(0)) w(JSON.stringify({ ok: value }));
      },
    };
  }

  sent(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
  commands() {
    return this.calls.map((c) => c.cmd);
  }
  listens(event) {
    return [...this.#listeners.values()].includes(event);
  }

  // Requests that leave the app origin are answered here, never by the network (still
  // recorded): images get a 1 × 1 picture, everything else an empty answer.
  async stubOutside() {
    const pixel = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mP8/x8AAwMCAO+ip1sAAAAASUVORK5CYII=', 'base64');
    await this.context.route(
      (url) => !url.href.startsWith(this.origin) && !url.href.startsWith('data:'),
      (route) => route.fulfill(route.request().resourceType() === 'image' ? { status: 200, contentType: 'image/png', body: pixel } : { status: 204 }),
    );
  }

  async #wire() {
    const { page, origin } = this;
    page.on('console', (m) => m.type() === 'error' && !m.text().startsWith('Failed to load resource') && this.problems.push(m.text()));
    page.on('pageerror', (e) => this.problems.push(process.env.PELINAR_STACKS ? e.stack : String(e)));
    // Only network schemes leave the computer (cid: and data: never do).
    page.on('request', (r) => /^(https?|wss?|ftp):/i.test(r.url()) && !r.url().startsWith(origin) && this.outside.push(r.url()));
    await page.exposeBinding('__pelinarBridge', async (_src, raw) => this.#receive(raw));
    await page.addInitScript(() => {
      window.webkit = { messageHandlers: { pelinar: { postMessage: (text) => window.__pelinarBridge(text) } } };
    });
  }

  async #receive(raw) {
    const { cmd, args } = JSON.parse(raw);
    const prefix = `{"cmd":${JSON.stringify(cmd)},"args":`;
    const argsText = raw.startsWith(prefix) ? raw.slice(prefix.length, -1) : '{}';
    this.calls.push({ cmd, args, raw, argsText, at: Date.now() });
    const waiting = this.#holds.get(cmd);
    if (waiting) return new Promise((r) => waiting.push(r));
    const played = this.#answers.get(cmd);
    if (played) {
      if ('error' in played) return JSON.stringify({ err: played.error });
      // an answer may be a function of the arguments
      const value = typeof played.value === 'function' ? await played.value(args) : played.value;
      return JSON.stringify({ ok: value ?? null });
    }
    if (cmd.startsWith('plugin:')) return JSON.stringify(this.#plugin(cmd, args));
    if (cmd === 'reload_fresh') {
      // As the shell: the calling window reloads 50 ms later, same path, query "v".
      void this.page.evaluate(() => setTimeout(() => location.replace(`${location.pathname}?v=${Date.now()}`), 50)).catch(() => undefined);
      return '{"ok":null}';
    }
    if (this.backend) return this.backend.call(cmd, argsText);
    return JSON.stringify({ err: `Command ${cmd} not found` });
  }

  #plugin(cmd, args) {
    switch (cmd) {
      case 'plugin:event|listen': {
        const id = this.#nextListener++;
        this.#listeners.set(id, String(args.event));
        return { ok: id };
      }
      case 'plugin:event|unlisten':
        this.#listeners.delete(Number(args.eventId));
        return { ok: null };
      case 'plugin:window|set_badge_count':
        this.badge.push(args.value ?? null);
        return { ok: null };
      case 'plugin:notification|is_permission_granted':
        return { ok: this.notificationPermission === 'granted' };
      case 'plugin:notification|request_permission':
        return { ok: this.notificationPermission };
      case 'plugin:notification|notify':
        this.notifications.push(args.options ?? args);
        return { ok: null };
      case 'plugin:opener|open_url':
      case 'plugin:opener|open_path':
      case 'plugin:opener|reveal_item_in_dir':
        this.opened.push({ cmd, args });
        return { ok: null };
      default:
        return { err: `plugin ${cmd.slice(7).split('|')[0]} not found` };
    }
  }

  // ------------------------------------------------------------ page
  async open(path = this.startPath) {
    this.response = await this.page.goto(`${this.origin}${path}`);
    await this.page.waitForSelector('.layout', { timeout: 10_000 });
  }

  // An event as the shell delivers it: only to a subscribed page, payload as JSON text.
  async push(event, payload) {
    if (!this.listens(event)) return false;
    await this.page.evaluate(
      ([e, p]) => window.dispatchEvent(new CustomEvent('pelinar:event', { detail: { event: e, payload: p } })),
      [event, JSON.stringify(payload)],
    );
    return true;
  }

  async shot(name, width, height) {
    await this.page.setViewportSize({ width, height });
    await this.page.waitForTimeout(150);
    const path = join(this.artefacts, `${this.name}-${name}-${width}x${height}.png`);
    await this.page.screenshot({ path });
    return path;
  }

  // Polls every 25 ms until pred() holds, at most ms / 25 times (on a busy machine the polls, and
  // the wait with them, take longer). A poll may itself wait — a locator read waits up to 30 s
  // for a missing element — so the wall clock also ends the wait, a minute after `ms`: counted
  // in polls alone, such a wait ran for hours.
  async waitFor(pred, ms = 5000) {
    const deadline = Date.now() + ms + 60_000;
    for (let t = 0; t < ms && Date.now() < deadline; t += 25) {
      if (await pred()) return true;
      await new Promise((r) => setTimeout(r, 25));
    }
    return !!(await pred());
  }

  // ------------------------------------------------------------ results
  check(name, ok, why = '') {
    if (ok) this.passed++;
    else this.failed++;
    console.log(ok ? `ok ${name}` : `FAIL ${name}: ${typeof why === 'string' ? why : JSON.stringify(why)}`);
    return ok;
  }

  eq(name, got, want) {
    return this.check(name, JSON.stringify(got) === JSON.stringify(want), `got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  }

  async stop() {
    await this.browser?.close().catch(() => undefined);
    this.backend?.stop();
    this.server?.close();
    if (!process.env.PELINAR_KEEP) rmSync(this.work, { recursive: true, force: true });
  }
}

// Runs test(h, fresh) and prints the closing line. fresh() starts another harness (own page,
// own back end) for tests that need a clean start; all are stopped at the end.
export async function run(name, test, options = {}) {
  const all = [];
  let passed = 0;
  let failed = 0;
  const fresh = async (o = {}) => {
    const h = await Harness.start({ name, ...options, ...o });
    all.push(h);
    return h;
  };
  try {
    await test(fresh);
  } catch (e) {
    console.log(`FAIL ${name}: ${e?.stack ?? e}`);
    failed++;
  } finally {
    for (const h of all) {
      passed += h.passed;
      failed += h.failed;
      await h.stop();
    }
  }
  console.log(`browser: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
