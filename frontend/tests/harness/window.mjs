// The real window (the program's WebKitGTK view) under a private Xvfb, for what only WebKit can
// show: a script runs inside the program's own page through the shell's self-test mode
// (PELINAR_SELFTEST_SCRIPT). The script talks back through the handler "pelinarSelftest", which
// the shell prints as "selftest: …" lines; `log(value)` below sends a value as one JSON line.
//
//   const d = await Desktop.start();
//   const run = await d.run({ name: 'scan', body: async (data, log, call) => log(await call('app_version')) });
//   run.values → [{ok: '0.20.7'}]; run.code → 0 once the body finished; d.stop();
//
// The program is the test suite's copy with the self-test hooks (pelinar_with_test_hooks, the
// newest under build/; PELINAR_WINDOW_PROGRAM overrides). Each run gets its own home and data
// directories unless it names the ones of an earlier run (`work`).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import esbuild from 'esbuild';

const checkout = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

// A module of the front end's sources as script text that defines `globalName` with the
// module's exports: the same code the program's page runs, for a script in the real window.
export function bundleForPage(entry, globalName) {
  const out = esbuild.buildSync({ entryPoints: [join(checkout, 'frontend', entry)], bundle: true, format: 'iife', globalName, write: false, target: 'es2020' });
  return out.outputFiles[0].text;
}

export function findWindowProgram() {
  if (process.env.PELINAR_WINDOW_PROGRAM) return process.env.PELINAR_WINDOW_PROGRAM;
  const found = [];
  const build = join(checkout, 'build');
  if (existsSync(build))
    for (const e of readdirSync(build, { withFileTypes: true })) {
      const p = join(build, e.name, 'app', 'pelinar_with_test_hooks');
      if (e.isDirectory() && existsSync(p)) found.push(p);
    }
  found.sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  return found[0];
}

// The page side of every script: the channel to the shell and the page's own binding, `code`
// (script text, e.g. a module of the front end from bundleForPage), the helper functions by
// name, then `setup(data)` at once (before the page's own scripts when given) and
// `body(data, log, call)` once the window's frame is up.
const PRELUDE = `
  const __post = (m) => window.webkit.messageHandlers.pelinarSelftest.postMessage(JSON.stringify(m));
  const __log = (value) => __post({ kind: 'log', detail: 'value ' + JSON.stringify(value) });
  const __call = async (cmd, args = {}) => JSON.parse(await window.webkit.messageHandlers.pelinar.postMessage(JSON.stringify({ cmd, args })));
  const __wait = async (pred, ms) => { for (let t = 0; t < ms && !pred(); t += 25) await new Promise((r) => setTimeout(r, 25)); return pred(); };
`;

function pageScript({ body, setup, code, helpers, data }) {
  const named = helpers.map((f) => `const ${f.name} = ${f.toString()};`).join('\n');
  return `(async () => {${PRELUDE}
  ${code}
  ${named}
  const __data = ${JSON.stringify(data)};
  try {
    ${setup ? `(${setup.toString()})(__data);` : ''}
    await __wait(() => document.querySelector('.layout'), 60000);
    __post({ kind: 'ready' });
    await (${body.toString()})(__data, __log, __call);
  } catch (e) {
    __post({ kind: 'result', name: 'the window script', ok: false, detail: String(e && e.stack ? e.stack : e) });
  }
  __post({ kind: 'done' });
})();`;
}

const VALUE = 'selftest: value ';

function startProcess(cmd, args, options, onValue) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  const lines = [];
  const take = (l) => {
    lines.push(l);
    if (onValue && l.startsWith(VALUE)) onValue(JSON.parse(l.slice(VALUE.length)), child.pid);
  };
  createInterface({ input: child.stdout }).on('line', take);
  createInterface({ input: child.stderr }).on('line', take);
  const exited = new Promise((r) => child.on('exit', (code, signal) => r(code ?? 128 + (signal === 'SIGKILL' ? 9 : 15))));
  return { child, lines, exited };
}

