// The hidden-text scan of the AI's mail text in headless Chromium and in the real window
// (WebKitGTK under Xvfb, when the program with its test hooks is built) on the 60 KB newsletter
// (bench/data/newsletter.html) and on a mail of about 1 MB made of it, beside the back end's
// clean_html_for_ai of newsletters of the same sizes (bench/ai_ochrana_bench, when it is built
// in build/release). Goal: the page's scan at most 100 times the back end's time. Figures only.
//   node bench/hidden-text-bench.mjs            (scripts/bench frontend_hidden_text)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Harness } from '../tests/harness/harness.mjs';
import { Desktop, bundleForPage, findWindowProgram } from '../tests/harness/window.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const newsletter = readFileSync(`${root}bench/data/newsletter.html`, 'utf8');
const body = newsletter.replace(/^[\s\S]*?<body[^>]*>/i, '').replace(/<\/body>[\s\S]*$/i, '');
const big = `<div>${body.repeat(Math.ceil((1 << 20) / body.length))}</div>`;
const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const h = await Harness.start({ name: 'hidden-text-bench', backend: 'fake', page: 'test' });
await h.stubOutside();
await h.open();
const page = {};
for (const [name, html] of [['newsletter 60 KB', newsletter], ['mail 1 MB', big]]) {
  const times = [];
  for (let i = 0; i < RUNS; i++)
    times.push(
      await h.page.evaluate((x) => {
        const t = performance.now();
        window.__pelinar.scanHiddenText(x, false);
        return performance.now() - t;
      }, html),
    );
  page[name] = median(times);
  console.log(`page scanHiddenText  ${name.padEnd(18)} ${(html.length / 1024).toFixed(0).padStart(5)} KB  median ${page[name].toFixed(1)} ms of ${RUNS}`);
}
await h.stop();

// The same scans in the real window, on the same code of the front end.
async function timeScans(data, log) {
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const out = {};
  for (const [name, html] of data.mails) {
    const times = [];
    for (let i = 0; i < data.runs; i++) {
      const t = performance.now();
      __hiddenText.scanHiddenText(html, false);
      times.push(performance.now() - t);
    }
    out[name] = median(times);
  }
  log(out);
}
const inWindow = {};
if (findWindowProgram()) {
  const desktop = await Desktop.start();
  try {
    const r = await desktop.run({ name: 'hidden-text-bench', code: bundleForPage('src/lib/ai/hiddenText.ts', '__hiddenText'), body: timeScans,
      data: { mails: [['newsletter 60 KB', newsletter], ['mail 1 MB', big]], runs: RUNS } });
    Object.assign(inWindow, r.values[0] ?? {});
    if (!r.values.length) console.log(`window: no figures (exit ${r.code})\n${r.output.split('\n').slice(-10).join('\n')}`);
  } finally {
    desktop.stop();
  }
  for (const [name, ms] of Object.entries(inWindow))
    console.log(`window scanHiddenText ${name.padEnd(18)}        median ${ms.toFixed(1)} ms of ${RUNS}`);
} else {
  console.log('window: pelinar_with_test_hooks is not built (scripts/build)');
}

const bin = `${root}build/release/bench/ai_ochrana_bench`;
if (existsSync(bin)) {
  // the figures from the JSON file: the program prints more than them on its output
  const file = join(mkdtempSync(join(tmpdir(), 'pelinar-bench-')), 'ochrana.json');
  execFileSync(bin, ['--benchmark_filter=CleanHtmlNewsletter(60k|1M)$', `--benchmark_out=${file}`, '--benchmark_out_format=json'], { stdio: 'ignore' });
  const out = JSON.parse(readFileSync(file, 'utf8'));
  for (const b of out.benchmarks) {
    const ms = b.real_time * ({ ns: 1e-6, us: 1e-3, ms: 1 }[b.time_unit] ?? 1);
    const name = b.name.endsWith('60k') ? 'newsletter 60 KB' : 'mail 1 MB';
    const ratio = (x) => (x === undefined ? '–' : `${(x / ms).toFixed(0)}×`);
    console.log(`back end clean_html_for_ai ${b.name.padEnd(28)} ${ms.toFixed(2)} ms   page/back end: Chromium ${ratio(page[name])}, window ${ratio(inWindow[name])} (goal ≤ 100×)`);
  }
} else {
  console.log('back end: build/release/bench/ai_ochrana_bench is not built (scripts/bench ai_ochrana builds it)');
}
process.exit(0);
