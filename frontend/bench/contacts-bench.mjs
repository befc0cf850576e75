// The contacts view with 2,000 rows in headless Chromium: a keystroke in its search box to the end
// of the next frame (the search's answer, the grouping by company and the render), beside a plain
// DOM loop that renders the same groups' markup in the same column; and the grouping alone
// (`contactGroups`) on the same rows. Figures only: a benchmark never fails on them.
//   node bench/contacts-bench.mjs            (scripts/bench frontend_contacts)
import { join } from 'node:path';
import { build as esbuild } from 'esbuild';
import { Harness, frontendRoot } from '../tests/harness/harness.mjs';
import { installPageTiming } from './pageTiming.mjs';

const ROWS = 2000;
const RUNS = 9;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

// 150 companies with their rows, people in one or two of them (some in none), a few Google and
// CardDAV rows; ordered by name as the search answers. `tag` makes another set of ids.
function contactsOf(tag) {
  const rows = [];
  const companies = Array.from({ length: 150 }, (_, i) => `Firma ${String.fromCharCode(65 + (i % 26))}${i} s.r.o.`);
  companies.forEach((name, i) =>
    rows.push({ id: `mf${tag}${i}`, source: 'zorvelo', name, email: `info${i}@firma${i}.sk`, phone: `+421 2 ${1000 + i}`, company: '', position: i % 3 ? `firma · Mesto ${i % 17}` : 'firma', companies: [] }));
  for (let i = 0; rows.length < ROWS; i++) {
    const source = i % 10 === 0 ? 'google' : i % 13 === 0 ? 'dav:a1' : 'zorvelo';
    const names = i % 9 === 0 ? [] : i % 4 === 0 ? [companies[i % 150], companies[(i * 7) % 150]] : [companies[i % 150]];
    rows.push({
      id: `mk${tag}${i}`, source, name: `Osoba ${['Nováková', 'Horváth', 'Kováč', 'Šimková', 'Baláž'][i % 5]} ${i}`, email: `osoba${i}@firma.sk`,
      phone: i % 2 ? `0900 ${String(100000 + i)}` : '', company: names[0] ?? '', position: i % 3 ? 'referent' : '', companies: source === 'zorvelo' ? names : [],
    });
  }
  return rows.sort((a, b) => a.name.localeCompare(b.name));
}

