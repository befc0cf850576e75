// The settings section "Pelinar Sync" against the real back end and the sync stand-in behind
// post-quantum TLS: the switch-on form and its rules, switching on, a round by hand, the pull
// after another device's upload (the page's clock run forward five minutes), deleting the
// server's copy. Pictures at the three window sizes.
import { createCipheriv, createDecipheriv, pbkdf2Sync, randomBytes } from 'node:crypto';
import { run } from './harness/harness.mjs';

if (!process.env.SYNC_URL || !process.env.SYNC_CONTROL_URL) {
  console.log(process.env.PELINAR_REQUIRE_PEERS ? 'FAIL sync: the sync stand-in is not running' : 'skip sync: no sync stand-in (tests/peers/start sync)');
  console.log(`browser: 0 passed, ${process.env.PELINAR_REQUIRE_PEERS ? 1 : 0} failed`);
  process.exit(process.env.PELINAR_REQUIRE_PEERS ? 1 : 0);
}

const SIZES = [[1280, 820], [900, 700], [700, 800]];
const PASS = 'hlavné heslo 1';

async function control(method, path, body) {
  const r = await fetch(`${process.env.SYNC_CONTROL_URL}${path}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  return r.json();
}

// The blob as every device writes it: base64 of nonce ‖ AES-256-GCM ciphertext ‖ tag, under the
// first 32 bytes of PBKDF2-HMAC-SHA256(pass phrase, address, 600,000, 64).
const keyOf = (email) => pbkdf2Sync(PASS, email, 600_000, 64, 'sha256').subarray(0, 32);
function open(key, blob) {
  const b = Buffer.from(blob, 'base64');
  const d = createDecipheriv('aes-256-gcm', key, b.subarray(0, 12));
  d.setAuthTag(b.subarray(b.length - 16));
  return JSON.parse(Buffer.concat([d.update(b.subarray(12, b.length - 16)), d.final()]).toString('utf8'));
}
function seal(key, value) {
  const nonce = randomBytes(12);
  const c = createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([c.update(JSON.stringify(value), 'utf8'), c.final()]);
  return Buffer.concat([nonce, body, c.getAuthTag()]).toString('base64');
}

await run('sync', async (fresh) => {
  const email = `okno-${process.pid}@sync.test`;
  const h = await fresh();
  await h.page.clock.install();
  await h.open();
  await h.page.locator('button[title="Účty, podpisy, vzhľad, synchronizácia"]').click();
  await h.page.locator('.section-btn', { hasText: 'Pelinar Sync' }).click();
  await h.page.waitForSelector('[data-testid="sync-off"]');
  async function reopen() {
    await h.page.setViewportSize({ width: 1280, height: 820 });  // the narrow window hides the sidebar's button
    if (await h.page.locator('button[title="Zavrieť (Esc)"]').count()) await h.page.locator('button[title="Zavrieť (Esc)"]').click();
    await h.page.locator('button[title="Účty, podpisy, vzhľad, synchronizácia"]').click();
    await h.page.locator('.section-btn', { hasText: 'Pelinar Sync' }).click();
    await h.page.waitForSelector('[data-testid="sync-on"]');
  }
  const field = (label) => h.page.locator('.sync-tab .field', { hasText: label }).locator('input');
  const enable = h.page.locator('button', { hasText: 'Zapnúť Pelinar Sync' });
  h.eq('the device name on Linux', await field('Názov tohto zariadenia').inputValue(), 'Zariadenie');
  h.eq('the guide is shown while sync is off', await h.page.locator('[data-testid="sync-guide"] li').count(), 7);
  for (const [w, ht] of SIZES) await h.shot('off', w, ht);

  // ---------------------------------------------------------------- the form's rules
  await field('E-mail (identita profilu)').fill(email);
  await field('Hlavné heslo (aspoň 8 znakov)').fill('1234567');
  h.check('seven characters keep the button off', await enable.isDisabled());
  await field('Hlavné heslo (aspoň 8 znakov)').fill(PASS);
  await field('Hlavné heslo znova').fill(PASS + 'x');
  h.check('eight characters and an e-mail turn it on', !(await enable.isDisabled()));
  await enable.click();
  h.eq('different repetitions', await h.page.textContent('[data-testid="sync-error"]'), 'Heslá sa nezhodujú.');
  h.eq('and nothing was sent', h.sent('sync_setup').length, 0);

  // ---------------------------------------------------------------- switching on
  await h.page.locator('summary', { hasText: 'Vlastný sync server' }).click();
  h.eq('the own address shows the default endpoint', await field('Adresa').getAttribute('placeholder'), 'https://sync.pelinar.sk');
  await field('Adresa').fill(process.env.SYNC_URL);
  await field('Hlavné heslo znova').fill(PASS);
  await field('Hlavné heslo znova').press('Enter');
  h.check('switched on: the success line', await h.waitFor(async () =>
    (await h.page.textContent('[data-testid="sync-success"]').catch(() => '')) === 'Zapnuté: odoslané na server', 20_000),
  await h.page.textContent('.sync-tab').catch(() => ''));
  h.eq('sent as typed', h.sent('sync_setup').at(-1)?.args, { email, password: PASS, url: process.env.SYNC_URL, device: 'Zariadenie' });
  await h.page.waitForSelector('[data-testid="sync-on"]');
  h.check('the configuration line', ((await h.page.textContent('[data-testid="sync-on"]')) ?? '').includes(`${email} · Zariadenie · ${process.env.SYNC_URL}`));
  h.check('the last round in the success style', (await h.page.getAttribute('[data-testid="sync-last"]', 'class'))?.includes('s-ok'));
  h.check('the main window reloaded its accounts', await h.waitFor(async () => h.sent('list_accounts').length >= 2));
  // The round wrote this device into the stored settings; the tab shows them without reopening.
  h.check('this device in the profile, with "toto"', await h.waitFor(async () =>
    ((await h.page.textContent('[data-testid="sync-devices"] .s-device').catch(() => '')) ?? '').includes('Zariadenie · Linux · Pelinar 0.20.7'), 5_000),
  await h.page.textContent('[data-testid="sync-devices"]').catch(() => ''));
  h.eq('the badge', await h.page.textContent('[data-testid="sync-devices"] .s-device .badge').catch(() => ''), 'toto');
  h.eq('the guide is folded while sync is on', await h.page.locator('[data-testid="sync-guide"]').count(), 0);
  for (const [w, ht] of SIZES) await h.shot('on', w, ht);

  // ---------------------------------------------------------------- a round by hand
  await h.page.locator('button', { hasText: 'Synchronizovať teraz' }).click();
  h.check('the round by hand: "rovnaké"', await h.waitFor(async () =>
    (await h.page.textContent('[data-testid="sync-success"]').catch(() => '')) === 'rovnaké', 20_000));

  // ---------------------------------------------------------------- another device uploads
  const stored = await control('GET', `/stored?email=${email}`);
  const key = keyOf(email);
  const blob = open(key, stored.blob);
  blob.profile.updated_at = '2099-01-01T00:00:00+00:00';
  blob.profile.default_account = 'z iného zariadenia';
  blob.profile.devices.push({ id: '00112233aabbccdd', name: 'Telefón', platform: 'ios', app_version: '0.21.0', last_sync: '2026-12-17T08:00:00+00:00' });
  await control('POST', '/stored', { email, updated_at: blob.profile.updated_at, blob: seal(key, blob), device: 'Telefón' });
  await h.page.setViewportSize({ width: 1280, height: 820 });
  await h.page.locator('button[title="Zavrieť (Esc)"]').click();
  const before = h.sent('sync_now').length;
  await h.page.clock.fastForward(300_000);
  h.check('the pull ran after five minutes', await h.waitFor(async () => h.sent('sync_now').length > before, 20_000));
  h.check('the toast after another device\'s upload', await h.waitFor(async () =>
    ((await h.page.textContent('body')) ?? '').includes('Profil aktualizovaný z iného zariadenia'), 20_000));
  for (const [w, ht] of SIZES) await h.shot('pulled', w, ht);

  // ---------------------------------------------------------------- deleting the server's copy
  await reopen();
  h.check('both devices listed', await h.waitFor(async () => (await h.page.locator('[data-testid="sync-devices"] .s-device').count()) === 2));
  h.check('the other device labelled', ((await h.page.textContent('[data-testid="sync-devices"]')) ?? '').includes('Telefón · iPhone / iPad · Pelinar 0.21.0'), await h.page.textContent('[data-testid="sync-devices"]'));
  await h.page.locator('button', { hasText: 'Zmazať profil zo servera' }).click();
  await h.page.locator('button', { hasText: 'Zmazať natrvalo' }).click();
  h.check('deleted: the success line', await h.waitFor(async () =>
    (await h.page.textContent('[data-testid="sync-success"]').catch(() => '')) === 'Profil je zo servera zmazaný a synchronizácia vypnutá.', 20_000));
  h.eq('nothing left on the server', await control('GET', `/stored?email=${email}`), null);
  await h.page.waitForSelector('[data-testid="sync-off"]');
  for (const [w, ht] of SIZES) await h.shot('deleted', w, ht);
  h.check('no script errors', h.problems.length === 0, h.problems.join(' | '));
});