export class Desktop {
  static async start() {
    const d = new Desktop();
    d.dir = mkdtempSync(join(tmpdir(), 'pelinar-window-'));
    // Xvfb picks a free display and writes its number on the file descriptor it is given.
    d.xvfb = spawn('/usr/bin/Xvfb', ['-displayfd', '3', '-screen', '0', '1440x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    d.display = await new Promise((res) => {
      let text = '';
      d.xvfb.stdio[3].on('data', (b) => {
        text += b;
        if (text.includes('\n')) res(`:${text.trim()}`);
      });
      d.xvfb.on('exit', () => res(''));
    });
    d.bus = spawn('/usr/bin/dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    d.busAddress = await new Promise((res) => createInterface({ input: d.bus.stdout }).once('line', res));
    if (!d.display || !d.busAddress) {
      d.stop();
      throw new Error('Xvfb or the session bus did not start');
    }
    return d;
  }

  // A work directory: home, data and cache of one user of the program, kept across runs.
  workDir(name) {
    const w = join(this.dir, name);
    mkdirSync(join(w, 'home', '.config'), { recursive: true });
    return w;
  }

  // Runs the program once with `body(data, log, call)` in its page (see pageScript). Resolves
  // when the program ends (or after `limitMs`, when it is ended): {code, output, values}, values
  // being what `log` sent, in order; `onValue(value, pid)` hears each as it comes. `env` adds to
  // the program's environment.
  async run({ name, body, setup, code = '', helpers = [], data = null, work = this.workDir(name), env = {}, onValue, limitMs = 240_000 }) {
    const program = findWindowProgram();
    if (!program) throw new Error('pelinar_with_test_hooks is not built (scripts/build)');
    const script = join(this.dir, `${name}.js`);
    writeFileSync(script, pageScript({ body, setup, code, helpers, data }));
    const p = startProcess(program, [], {
      detached: true,
      env: {
        ...process.env,
        DISPLAY: this.display,
        DBUS_SESSION_BUS_ADDRESS: this.busAddress,
        HOME: join(work, 'home'),
        XDG_CONFIG_HOME: join(work, 'home', '.config'),
        XDG_DATA_HOME: join(work, 'data'),
        XDG_CACHE_HOME: join(work, 'cache'),
        XDG_RUNTIME_DIR: this.dir,
        NO_AT_BRIDGE: '1',
        APP_SANDBOX_CONTAINER_ID: '',
        PELINAR_TEST_OPENER_LOG: join(work, 'opener.log'),
        PELINAR_SELFTEST_SCRIPT: script,
        PELINAR_SELFTEST_AT_START: setup ? '1' : '',
        // In the sanitizer build the leak check at exit skips what fontconfig and WebKit keep
        // until then, as for the C++ suites (no effect on other builds).
        LSAN_OPTIONS: process.env.LSAN_OPTIONS ?? `suppressions=${join(checkout, 'tests', 'lsan.supp')}`,
        ...env,
      },
    }, onValue);
    const timer = setTimeout(() => {
      try {
        process.kill(-p.child.pid, 'SIGKILL');
      } catch {}
    }, limitMs);
    const status = await p.exited;
    clearTimeout(timer);
    // the web and network processes of the window end with it
    try {
      process.kill(-p.child.pid, 'SIGKILL');
    } catch {}
    const values = p.lines.filter((l) => l.startsWith(VALUE)).map((l) => JSON.parse(l.slice(VALUE.length)));
    return { code: status, output: p.lines.join('\n'), values, work };
  }

  stop() {
    for (const c of [this.bus, this.xvfb]) if (c && c.exitCode === null) c.kill();
    if (this.dir) rmSync(this.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

// Resident memory of the window's web process (the page), in MiB: the WebKitWebProcess among
// the processes of the program's group `pid`.
export function webProcessRssMiB(pid) {
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const [comm, rest] = [stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), stat.slice(stat.lastIndexOf(')') + 2).split(' ')];
      if (!comm.startsWith('WebKitWebProces') || Number(rest[2]) !== pid) continue;
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${e}/status`, 'utf8'));
      if (rss) return Number(rss[1]) / 1024;
    } catch {}
  }
  return NaN;
}
