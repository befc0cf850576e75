// The hidden-text scan in the real window (WebKitGTK under Xvfb, the shell's self-test mode)
// beside headless Chromium: for every mail of the fixtures the AI's text and the findings agree,
// each way of hiding text is left out and named in WebKit too, the scan's host never stays in
// the page (also when the scan fails), and no connection leaves the window during the scans
// (its network goes through a counting proxy of this test, which does see a picture the page
// asks for afterwards).
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { run } from './harness/harness.mjs';
import { Desktop, bundleForPage, findWindowProgram } from './harness/window.mjs';
import { ALL_CASES, HIDING, VISIBLE } from './fixtures/hiddenText.mjs';

if (!findWindowProgram() || !existsSync('/usr/bin/Xvfb') || !existsSync('/usr/bin/dbus-daemon')) {
  console.log('skip window-hidden-text: no Xvfb, dbus-daemon or pelinar_with_test_hooks (scripts/build)');
  console.log('browser: 0 passed, 0 failed');
  process.exit(0);
}

// A loopback HTTP proxy that only records the first line of each connection and refuses it.
function countingProxy() {
  const requests = [];
  const server = createServer((socket) => {
    let head = '';
    socket.on('data', (b) => {
      head += b;
      if (!head.includes('\r\n')) return;
      requests.push(head.slice(0, head.indexOf('\r\n')));
      socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    });
    socket.on('error', () => undefined);
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r({ requests, port: server.address().port, close: () => server.close() })));
}

// In the window: every case through the page's scan, then the host checks.
async function scanAll(data, log) {
  const results = data.cases.map(([name, html, bezCitacii]) => [name, __hiddenText.scanHiddenText(html, bezCitacii)]);
  const hostsLeft = document.querySelectorAll('body > div[aria-hidden="true"]').length;
  const real = window.getComputedStyle;
  window.getComputedStyle = () => {
    throw new Error('zlyhanie');
  };
  let failed = false;
  try {
    __hiddenText.scanHiddenText('<p>text</p>', false);
  } catch {
    failed = true;
  } finally {
    window.getComputedStyle = real;
  }
  const afterThrow = [failed, document.querySelectorAll('body > div[aria-hidden="true"]').length];
  // time for anything the scans might have asked for to reach the proxy
  await new Promise((r) => setTimeout(r, 1000));
  log({ results, hostsLeft, afterThrow, dark: matchMedia('(prefers-color-scheme: dark)').matches, engine: navigator.userAgent });
  // Then a picture the page itself asks for, which must reach the proxy: its count means something.
  new Image().src = 'https://kontrola.example/obrazok.png';
  await new Promise((r) => setTimeout(r, 2000));
}

await run('window-hidden-text', async (fresh) => {
  const h = await fresh({ page: 'test', backend: 'fake' });
  await h.stubOutside();
  await h.open();
  await h.page.emulateMedia({ colorScheme: 'dark' });
  const chromium = new Map();
  for (const [name, html, bezCitacii] of ALL_CASES)
    chromium.set(name, await h.page.evaluate(([x, b]) => window.__pelinar.scanHiddenText(x, b), [html, bezCitacii]));

  const proxy = await countingProxy();
  const desktop = await Desktop.start();
  try {
    const via = `http://127.0.0.1:${proxy.port}`;
    const env = { GTK_THEME: 'Adwaita:dark', no_proxy: '', NO_PROXY: '' };
    for (const k of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY']) env[k] = via;
    let duringScans = null;
    const r = await desktop.run({
      name: 'hidden-text', code: bundleForPage('src/lib/ai/hiddenText.ts', '__hiddenText'), body: scanAll, data: { cases: ALL_CASES }, env,
      onValue: () => (duringScans = [...proxy.requests]),
    });
    const got = r.values.find((v) => v.results);
    if (!h.check('the window ran the scans', got && r.code === 0, r.output.split('\n').slice(-15).join('\n'))) return;
    h.check('the page is WebKit\'s, in the dark look', got.dark && /AppleWebKit/.test(got.engine) && !/Chrome/.test(got.engine), got.engine);
    const webkit = new Map(got.results);
    for (const [name] of ALL_CASES) h.eq(`${name}: WebKit's text and findings are Chromium's`, webkit.get(name), chromium.get(name));
    for (const [name, , reason] of HIDING) {
      const r = webkit.get(name);
      const finding = r.nalezy.find((n) => n.druh === 'skryty_text');
      h.check(`${name}: left out and named as "${reason}" in WebKit`, r.text === VISIBLE && !!finding && finding.popis.includes(reason), JSON.stringify(r));
    }
    h.eq('no host is left in the window\'s page', got.hostsLeft, 0);
    h.eq('a failing scan still removes its host', got.afterThrow, [true, 0]);
    h.eq('no connection left the window during the scans', duringScans, []);
    h.check('while a picture the page asks for afterwards reaches the proxy', proxy.requests.length === 1 && proxy.requests[0].startsWith('CONNECT kontrola.example:443 '),
      JSON.stringify(proxy.requests));
  } finally {
    desktop.stop();
    proxy.close();
  }
  h.eq('no page errors in Chromium', h.problems, []);
});
