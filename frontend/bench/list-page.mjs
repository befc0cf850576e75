// The message list benchmark's rows and its measurements inside the page, shared by the run in
// headless Chromium and the one in the real window (list-bench.mjs). The page functions use
// nothing of this module: they travel into the page as their source, after pageTimingInPage.

const WORDS = ['porada', 'faktúra', 'most', 'zmluva', 'obed', 'ponuka', 'výkres', 'dovolenka', 'projekt', 'termín'];

// n rows of INBOX of account "a1", newest first, ten minutes apart.
export const rowsOf = (n) =>
  Array.from({ length: n }, (_, i) => ({
    account_id: 'a1', folder: 'INBOX', uid: n - i, subject: `${WORDS[i % 10]} ${WORDS[(i * 7) % 10]} č. ${n - i}`, from_name: `Odosielateľ ${i % 97}`,
    from_email: `o${i % 97}@firma.sk`, date: new Date(Date.UTC(2026, 10, 20) - i * 600_000).toISOString(), seen: i % 3 !== 0, flagged: i % 11 === 0,
    snippet: `Dobrý deň, posielam podklady k správe ${n - i}.`, size: 3000, has_attachments: i % 5 === 0, message_id: `m${i}`, thread_id: '',
  }));

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// In the page (after pageTimingInPage): a change of the search box (or select-all) and the time
// to the end of the frame after it, with the page's own work apart: [frame ms, work ms].
export async function frameAfter(action) {
  const box = document.getElementById('search');
  const t0 = performance.now();
  if (action === 'select-all') window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true }));
  else {
    box.value = action;
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }
  // the page's own work: the update (a microtask) and a forced style and layout
  await new Promise((r) => setTimeout(r, 0));
  void document.body.offsetHeight;
  const work = performance.now() - t0;
  await window.nextFrameDone();
  return [performance.now() - t0, work];
}

// In the page (after pageTimingInPage): the time to the end of the next frame when nothing
// changed, the floor under the frame times above.
export async function idleFrame() {
  const t0 = performance.now();
  await window.nextFrameDone();
  return performance.now() - t0;
}

// In the page (after pageTimingInPage): the plain loop, every row's markup at once in the list
// column, timed to the end of the frame that shows it.
export function plainLoop(list) {
  return window.timePlainLoop('rows', () => {
    let html = '';
    for (const r of list)
      html += `<div class="row-wrap"><div class="row${r.seen ? '' : ' unread'}"><button class="pick">${esc(r.from_name.slice(0, 2))}</button><div class="row-main"><div class="row-top"><span class="row-from">${esc(r.from_name)}</span><span class="row-meta"><span class="row-date">${esc(r.date.slice(5, 10))}</span></span></div><div class="row-subject">${esc(r.subject)}</div><div class="row-snippet">${esc(r.snippet)}</div></div></div></div>`;
    return html;
  });
}
