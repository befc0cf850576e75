// The message list with 1,000 and 5,000 rows in headless Chromium, on played answers: the first
// render of the rows, a keystroke in the search box to the next frame, select-all and the heap,
// beside a plain DOM loop that renders the same rows' markup in the same page. Figures only:
// a benchmark never fails on them.
//   node bench/list-bench.mjs            (scripts/bench frontend_list)
import { Harness } from '../tests/harness/harness.mjs';
import { installPageTiming } from './pageTiming.mjs';

const A1 = { id: 'a1', name: 'Jana Kováčová', email: 'jana@firma.sk', color: '#2d5a8e', imap_host: 'i', imap_port: 993, imap_security: 'tls', smtp_host: 's', smtp_port: 465, smtp_security: 'tls', username: 'jana', created_at: '' };
const WORDS = ['porada', 'faktúra', 'most', 'zmluva', 'obed', 'ponuka', 'výkres', 'dovolenka', 'projekt', 'termín'];
const rowsOf = (n) =>
  Array.from({ length: n }, (_, i) => ({
    account_id: 'a1', folder: 'INBOX', uid: n - i, subject: `${WORDS[i % 10]} ${WORDS[(i * 7) % 10]} č. ${n - i}`, from_name: `Odosielateľ ${i % 97}`,
    from_email: `o${i % 97}@firma.sk`, date: new Date(Date.UTC(2026, 10, 20) - i * 600_000).toISOString(), seen: i % 3 !== 0, flagged: i % 11 === 0,
    snippet: `Dobrý deň, posielam podklady k správe ${n - i}.`, size: 3000, has_attachments: i % 5 === 0, message_id: `m${i}`, thread_id: '',
  }));
const RUNS = 7;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

async function measure(n) {
  const h = await Harness.start({ name: 'bench', backend: 'fake' });
  const rows = rowsOf(n);
  h.answer('list_accounts', [A1]).answer('get_profile', { appearance: { threads: true } }).answer('accounts_missing_password', [])
    .answer('list_folders', [{ name: 'INBOX', display: 'INBOX', delimiter: '/', role: 'INBOX', unread: 0, total: n }]).answer('outbox_list', [])
    .answer('cached_all', rows).answer('sync_all_inboxes', rows);
  await h.open();
  await h.waitFor(async () => (await h.page.$$('.rows .row')).length > 0, 20_000);
  await installPageTiming(h.page);
  const cdp = await h.context.newCDPSession(h.page);
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576;
  };
  // A change of the search box and the time to the frame after it (two animation frames).
  const frameAfter = (action) =>
    h.page.evaluate(async (act) => {
      const box = document.getElementById('search');
      const t0 = performance.now();
      if (act === 'select-all') window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true }));
      else {
        box.value = act;
        box.dispatchEvent(new Event('input', { bubbles: true }));
      }
      // the page's own work: the update (a microtask) and a forced style and layout
      await new Promise((r) => setTimeout(r, 0));
      void document.body.offsetHeight;
      const work = performance.now() - t0;
      await nextFrameDone();
      return [performance.now() - t0, work];
    }, action);
  const out = { render: [], renderWork: [], plain: [], key: [], keyWork: [], selectAll: [] };
  const push = (name, [frame, work]) => {
    out[name].push(frame);
    out[`${name}Work`]?.push(work);
  };
  for (let i = 0; i < RUNS; i++) {
    await frameAfter('žiadna zhoda');
    push('render', await frameAfter(''));
    push('key', await frameAfter('f'));
    await frameAfter('');
    // the plain loop: every row's markup at once, in the same page and the same column
    out.plain.push(
      await h.page.evaluate(
        (list) =>
          timePlainLoop('rows', () => {
            let html = '';
            for (const r of list)
              html += `<div class="row-wrap"><div class="row${r.seen ? '' : ' unread'}"><button class="pick">${esc(r.from_name.slice(0, 2))}</button><div class="row-main"><div class="row-top"><span class="row-from">${esc(r.from_name)}</span><span class="row-meta"><span class="row-date">${esc(r.date.slice(5, 10))}</span></span></div><div class="row-subject">${esc(r.subject)}</div><div class="row-snippet">${esc(r.snippet)}</div></div></div></div>`;
            return html;
          }),
        rows,
      ),
    );
  }
  // keys reach the window only from outside the search box
  await h.page.mouse.click(900, 500);
  const heapBefore = await heap();
  for (let i = 0; i < RUNS; i++) {
    push('selectAll', await frameAfter('select-all'));
    await frameAfter('select-all');
  }
  await frameAfter('select-all');
  const heapSelected = await heap();
  await h.stop();
  return { n, ...Object.fromEntries(Object.entries(out).map(([k, v]) => [k, median(v)])), heapBefore, heapSelected };
}

const GOALS = { 1000: 16, 5000: 50 };
for (const n of [1000, 5000]) {
  const r = await measure(n);
  console.log(`list ${n} rows (median of ${RUNS}):`);
  console.log(`  first render   ${ms(r.render).padStart(10)}   plain DOM loop ${ms(r.plain)}   ratio ${(r.render / r.plain).toFixed(2)} (goal ≤ 2); page work ${ms(r.renderWork)}`);
  console.log(`  keystroke      ${ms(r.key).padStart(10)}   to the end of the next frame (goal ≤ ${GOALS[n]} ms); page work ${ms(r.keyWork)}`);
  console.log(`  select-all     ${ms(r.selectAll).padStart(10)}`);
  console.log(`  heap           ${r.heapBefore.toFixed(1)} MB, all selected ${r.heapSelected.toFixed(1)} MB`);
}
process.exit(0);
