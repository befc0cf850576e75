// The message list with 1,000 and 5,000 rows in headless Chromium and in the real window
// (WebKitGTK under Xvfb, when the program with its test hooks is built), on the same played
// answers: the first render of the rows, a keystroke in the search box to the next frame,
// select-all and the memory, beside a plain DOM loop that renders the same rows' markup in the
// same page. Figures only: a benchmark never fails on them.
//   node bench/list-bench.mjs            (scripts/bench frontend_list)
import { Harness } from '../tests/harness/harness.mjs';
import { Desktop, findWindowProgram, webProcessRssMiB } from '../tests/harness/window.mjs';
import { frameAfter, idleFrame, median, plainLoop, rowsOf } from './list-page.mjs';
import { installPageTiming, pageTimingInPage } from './pageTiming.mjs';

const A1 = { id: 'a1', name: 'Jana Kováčová', email: 'jana@firma.sk', color: '#2d5a8e', imap_host: 'i', imap_port: 993, imap_security: 'tls', smtp_host: 's', smtp_port: 465, smtp_security: 'tls', username: 'jana', created_at: '' };
const RUNS = 7;
// The back end's answers for a start on the overview of one account's n rows.
const played = (rows) => ({
  list_accounts: [A1], get_profile: { appearance: { threads: true } }, accounts_missing_password: [],
  list_folders: [{ name: 'INBOX', display: 'INBOX', delimiter: '/', role: 'INBOX', unread: 0, total: rows.length }], outbox_list: [],
  cached_all: rows, sync_all_inboxes: rows,
});
const ms = (x) => `${x.toFixed(1)} ms`;

async function measure(n) {
  const h = await Harness.start({ name: 'bench', backend: 'fake' });
  const rows = rowsOf(n);
  for (const [cmd, value] of Object.entries(played(rows))) h.answer(cmd, value);
  await h.open();
  await h.waitFor(async () => (await h.page.$$('.rows .row')).length > 0, 20_000);
  await installPageTiming(h.page);
  const cdp = await h.context.newCDPSession(h.page);
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576;
  };
  const step = (action) => h.page.evaluate(frameAfter, action);
  const out = { idle: [], render: [], renderWork: [], plain: [], key: [], keyWork: [], selectAll: [] };
  const push = (name, [frame, work]) => {
    out[name].push(frame);
    out[`${name}Work`]?.push(work);
  };
  for (let i = 0; i < RUNS; i++) {
    out.idle.push(await h.page.evaluate(idleFrame));
    await step('žiadna zhoda');
    push('render', await step(''));
    push('key', await step('f'));
    await step('');
    out.plain.push(await h.page.evaluate(plainLoop, rows));
  }
  // keys reach the window only from outside the search box
  await h.page.mouse.click(900, 500);
  const heapBefore = await heap();
  for (let i = 0; i < RUNS; i++) {
    push('selectAll', await step('select-all'));
    await step('select-all');
  }
  await step('select-all');
  const heapSelected = await heap();
  await h.stop();
  return { n, ...Object.fromEntries(Object.entries(out).map(([k, v]) => [k, median(v)])), heapBefore, heapSelected };
}

// The same in the real window: the answers are played inside the page (its binding to the
// shell answers them before the shell sees them; every other call goes to the real back end).
function playAnswers(data) {
  const handlers = window.webkit.messageHandlers;
  const proto = Object.getPrototypeOf(handlers.pelinar);
  const real = proto.postMessage;
  proto.postMessage = function (text) {
    if (this === handlers.pelinar) {
      const { cmd } = JSON.parse(text);
      if (cmd in data.played) return Promise.resolve(JSON.stringify({ ok: data.played[cmd] }));
    }
    return real.call(this, text);
  };
}

async function measureInWindow(data, log) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let t = 0; t < 30000 && !document.querySelector('.rows .row'); t += 25) await sleep(25);
  pageTimingInPage();
  await sleep(1000);
  log({ memory: 'shown' });
  await sleep(500);
  const out = { idle: [], render: [], renderWork: [], plain: [], key: [], keyWork: [], selectAll: [] };
  const push = (name, [frame, work]) => {
    out[name].push(frame);
    out[`${name}Work`]?.push(work);
  };
  for (let i = 0; i < data.runs; i++) {
    out.idle.push(await idleFrame());
    await frameAfter('žiadna zhoda');
    push('render', await frameAfter(''));
    push('key', await frameAfter('f'));
    await frameAfter('');
  }
  // keys reach the window only from outside the search box
  document.activeElement?.blur();
  for (let i = 0; i < data.runs; i++) {
    push('selectAll', await frameAfter('select-all'));
    await frameAfter('select-all');
  }
  await frameAfter('select-all');
  await sleep(1000);
  log({ memory: 'selected' });
  await sleep(500);
  // the plain loop last: the memory above is the list's alone
  for (let i = 0; i < data.runs; i++) out.plain.push(await plainLoop(data.played.cached_all));
  log({ out, rows: document.querySelectorAll('.rows .row').length });
}

async function measureWindow(desktop, n) {
  const memory = {};
  const run = await desktop.run({
    name: `list-${n}`,
    setup: playAnswers,
    body: measureInWindow,
    helpers: [pageTimingInPage, idleFrame, frameAfter, plainLoop],
    data: { played: played(rowsOf(n)), runs: RUNS },
    onValue: (v, pid) => {
      if (v.memory) memory[v.memory] = webProcessRssMiB(pid);
    },
  });
  const result = run.values.find((v) => v.out);
  if (!result) throw new Error(`the window gave no figures (exit ${run.code}):\n${run.output.split('\n').slice(-20).join('\n')}`);
  return { n, ...Object.fromEntries(Object.entries(result.out).map(([k, v]) => [k, median(v)])), rssShown: memory.shown, rssSelected: memory.selected };
}

const GOALS = { 1000: 16, 5000: 50 };
let desktop = null;
if (findWindowProgram()) desktop = await Desktop.start();
else console.log('the real window: pelinar_with_test_hooks is not built (scripts/build), Chromium only');
const col = (x) => (x === undefined ? '' : ms(x)).padStart(10);
for (const n of [1000, 5000]) {
  const c = await measure(n);
  let w;
  try {
    w = desktop ? await measureWindow(desktop, n) : undefined;
  } catch (e) {
    console.log(String(e));
  }
  console.log(`list ${n} rows (median of ${RUNS})          Chromium     window`);
  const line = (label, key) => console.log(`  ${label.padEnd(36)}${col(c[key])} ${col(w?.[key])}`);
  line('a frame with no change (the floor)', 'idle');
  line('first render', 'render');
  line('  its page work', 'renderWork');
  line('plain DOM loop', 'plain');
  console.log(`  ${'ratio render / plain (goal ≤ 2)'.padEnd(36)}${(c.render / c.plain).toFixed(2).padStart(10)} ${(w ? (w.render / w.plain).toFixed(2) : '').padStart(10)}`);
  line(`keystroke to next frame (goal ≤ ${GOALS[n]} ms)`, 'key');
  line('  its page work', 'keyWork');
  line('select-all', 'selectAll');
  console.log(`  JS heap (Chromium)                 ${c.heapBefore.toFixed(1)} MB, all selected ${c.heapSelected.toFixed(1)} MB`);
  if (w) console.log(`  web process RSS (window)           ${w.rssShown.toFixed(1)} MiB shown, ${w.rssSelected.toFixed(1)} MiB after the runs, all selected`);
}
desktop?.stop();
process.exit(0);