// The grouping alone: the front end's own module, bundled and put into the page (as an expression
// the test browser evaluates, past the page's script policy), timed there on the same rows.
async function groupingModule() {
  const out = await esbuild({
    entryPoints: [join(frontendRoot, 'src/lib/contacts/contactGroups.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'benchContacts',
    logLevel: 'silent',
  });
  return out.outputFiles[0].text;
}

async function measure() {
  const rowsB = contactsOf('b');
  const h = await Harness.start({ name: 'bench', backend: 'fake' });
  const A1 = { id: 'a1', name: 'Jana', email: 'jana@firma.sk', color: '#2d5a8e', imap_host: 'i', imap_port: 993, imap_security: 'tls', smtp_host: 's', smtp_port: 465, smtp_security: 'tls', username: 'jana', created_at: '' };
  h.answer('list_accounts', [A1]).answer('get_profile', { dav: [{ id: 'a1', name: 'Fastmail' }] }).answer('accounts_missing_password', [])
    .answer('list_folders', []).answer('outbox_list', []).answer('cached_all', []).answer('sync_all_inboxes', []).answer('search_contacts', []);
  await h.open();
  // The search answers in the page itself, as JSON text the way the shell hands it over, so the
  // figures hold the page's work and not the test bridge's: "" and "b" give two sets of 2,000
  // rows with other ids, "c" the second set again as new objects, "x" nothing.
  await h.page.evaluate(([a, b]) => {
    const answers = { '': JSON.stringify({ ok: a }), b: JSON.stringify({ ok: b }), c: JSON.stringify({ ok: b }), x: '{"ok":[]}' };
    const port = window.webkit.messageHandlers.pelinar;
    const pass = port.postMessage.bind(port);
    port.postMessage = (text) => {
      const { cmd, args } = JSON.parse(text);
      return cmd === 'search_contacts' && args.limit === 2000 ? Promise.resolve(answers[args.q]) : pass(text);
    };
  }, [contactsOf('a'), rowsB]);
  await installPageTiming(h.page);
  await h.page.locator('.side-entry', { hasText: 'Kontakty' }).click();
  await h.waitFor(async () => (await h.page.$$('.con-row')).length > 0, 20_000);
  await h.page.evaluate(`${await groupingModule()}; window.benchContacts = benchContacts;`);
  const grouping = await h.page.evaluate((rows) => {
    const { contactGroups } = window.benchContacts;
    for (let i = 0; i < 20; i++) contactGroups(rows, 'all', '');
    const t = [];
    for (let i = 0; i < 50; i++) {
      const t0 = performance.now();
      contactGroups(rows, 'all', 'a');
      t.push(performance.now() - t0);
    }
    return t.sort((a, b) => a - b)[25];
  }, rowsB);

  const keystroke = (text) =>
    h.page.evaluate(async (q) => {
      const box = document.querySelector('.search-box input');
      const t0 = performance.now();
      box.value = q;
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 0));
      void document.body.offsetHeight;
      const work = performance.now() - t0;
      await nextFrameDone();
      return [performance.now() - t0, work, document.querySelectorAll('.con-row').length];
    }, text);

  const out = { first: [], firstWork: [], replace: [], replaceWork: [], same: [], sameWork: [], plain: [], rows: 0, grouping };
  for (let i = 0; i < RUNS; i++) {
    await keystroke('x');
    const [first, firstWork, rows] = await keystroke('');
    const [replace, replaceWork] = await keystroke('b');
    const [same, sameWork] = await keystroke('c');
    Object.entries({ first, firstWork, replace, replaceWork, same, sameWork }).forEach(([k, v]) => out[k].push(v));
    out.rows = rows;
    // the plain loop: every row of the same answer, under its group's header, at once
    out.plain.push(
      await h.page.evaluate(
        (rows) =>
          timePlainLoop('rows con-list', () => {
            const groups = new Map();
            for (const r of rows) {
              const name = r.companies[0] || r.company || (r.id.startsWith('mf') ? r.name : 'Bez firmy');
              if (!groups.has(name)) groups.set(name, []);
              if (!r.id.startsWith('mf')) groups.get(name).push(r);
            }
            let html = '';
            for (const [name, people] of groups) {
              html += `<div class="con-head"><span class="con-group-name">${esc(name)}</span><span class="con-count">${people.length}</span></div>`;
              for (const p of people)
                html += `<button class="con-row"><span class="con-avatar">${esc(p.name.slice(0, 2))}</span><span class="con-main"><span class="con-name">${esc(p.name)}</span><span class="con-mail">${esc(p.email)}</span><span class="con-line">${esc(p.position)}</span></span><span class="con-phone">${esc(p.phone)}</span></button>`;
            }
            return html;
          }),
        rowsB,
      ),
    );
  }
  await h.stop();
  return Object.fromEntries(Object.entries(out).map(([k, v]) => [k, Array.isArray(v) ? median(v) : v]));
}

const r = await measure();
console.log(`contacts ${ROWS} rows per answer (${r.rows} person rows in the page; median of ${RUNS}):`);
console.log(`  contactGroups          ${ms(r.grouping).padStart(9)}   (the module alone, median of 50 runs in the page)`);
console.log(`  keystroke, from none   ${ms(r.first).padStart(9)}   page work ${ms(r.firstWork)}`);
console.log(`  keystroke, all new     ${ms(r.replace).padStart(9)}   page work ${ms(r.replaceWork)}`);
console.log(`  keystroke, same rows   ${ms(r.same).padStart(9)}   page work ${ms(r.sameWork)}`);
console.log(`  plain DOM loop         ${ms(r.plain).padStart(9)}   ratio all new / plain ${(r.replace / r.plain).toFixed(2)}, from none / plain ${(r.first / r.plain).toFixed(2)} (goal ≤ 2, ≤ 50 ms)`);
process.exit(0);
