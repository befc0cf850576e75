// A 25 MB attachment sent from the composer in headless Chromium, on played answers: the time
// from the click on "Odoslať" to the command's text handed to the shell's message handler, and
// the JS heap the send adds (at that moment the message and its text both live), beside
// JSON.stringify of the same Outgoing, the very object the composer built, once the send is over.
// The subject is typed into the page, as a user's is, with a Slovak č: V8 then writes the whole
// JSON text, attachment included, two bytes a character (and an input's text may take its
// slower path even for Latin-1 letters), which an Outgoing written out in the script with an
// ASCII subject would hide. Figures only: a benchmark never fails on them.
//   node bench/compose-bench.mjs            (scripts/bench frontend_compose)
import { CHROMIUM_ARGS, Harness } from '../tests/harness/harness.mjs';

// exact heap figures (performance.memory) instead of the rounded ones
CHROMIUM_ARGS.push('--enable-precise-memory-info');

const A1 = { id: 'a1', name: 'Jana Kováčová', email: 'jana@firma.sk', color: '#2d5a8e', imap_host: 'i', imap_port: 993, imap_security: 'tls', smtp_host: 's', smtp_port: 465, smtp_security: 'tls', username: 'jana', created_at: '' };
const SIZE = 26_214_400;
const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mb = (x) => `${(x / 1048576).toFixed(1)} MB`;

const h = await Harness.start({ name: 'compose-bench', backend: 'fake' });
h.answer('list_accounts', [A1]).answer('get_profile', {}).answer('accounts_missing_password', []).answer('outbox_list', []).answer('mailto_cakajuce', [])
  .answer('list_folders', [{ name: 'INBOX', display: 'INBOX', delimiter: '/', role: 'INBOX', unread: 0, total: 0 }, { name: 'Sent', display: 'Sent', delimiter: '/', role: 'Sent', unread: 0, total: 0 }])
  .answer('cached_all', []).answer('sync_all_inboxes', []).answer('send_message', null);
// The moment the command's text reaches the shell's handler, and the heap then.
await h.page.addInitScript(() => {
  const stringify = JSON.stringify;
  JSON.stringify = function (...a) {
    const t = performance.now();
    const r = stringify.apply(this, a);
    if (r && r.length > 1e6 && !window.__stringified) {
      window.__stringified = { start: t, ms: performance.now() - t };
      window.__outgoing = a[0]?.args?.message;
    }
    return r;
  };
  const handler = window.webkit.messageHandlers.pelinar;
  const post = handler.postMessage;
  handler.postMessage = (text) => {
    if (text.startsWith('{"cmd":"send_message"')) window.__posted = { at: performance.now(), heap: performance.memory.usedJSHeapSize, length: text.length };
    return post(text);
  };
});
await h.open();
await h.page.waitForSelector('button.new-msg:not([disabled])');
const cdp = await h.context.newCDPSession(h.page);
const gc = () => cdp.send('HeapProfiler.collectGarbage');

const composer = { click: [], heap: [], length: 0 };
const reference = { stringify: [], heap: [] };
for (let i = 0; i < RUNS; i++) {
  await h.page.click('button.new-msg');
  await h.page.waitForSelector('.compose');
  await h.page.locator('.addr-input').first().fill('eva@obchod.sk');
  await h.page.fill('#compose-subject', 'Výkresy a zmluva č. 4');
  await h.page.evaluate((size) => {
    const bytes = new Uint8Array(size);
    for (let j = 0; j < size; j += 4096) bytes[j] = j & 255;
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'vykresy.zip', { type: 'application/zip' }));
    document.querySelector('.compose-head').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, SIZE);
  await h.page.waitForSelector('.att-pill', { timeout: 30_000 });
  await gc();
  const r = await h.page.evaluate(async () => {
    window.__posted = null;
    window.__stringified = null;
    const before = performance.memory.usedJSHeapSize;
    const t0 = performance.now();
    document.querySelector('.send-group .send').click();
    while (!window.__posted) await new Promise((r) => setTimeout(r, 1));
    return { ms: window.__posted.at - t0, heap: window.__posted.heap - before, length: window.__posted.length, own: window.__stringified.ms, before: window.__stringified.start - t0 };
  });
  composer.click.push(r.ms);
  composer.heap.push(r.heap);
  composer.length = r.length;
  console.log(`  run ${i + 1}: ${r.ms.toFixed(1)} ms, of which ${r.before.toFixed(1)} ms before the command's JSON.stringify and ${r.own.toFixed(1)} ms in it`);
  await h.page.waitForSelector('.compose', { state: 'detached', timeout: 30_000 });

  // the same Outgoing, the object the composer handed over, written alone
  await gc();
  const s = await h.page.evaluate(() => {
    const before = performance.memory.usedJSHeapSize;
    const t0 = performance.now();
    window.__text = JSON.stringify(window.__outgoing);
    const ms = performance.now() - t0;
    const heap = performance.memory.usedJSHeapSize - before;
    window.__text = null;
    window.__outgoing = null;
    return { ms, heap };
  });
  reference.stringify.push(s.ms);
  reference.heap.push(s.heap);
  await gc();
}
await h.stop();

const c = { ms: median(composer.click), heap: median(composer.heap) };
const ref = { ms: median(reference.stringify), heap: median(reference.heap) };
console.log(`composer send of a 25 MB attachment (median of ${RUNS}; command text ${mb(composer.length)}):`);
console.log(`  click to command posted ${c.ms.toFixed(1).padStart(8)} ms   JSON.stringify alone ${ref.ms.toFixed(1)} ms   ratio ${(c.ms / ref.ms).toFixed(2)} (goal ≤ 1.5)`);
console.log(`  JS heap added           ${mb(c.heap).padStart(11)}   JSON.stringify alone ${mb(ref.heap)}   ratio ${(c.heap / ref.heap).toFixed(2)} (goal ≤ 1.5)`);
process.exit(0);
