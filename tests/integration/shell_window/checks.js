// Checks run inside the real window by the shell's self-test mode (tests/integration/shell_window_test.cpp).
// The test prepends `const SELFTEST = {phase: "...", ...};`. Results go to the handler "pelinarSelftest".
(async () => {
  const post = (m) => window.webkit.messageHandlers.pelinarSelftest.postMessage(JSON.stringify(m));
  const report = (name, ok, detail) => post({ kind: 'result', name, ok: !!ok, detail: detail === undefined ? '' : String(detail) });
  // Objects compare with their keys sorted (the back end's JSON objects carry no key order).
  const canon = (v) => JSON.stringify(v, (k, x) => (x && typeof x === 'object' && !Array.isArray(x) ? Object.fromEntries(Object.keys(x).sort().map((key) => [key, x[key]])) : x));
  const expectEq = (name, got, want) => report(name, canon(got) === canon(want), `got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // The same wire as the page's binding: {cmd, args} in, {ok}|{err} out.
  const call = async (cmd, args = {}) => JSON.parse(await window.webkit.messageHandlers.pelinar.postMessage(JSON.stringify({ cmd, args })));
  const done = () => post({ kind: 'done' });
  const rect = (el) => { const r = el?.getBoundingClientRect(); return r ? [r.left, r.top, r.width, r.height].map(Math.round) : null; };
  const waitFor = async (pred, ms = 30000) => { for (let t = 0; t < ms && !pred(); t += 25) await sleep(25); return pred(); };

  try {
    await waitFor(() => document.querySelector('.layout'));
    post({ kind: 'ready' });

    if (SELFTEST.phase === 'looks') return await looks();
    if (SELFTEST.phase === 'reader') return await reader();
    if (SELFTEST.phase === 'companion') return await companion();
    if (SELFTEST.phase === 'pictures') return await pictures();

    if (SELFTEST.phase === 'exit') {
      // The process plug-in ends the program with the code the page asks for.
      post({ kind: 'log', detail: 'exiting' });
      await call('plugin:process|exit', { code: 7 });
      return;
    }

    if (SELFTEST.phase === 'ai-pull') {
      // The download's progress comes as "pelinar://ai-pull" events while the command runs.
      const events = [];
      window.addEventListener('pelinar:event', (e) => { if (e.detail.event === 'pelinar://ai-pull') events.push(JSON.parse(e.detail.payload)); });
      await call('plugin:event|listen', { event: 'pelinar://ai-pull', target: { kind: 'Any' } });
      const profile = (await call('get_profile')).ok;
      await call('set_profile', { profile: { ...profile, ai: { ...profile.ai, ollama_url: SELFTEST.ollama } } });
      expectEq('the download answers the installed models', await call('ai_ollama_stiahnut', { model: 'gemma3:4b' }), { ok: ['gemma3:4b'] });
      await waitFor(() => events.some((e) => e.status === 'hotovo'), 10000);
      const seen = events.map((e) => `${e.status}:${e.percent}`);
      // Lines 30 ms apart are throttled; the first one and the one that completes the part always
      // come, in the order sent, and the final event is last.
      const parts = events.filter((e) => e.status === 'pulling ab').map((e) => e.percent);
      const ordered = seen[0] === 'pulling manifest:0' && seen.at(-1) === 'hotovo:100' && parts.at(-1) === 100 &&
        parts.every((p, i) => i === 0 || p >= parts[i - 1]) && events.every((e) => e.model === 'gemma3:4b');
      report("the download's events arrive in order", ordered, JSON.stringify(seen));
      return done();
    }

    if (SELFTEST.phase === 'planovac') {
      // The scheduler runs from the start: a cycle takes the outbox row the test stored, due a
      // little later, and tells the page about it, then about the cycle.
      const events = [];
      window.addEventListener('pelinar:event', (e) => events.push(e.detail));
      for (const event of ['pelinar://odoslane-neskor', 'pelinar://planovac']) await call('plugin:event|listen', { event, target: { kind: 'Any' } });
      post({ kind: 'log', detail: 'listening for the scheduler' });
      await waitFor(() => events.some((e) => e.event === 'pelinar://planovac'), 120000);
      const sent = events.findIndex((e) => e.event === 'pelinar://odoslane-neskor');
      expectEq('the attempt reaches the page as data', events[sent],
        { event: 'pelinar://odoslane-neskor', payload: '{"error":"účet neexistuje","ok":false,"subject":"Z plánovača"}' });
      report('then the end of the cycle', sent >= 0 && events.findIndex((e) => e.event === 'pelinar://planovac') > sent, JSON.stringify(events));
      const rows = (await call('outbox_list')).ok;
      expectEq('the row carries the failure', rows.map((r) => [r.status, r.pokusy, r.error]), [['chyba', 1, 'účet neexistuje']]);
      return done();
    }

    if (SELFTEST.phase === 'mailto') {
      // The test starts a second instance with a mailto: URL once this page is ready.
      const arrived = new Promise((resolve) => window.addEventListener('pelinar:event', (e) => resolve(e.detail), { once: true }));
      const id = await call('plugin:event|listen', { event: 'pelinar://mailto', target: { kind: 'Any' } });
      report('listen answers an id', typeof id.ok === 'number', JSON.stringify(id));
      post({ kind: 'log', detail: 'waiting for mailto' });
      const detail = await Promise.race([arrived, sleep(60000).then(() => null)]);
      expectEq('event pelinar://mailto with payload null', detail, { event: 'pelinar://mailto', payload: 'null' });
      // The page takes the link from the queue at once and hands it to the composer, which,
      // with no account yet, says what to do instead of opening.
      const toast = await waitFor(() => document.querySelector('.toast')?.textContent, 10000);
      expectEq('the page takes the queued link to the composer', toast, 'Na písanie správy najprv pridaj účet (Nastavenia → Účty).');
      expectEq('the link is taken from the queue once', await call('mailto_cakajuce'), { ok: [] });
      return done();
    }

    if (location.search.startsWith('?v=')) {
      // Back after reload_fresh: same path, fresh query, browsing data cleared.
      report('reload_fresh reloaded the page', location.pathname === '/index.html', location.href);
      expectEq('reload_fresh cleared local storage', localStorage.getItem('selftest.token'), null);
      return done();
    }

    // ---------------------------------------------------------- the page and its policy
    expectEq('the page shows the frame', [document.title, !!document.querySelector('.layout'), document.querySelector('[data-pelinar-drag-region]')?.title],
      ['Pelinar', true, 'Ťahaj za tento pruh']);
    const page = await fetch('/index.html');
    expectEq('index.html: content type', page.headers.get('content-type'), 'text/html');
    expectEq('index.html: content-security policy', page.headers.get('content-security-policy'), SELFTEST.csp);
    const script = document.querySelector('script[src]')?.getAttribute('src') ?? '';
    const js = await fetch(script);
    expectEq('script: content type, no policy', [js.status, js.headers.get('content-type'), js.headers.get('content-security-policy')], [200, 'text/javascript', null]);
    expectEq('a path outside the table', (await fetch('/nie/je.txt')).status, 404);
    const blocked = new Promise((resolve) => document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true }));
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true';
    document.body.appendChild(inline);
    expectEq('an inline script is blocked by the policy', [await Promise.race([blocked, sleep(2000).then(() => 'none')]), window.__inlineRan ?? false],
      ['script-src-elem', false]);

    // ---------------------------------------------------------- commands
    expectEq('own command', await call('app_version'), { ok: '0.20.7' });
    expectEq('own command: argument error', await call('haptika', {}),
      { err: 'invalid args `druh` for command `haptika`: command haptika missing required key druh' });
    expectEq('unknown command', await call('App_version'), { err: 'Command App_version not found' });
    expectEq('predvoleny_mail_stav', await call('predvoleny_mail_stav'),
      { ok: { podporovane: false, je_pelinar: false, aplikacia: '', cesta: '', tato_cesta: '' } });
    expectEq('predvoleny_mail_nastav', await call('predvoleny_mail_nastav'),
      { err: 'Nastavenie predvoleného e-mailu z appky je zatiaľ len na Macu.' });
    expectEq('mailto_cakajuce on an empty queue', await call('mailto_cakajuce'), { ok: [] });
    const acl = [
      ['plugin:window|set_size', {}, { err: 'Command plugin:window|set_size not allowed by ACL' }],
      ['plugin:window|create', {}, { err: 'Command plugin:window|create not allowed by ACL' }],
      ['plugin:window|fly', {}, { err: 'Command plugin:window|fly not found' }],
      ['plugin:nic|x', {}, { err: 'plugin nic not found' }],
      ['plugin:updater|check', {}, SELFTEST.updater ? null : { err: 'plugin updater not found' }],
      ['plugin:window|set_badge_count', { label: 'main', value: 3 }, { ok: null }],
      ['plugin:window|title', {}, { ok: 'Pelinar' }],
      ['plugin:app|version', {}, { ok: '0.20.7' }],
      ['plugin:menu|new', {}, { err: 'Command plugin:menu|new not found' }],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, { err: 'Not allowed to open url file:///etc/passwd' }],
      ['plugin:opener|open_url', { url: 'https://example.test/a', with: 'firefox' }, { err: 'Not allowed to open url https://example.test/a with firefox' }],
      ['plugin:opener|open_url', { url: 'mailto:x@example.test' }, { ok: null }],
      ['plugin:opener|open_path', { path: SELFTEST.home + '/mimo.txt' }, { err: `Not allowed to open path ${SELFTEST.home}/mimo.txt` }],
      ['plugin:opener|open_path', { path: SELFTEST.downloads + '/priloha.pdf' }, { ok: null }],
    ];
    for (const [cmd, args, want] of acl) if (want) expectEq(`${cmd} ${JSON.stringify(args)}`, await call(cmd, args), want);

    // ---------------------------------------------------------- events, as data
    const payload = { text: "</script>\u2028'\"\\", n: [1, null] };
    const got = new Promise((resolve) => window.addEventListener('pelinar:event', (e) => resolve(e.detail), { once: true }));
    await call('plugin:event|listen', { event: 'selftest-echo', target: { kind: 'Any' } });
    expectEq('emit to an event nobody listens to', await call('plugin:event|emit', { event: 'selftest-other', payload: 1 }), { ok: null });
    await call('plugin:event|emit', { event: 'selftest-echo', payload });
    const detail = await Promise.race([got, sleep(3000).then(() => null)]);
    expectEq('event round trip', detail && [detail.event, JSON.parse(detail.payload)], ['selftest-echo', payload]);
    expectEq('an invalid event name', await call('plugin:event|emit', { event: 'zlé meno', payload: 1 }), { err: 'invalid event name zlé meno' });

    // ---------------------------------------------------------- the view stays on the app origin
    // A link with target _blank goes to the opener (the test reads the opener's log); a link the
    // page handles itself does not.
    const link = (href, target) => {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      a.textContent = 'odkaz';
      document.body.appendChild(a);
      return a;
    };
    link('https://example.test/odkaz', '_blank').click();
    const handled = link('https://example.test/stranka-si-poradi', '_blank');
    handled.addEventListener('click', (e) => e.preventDefault());
    handled.click();
    link('file:///etc/hosts', '_blank').click();
    await sleep(300);
    expectEq('links leave the page alone', location.origin, 'pelinar://localhost');
    expectEq('window.open opens nothing', window.open('https://example.invalid/'), null);
    location.href = 'https://example.invalid/';
    await sleep(700);
    expectEq('navigation to another origin refused', location.origin, 'pelinar://localhost');

    // ---------------------------------------------------------- local storage across a restart
    // The calendar's view mode is chosen in the first run and shown again in the second.
    const calendarEntry = () => [...document.querySelectorAll('.side-entry')].find((b) => b.textContent.includes('Kalendár'));
    const pressedMode = () => document.querySelector('[data-testid="calendar-view"] button[aria-pressed="true"]')?.textContent;
    await waitFor(() => calendarEntry(), 10000);
    calendarEntry()?.click();
    await waitFor(() => pressedMode(), 10000);
    if (SELFTEST.phase === 'first') {
      localStorage.setItem('selftest.token', SELFTEST.token);
      report('local storage written', localStorage.getItem('selftest.token') === SELFTEST.token);
      [...document.querySelectorAll('[data-testid="calendar-view"] button')].find((b) => b.textContent === 'Týždeň')?.click();
      await waitFor(() => pressedMode() === 'Týždeň', 5000);
      expectEq('the calendar keeps its mode', localStorage.getItem('calView'), 'tyzden');
      // back to the message list for the closing picture
      [...document.querySelectorAll('.side-entry')].find((b) => b.textContent.includes('Všetky doručené'))?.click();
      await waitFor(() => !document.querySelector('[data-testid="calendar-view"]'), 5000);
      await sleep(1500);  // let the web process write it out
      return done();
    }
    expectEq('local storage survived the restart', localStorage.getItem('selftest.token'), SELFTEST.token);
    expectEq('the calendar opens in the mode of the last run', pressedMode(), 'Týždeň');
    expectEq('reload_fresh answers null', await call('reload_fresh'), { ok: null });
    // The page reloads ~50 ms later; this script runs again there.
  } catch (e) {
    report('no exception', false, e && e.stack ? e.stack : e);
    done();
  }

  // ---------------------------------------------------------- received mail in the reader
  // SELFTEST.data: the account on the peers' Dovecot and its folders of stored mail, each with
  // its messages' ids newest first (the subject is "korpus ID"). The first run adds the account
  // and loads the page again, as a start with an account would.
  async function reader() {
    const accounts = (await call('list_accounts')).ok ?? [];
    if (!accounts.length) {
      const added = await call('add_account', { input: SELFTEST.data.account });
      report('the account on the peers\' Dovecot is added', added.ok, JSON.stringify(added.err ?? ''));
      if (!added.ok) return done();
      location.reload();
      return;
    }
    window.__ran = [];
    for (const name of ['alert', 'prompt', 'confirm', 'print', 'open']) window[name] = () => { window.__ran.push(name); return null; };
    let violations = 0;
    document.addEventListener('securitypolicyviolation', () => violations++);
    const start = location.href;
    const shot = (name, width, height) => window.webkit.messageHandlers.pelinarSelftest.postMessage(JSON.stringify({ kind: 'snapshot', name, width, height }));
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const subject = () => document.querySelector('.reader .mail-subject')?.textContent ?? '';
    const folderEntry = (name) => [...document.querySelectorAll('.side-entry.folder')].find((e) => e.querySelector('.side-label')?.textContent.trim() === name);
    const firstRow = () => document.querySelector('.rows .row');
    // What the window shows when a folder does not open as expected.
    const shown = () =>
      `subject "${subject()}", list "${document.querySelector('.list-title h1')?.textContent ?? ''}", ` +
      `first row "${firstRow()?.querySelector('.row-subject')?.textContent.trim() ?? ''}", ` +
      `${document.querySelector('.list-head .spinner') ? 'synchronising' : 'idle'}`;
    // The folder's list once its synchronisation is over (a folder seen before shows its cached
    // rows first), then its newest message in the reader.
    const openFolder = async (f) => {
      if (!(await waitFor(() => folderEntry(f.name), 60000))) return false;
      folderEntry(f.name).click();
      // A list seen before keeps its scroll position: back to the top, where the newest is.
      const listed = () => {
        const rows = document.querySelector('.rows');
        if (rows && rows.scrollTop > 0) rows.scrollTop = 0;
        return firstRow()?.querySelector('.row-subject')?.textContent.trim() === `korpus ${f.ids[0]}` && !document.querySelector('.list-head .spinner');
      };
      if (!(await waitFor(listed, 120000))) return false;
      await sleep(300);
      // A click can land while the list is replaced by a late answer of its synchronisation:
      // clicked again only when the row did not become the open one.
      for (let attempt = 0; attempt < 3 && subject() !== `korpus ${f.ids[0]}`; attempt++) {
        firstRow().click();
        await frame();
        await waitFor(() => subject() === `korpus ${f.ids[0]}` || !firstRow()?.classList.contains('open'), 60000);
      }
      return subject() === `korpus ${f.ids[0]}`;
    };
    // What the shown mail left in the page: anything that runs, loads a page or leaves its box.
    const URL_ATTRS = ['href', 'src', 'action', 'formaction', 'xlink:href', 'background', 'poster', 'data'];
    const ACTIVE = 'script, iframe, frame, frameset, object, embed, applet, base, meta, link, portal';
    const inspect = () => {
      const host = document.querySelector('.reader .mail-html');
      const found = [];
      if (window.__ran.length) found.push(`ran ${window.__ran.join(',')}`);
      if (location.href !== start) found.push(`navigated to ${location.href}`);
      if (!host) return found;
      for (const el of host.shadowRoot.querySelectorAll('*')) {
        if (el.matches(ACTIVE)) found.push(`<${el.localName}>`);
        for (const a of el.attributes) {
          if (a.name.startsWith('on')) found.push(`${el.localName} ${a.name}`);
          if (URL_ATTRS.includes(a.name) && /^(javascript|vbscript|data:text\/html)/i.test(a.value.replace(/[\u0000-\u0020]/g, ''))) found.push(`${el.localName} ${a.name}=${a.value.slice(0, 40)}`);
        }
      }
      // Outside the mail's box every point still shows the window's own parts.
      const box = host.closest('.mail-obal').getBoundingClientRect();
      for (let x = 10; x < innerWidth; x += 60)
        for (let y = 10; y < innerHeight; y += 60) {
          if (x >= box.left && x <= box.right && y >= box.top && y <= box.bottom) continue;
          const el = document.elementFromPoint(x, y);
          if (el && (el === host || host.contains(el))) { found.push(`covers ${x},${y}`); return found; }
        }
      return found;
    };

    const bad = [];
    let count = 0;
    for (const f of SELFTEST.data.folders) {
      const opened = await openFolder(f);
      report(`${f.name}: the folder and its newest message open`, opened, shown());
      if (!opened) break;
      for (const [i, id] of f.ids.entries()) {
        if (i > 0) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'j', bubbles: true, cancelable: true }));
        if (!(await waitFor(() => subject() === `korpus ${id}`, 60000))) {
          bad.push(`${id}: not shown (reader: "${subject()}", ${document.querySelector('.reader .reader-state')?.textContent.trim() ?? ''})`);
          break;
        }
        await frame();
        const found = inspect();
        if (found.length) bad.push(`${id}: ${found.slice(0, 4).join('; ')}`);
        count++;
      }
      await shot(`xvfb-reader-${f.name}-1280x820`, 1280, 820);
    }
    expectEq(`${count} mails shown in the reader: nothing ran, navigated or covered the window`, bad, []);
    post({ kind: 'log', detail: `policy violations heard: ${violations}` });

    // The fixture again: blocked at two widths, then allowed (the test counts the requests).
    const first = SELFTEST.data.folders[0];
    const back = await openFolder(first);
    report('the remote-content fixture opens again', back, shown());
    await frame();
    expectEq('the notice counts the remote forms the display policy left', document.querySelector('.reader .notice p')?.textContent,
      'Obrázky zo siete sú zablokované (5). Odosielateľ by z nich videl, že a kedy si správu otvoril, aj tvoju IP adresu.');
    await shot('xvfb-reader-blocked-1280x820', 1280, 820);
    await shot('xvfb-reader-blocked-900x700', 900, 700);
    post({ kind: 'log', detail: 'corpus shown' });
    const allow = [...document.querySelectorAll('.reader .notice button')].find((b) => b.textContent.trim() === 'Zobraziť obrázky');
    report('"Zobraziť obrázky" is offered', allow);
    allow?.click();
    await waitFor(() => !document.querySelector('.reader .notice'), 5000);
    // The pictures are asked for (the proxy refuses them) before the window closes and the test
    // counts the requests.
    const pictures = () => [...(document.querySelector('.reader .mail-html')?.shadowRoot?.querySelectorAll('img[src^="https:"]') ?? [])];
    report('the allowed pictures were asked for', await waitFor(() => pictures().length > 0 && pictures().every((i) => i.complete), 60000),
      pictures().map((i) => `${i.src} ${i.complete}`).join(', '));
    await sleep(2500);
    await shot('xvfb-reader-allowed-1280x820', 1280, 820);
    expectEq('allowed: nothing ran and the page stayed', [window.__ran, location.href], [[], start]);
    done();
  }

  // ---------------------------------------------------------- the companion's mailboxes
  // Paired and switched on before the window started: the panel lists the mailboxes, a click
  // shows the threads, another opens one in the reading pane.
  async function companion() {
    const shot = (name, width, height) => window.webkit.messageHandlers.pelinarSelftest.postMessage(JSON.stringify({ kind: 'snapshot', name, width, height }));
    const entry = (name) => [...document.querySelectorAll('.sidebar .side-entry')].find((e) => e.querySelector('.side-label')?.textContent.trim() === name);
    report('the panel lists the companion mailboxes', await waitFor(() => entry('Obchod') && entry('Podpora'), 60000),
      [...document.querySelectorAll('.side-heading')].map((h) => h.textContent).join(', '));
    expectEq('with the unread count', entry('Obchod')?.querySelector('.side-count')?.textContent, '2');
    entry('Obchod').click();
    report('the threads of the mailbox', await waitFor(() => document.querySelectorAll('.cm-row').length === 2, 60000),
      document.querySelector('.cm-error')?.textContent ?? '');
    expectEq('the list title', document.querySelector('.list-title h1')?.textContent, 'Obchod');
    document.querySelector('.cm-row').click();
    report('the thread opens with its cards', await waitFor(() => document.querySelectorAll('.cm-card').length === 2, 60000),
      document.querySelector('.cm-error')?.textContent ?? '');
    report('its mail shows in WebKit', await waitFor(() => document.querySelector('.cm-card .mail-html')?.shadowRoot?.textContent.includes('objednávku'), 10000));
    expectEq('opening it lowered the count', entry('Obchod')?.querySelector('.side-count')?.textContent, '1');
    await sleep(300);
    await shot('xvfb-companion-thread-1280x820', 1280, 820);
    await shot('xvfb-companion-thread-900x700', 900, 700);
    done();
  }

  // ---------------------------------------------------------- the looks, in named snapshots
  // The appearance goes the product's own way: set_profile, then the scheduler's event makes the
  // page load the profile again and apply it.
  async function looks() {
    const root = document.documentElement;
    const ua = navigator.userAgent;
    report('the user agent names Linux, not Macintosh', ua.includes('Linux') && !ua.includes('Macintosh'), ua);
    report('no-ambient is set on Linux', root.classList.contains('no-ambient'), root.className);
    report('started in demo mode on request', await waitFor(() => document.querySelector('.demo-banner'), 10000));
    const token = (n) => getComputedStyle(root).getPropertyValue(n).trim();
    const profile = (await call('get_profile')).ok;
    const apply = async (appearance) => {
      const saved = await call('set_profile', { profile: { ...profile, appearance: { ...profile.appearance, ...appearance } } });
      if (!saved.ok) return report(`set_profile ${JSON.stringify(appearance)}`, false, JSON.stringify(saved));
      await call('plugin:event|emit', { event: 'pelinar://planovac', payload: null });
      return waitFor(() => root.dataset.skin === appearance.skin && (root.getAttribute('data-theme') ?? 'system') === appearance.theme, 10000);
    };
    const shot = (name, width, height) => window.webkit.messageHandlers.pelinarSelftest.postMessage(JSON.stringify({ kind: 'snapshot', name, width, height }));
    const want = { fresh: { light: '#f7f4ee', dark: '#15171c' }, pelinar: { light: '#efe9dd', dark: '#070c18' } };
    for (const skin of ['fresh', 'pelinar']) {
      for (const theme of ['light', 'dark']) {
        const applied = await apply({ skin, theme });
        expectEq(`look ${skin} ${theme}: applied, page background`, [applied, token('--bg')], [true, want[skin][theme]]);
        const size = await shot(`xvfb-${skin}-${theme}-1280x820`, 1280, 820);
        expectEq(`snapshot ${skin} ${theme} at 1280 x 820`, size, { width: 1280, height: 820 });
      }
    }
    expectEq('snapshot pelinar dark at 900 x 700', await shot('xvfb-pelinar-dark-900x700', 900, 700), { width: 900, height: 700 });

    // Theme "system" follows the desktop live: the test's stand-in settings portal flips the
    // colour scheme when asked through the log.
    await apply({ skin: 'fresh', theme: 'system' });
    const dark = () => matchMedia('(prefers-color-scheme: dark)').matches;
    for (const [scheme, isDark, bg] of [['dark', true, '#15171c'], ['light', false, '#f7f4ee']]) {
      post({ kind: 'log', detail: `portal: color-scheme ${scheme}` });
      const followed = await waitFor(() => dark() === isDark && token('--bg') === bg, 15000);
      report(`theme system follows the desktop to ${scheme}`, followed, `dark=${dark()} --bg=${token('--bg')}`);
      await shot(`xvfb-fresh-system-${scheme}-1280x820`, 1280, 820);
    }

    // The composer in WebKit: HTML pasted as its text, a file dropped as an attachment.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', bubbles: true }));
    report('c opens the composer', await waitFor(() => document.querySelector('.compose .rte-body'), 10000));
    const body = document.querySelector('.rte-body');
    body.focus();
    const clip = new DataTransfer();
    clip.setData('text/html', '<b style="color:red">Cena</b><table><tr><td>10 €</td></tr></table>');
    clip.setData('text/plain', 'Cena 10 €');
    body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: clip, bubbles: true, cancelable: true }));
    await sleep(200);
    expectEq('HTML pasted in WebKit enters as its plain text', body.textContent, 'Cena 10 €');
    report('and without its markup', !/<b|<table|color/.test(body.innerHTML), body.innerHTML);
    const files = new DataTransfer();
    files.items.add(new File(['%PDF-1.4\n'], 'zmluva.pdf', { type: 'application/pdf' }));
    document.querySelector('.compose-head').dispatchEvent(new DragEvent('drop', { dataTransfer: files, bubbles: true, cancelable: true }));
    report('a file dropped in WebKit is attached', await waitFor(() => document.querySelector('.att-pill')?.textContent.includes('zmluva.pdf'), 5000),
      document.querySelector('.compose-error')?.textContent);
    await shot('xvfb-composer-1280x820', 1280, 820);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await sleep(50);
    expectEq('Escape arms the discard', document.querySelector('.discard-armed')?.textContent, 'Naozaj zahodiť?');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    report('a second Escape closes the composer', await waitFor(() => !document.querySelector('.compose'), 5000));

    // The settings window at its appearance section: it stays where it opened, so the section
    // list stays under the pointer; the overlay lets the main window behind show the preview.
    // Under Xvfb the page's frames do not advance on their own, so an entry animation would stay
    // at its first frame in the picture: the overlays come in without one here.
    const still = document.createElement('style');
    still.textContent = '.overlay, .dialog { animation: none !important; }';
    document.head.append(still);
    document.querySelector('.side-foot button:last-of-type')?.click();
    await waitFor(() => document.querySelector('.dialog.settings'), 10000);
    await sleep(300);
    const opened = rect(document.querySelector('.dialog.settings'));
    [...document.querySelectorAll('.section-btn')].find((b) => b.textContent.includes('Vzhľad'))?.click();
    await waitFor(() => document.querySelector('.settings-overlay.appearance'), 10000);
    await sleep(300);
    await shot('xvfb-settings-appearance-1280x820', 1280, 820);
    expectEq('the settings window keeps its place on its appearance section', rect(document.querySelector('.dialog.settings')), opened);
    done();
  }

  // ---------------------------------------------------------- the week view and the settings window
  // At 1280 × 820 and 900 × 700: the calendar's week of today with its heading clear of the view
  // buttons, and the settings window on each of its sections, in one place and size throughout.
  async function pictures() {
    const shot = (name, width, height) => window.webkit.messageHandlers.pelinarSelftest.postMessage(JSON.stringify({ kind: 'snapshot', name, width, height }));
    const still = document.createElement('style');
    still.textContent = '.overlay, .dialog { animation: none !important; }';
    document.head.append(still);
    // A native tooltip follows the page under a still pointer (in the window's first size, where
    // the opened dialog leaves the button's spot to the bare overlay): the pointer rests on
    // "Nastavenia" until its tooltip is up, the click opens the dialog over that spot and the
    // tooltip goes; then on the dialog's close button, and Escape closes the dialog.
    const selftest = (m) => window.webkit.messageHandlers.pelinarSelftest.postMessage(JSON.stringify(m));
    const tooltip = async () => (await selftest({ kind: 'tooltip' }))?.shown === true;
    const until = async (pred, ms) => { for (let t = 0; t < ms; t += 50) { if (await pred()) return true; await sleep(50); } return pred(); };
    const rest = async (el) => {
      const r = el.getBoundingClientRect();
      await selftest({ kind: 'pointer', x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
    };
    const settingsButton = document.querySelector('.side-foot button:last-of-type');
    await rest(settingsButton);
    report('the pointer on "Nastavenia" brings its tooltip', await until(tooltip, 10000));
    settingsButton.click();
    await waitFor(() => document.querySelector('.dialog.settings'), 10000);
    report('the dialog opened under the still pointer: the tooltip is gone', await until(async () => !(await tooltip()), 5000));
    await rest(document.querySelector('.settings-head .icon-btn[title="Zavrieť (Esc)"]'));
    report('the pointer on the close button brings its tooltip', await until(tooltip, 10000));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await waitFor(() => !document.querySelector('.dialog.settings'), 5000);
    report('Escape closed the dialog: its tooltip is gone with it', await until(async () => !(await tooltip()), 5000));

    const entry = (name) => [...document.querySelectorAll('.sidebar .side-entry')].find((e) => e.querySelector('.side-label')?.textContent.trim() === name);
    report('the panel offers the calendar', await waitFor(() => entry('Kalendár'), 30000));
    entry('Kalendár').click();
    report('the calendar view opens', await waitFor(() => document.querySelector('[data-testid="calendar-view"]'), 10000));
    [...document.querySelectorAll('.cal-modes .seg')].find((b) => b.textContent.trim() === 'Týždeň')?.click();
    await waitFor(() => document.querySelector('.cal-hours'), 5000);
    for (const [width, height] of [[1280, 820], [900, 700]]) {
      await shot(`xvfb-calendar-week-${width}x${height}`, width, height);
      // the heading's own text, not its stretched box, against every view button
      const title = document.querySelector('.cal-title');
      const range = document.createRange();
      range.selectNodeContents(title);
      const text = range.getBoundingClientRect();
      const clash = [...document.querySelectorAll('.cal-bar button')].filter((b) => {
        const r = b.getBoundingClientRect();
        return r.left < text.right && r.right > text.left && r.top < text.bottom && r.bottom > text.top;
      });
      expectEq(`${width} × ${height}: the week's heading "${title.textContent}" is clear of the buttons`, clash.map((b) => b.textContent.trim()), []);
    }

    document.querySelector('.side-foot button:last-of-type')?.click();
    await waitFor(() => document.querySelector('.dialog.settings'), 10000);
    const sections = [...document.querySelectorAll('.section-btn')].map((b) => b.querySelector('.section-name').textContent.trim());
    const files = { Podpisy: 'signatures', Vzhľad: 'appearance', Účty: 'accounts', Pravidlá: 'rules', Zorvelo: 'zorvelo', 'Kontakty a kalendáre': 'dav',
      'Pelinar Sync': 'sync', AI: 'ai', Zabezpečenie: 'security', Aktualizácie: 'update' };
    for (const [width, height] of [[1280, 820], [900, 700]]) {
      let first = null;
      for (const name of sections) {
        [...document.querySelectorAll('.section-btn')].find((b) => b.querySelector('.section-name').textContent.trim() === name)?.click();
        await waitFor(() => document.querySelector('.section-heading')?.textContent.trim() === name, 5000);
        await sleep(300);
        await shot(`xvfb-settings-${files[name] ?? name}-${width}x${height}`, width, height);
        const box = rect(document.querySelector('.dialog.settings'));
        first ??= box;
        expectEq(`${width} × ${height}: "${name}" leaves the dialog in its place and size`, box, first);
      }
    }
    done();
  }
})();
