// The settings section "Zorvelo" against the real back end, the companion stand-in behind
// post-quantum TLS and Dovecot: pairing, moving an account from the server to this device
// (tested by a real IMAP login), taking another device's access away in two clicks, unpairing.
// Pictures at the three window sizes.
import { run } from './harness/harness.mjs';
import { control, requireZorvelo, violations } from './harness/zorvelo.mjs';

requireZorvelo('zorvelo');

const SIZES = [[1280, 820], [900, 700], [700, 800]];

await run('zorvelo', async (fresh) => {
  const tenant = await control('POST', '/_ctl/tenants', {});
  const base = `${process.env.ZORVELO_URL}${tenant.path}`;
  const port = Number(process.env.IMAP_PORT_TLS);
  const account = {
    id: 11, nazov: 'Firemná pošta', email: process.env.MAIL_ADDRESS2 ?? 'test2@example.test', username: process.env.MAIL_USER2 ?? 'test2',
    heslo: process.env.MAIL_PASSWORD2, imap_host: '127.0.0.1', imap_port: port, imap_security: 'tls', smtp_host: '127.0.0.1',
    smtp_port: 465, smtp_security: 'tls', farba: '#2d5a8e',
  };
  await control('PUT', `/_ctl/t/${tenant.id}/state`, {
    ucty: [account],
    prehlad: [{ id: 11, nazov: account.nazov, email: account.email, imap_host: '127.0.0.1', smtp_host: '127.0.0.1', stav: 'chyba', poznamka: 'IMAP: zlé heslo' }],
    firmy: [{ id: 1, nazov: 'Marovia s.r.o.' }],
  });

  const h = await fresh();
  await h.open();
  await h.page.locator('button[title="Účty, podpisy, vzhľad, synchronizácia"]').click();
  await h.page.locator('.section-btn', { hasText: 'Zorvelo' }).click();
  await h.page.waitForSelector('[data-testid="zorvelo-pairing"]');
  const field = (label) => h.page.locator('.zorvelo-tab .field', { hasText: label }).locator('input');
  h.eq('the address field starts with the hosted service', await field('Adresa Zorvela').inputValue(), 'https://api.zorvelo.sk');
  h.eq('the device name comes from the platform', await field('Názov tohto zariadenia').inputValue(), 'Linux');
  for (const [w, ht] of SIZES) await h.shot('pairing', w, ht);

  // ---------------------------------------------------------------- pairing
  await field('Adresa Zorvela').fill(base);
  await field('Párovací kód').fill('ABCD123');
  h.check('seven characters keep "Spárovať" off', await h.page.locator('button', { hasText: 'Spárovať' }).isDisabled());
  await field('Párovací kód').fill('ABCD12345X');
  h.eq('the code field takes nine characters at most', await field('Párovací kód').inputValue(), 'ABCD12345');
  await field('Párovací kód').fill(' ABCD1234 ');
  await h.page.locator('button', { hasText: 'Spárovať' }).click();
  h.check('paired: the success line', await h.waitFor(async () => (await h.page.textContent('[data-testid="zorvelo-success"]').catch(() => '')) ===
    'Spárované. Token je v kľúčenke systému tohto zariadenia.', 10_000));
  h.eq('sent with the code trimmed and the address as typed', h.sent('zorvelo_sparovat').at(-1)?.args, { url: base, kod: 'ABCD1234', zariadenie: 'Linux' });
  h.check('the status check follows: the connection works', await h.waitFor(async () =>
    ((await h.page.textContent('.z-state').catch(() => '')) ?? '').includes('Spojenie funguje (Jana Testová)'), 10_000));
  h.check('this device is listed', await h.waitFor(async () => (await h.page.locator('.z-device').count()) === 1));
  h.eq('the version badge', (await h.page.textContent('.z-server .badge'))?.trim(), '2.130.0');

  // Another device shows up on the server.
  const state = await control('GET', `/_ctl/t/${tenant.id}/state`);
  await control('PUT', `/_ctl/t/${tenant.id}/state`, { zariadenia: [...state.zariadenia, { id: 7, nazov: 'Telefón', posledne_at: '2026-12-16 20:00:00' }] });
  await h.page.locator('button[title="Obnoviť"]').click();
  h.check('two devices after a refresh', await h.waitFor(async () => (await h.page.locator('.z-device').count()) === 2));
  for (const [w, ht] of SIZES) await h.shot('paired', w, ht);

  // ---------------------------------------------------------------- transfer in
  await h.page.locator('button', { hasText: 'Zo Zorvela do tohto zariadenia…' }).click();
  await h.page.waitForSelector('.z-row');
  h.eq('the overview row: what will happen and the last test', [await h.page.textContent('.z-row .badge'), await h.page.textContent('.z-row .z-test')],
    ['pridá sa', 'chyba pri overení']);
  h.check('the header names the host, the device and the count', ((await h.page.textContent('.z-head')) ?? '').includes('→ Linux · 1 účet'),
    await h.page.textContent('.z-head'));
  for (const [w, ht] of SIZES) await h.shot('transfer-in', w, ht);
  await h.page.locator('.z-row input').uncheck();
  h.check('nothing selected: "Preniesť" off', await h.page.locator('button', { hasText: 'Preniesť' }).isDisabled());
  await h.page.locator('.z-row input').check();
  await h.page.locator('button', { hasText: 'Preniesť 1 účet' }).click();
  h.check('the account is imported and its login checked on Dovecot', await h.waitFor(async () =>
    (await h.page.textContent('[data-testid="zorvelo-success"]').catch(() => '')) === `${account.email}: overené`, 20_000),
    await h.page.textContent('[data-testid="zorvelo-error"]').catch(() => ''));
  h.eq('import with the selected ids, then the fresh document', [h.sent('zorvelo_import_ucty').at(-1)?.args, h.sent('get_profile').length > 0], [{ iba: [11] }, true]);
  const accounts = JSON.parse(await h.backend.call('list_accounts', '{}')).ok;
  h.eq('the account is on this device', accounts.map((a) => [a.email, a.name, a.color]), [[account.email, 'Firemná pošta', '#2d5a8e']]);

  // ---------------------------------------------------------------- another device
  const phone = h.page.locator('.z-device', { hasText: 'Telefón' });
  await phone.locator('button', { hasText: 'Zrušiť prístup' }).click();
  h.check('the first click arms the removal', await phone.locator('button', { hasText: 'Naozaj zrušiť' }).isVisible());
  h.eq('nothing sent yet', h.sent('zorvelo_zariadenie_zrusit').length, 0);
  await phone.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  await h.shot('arming', 1280, 820);
  await phone.locator('button', { hasText: 'Naozaj zrušiť' }).click();
  h.check('the second click removes it', await h.waitFor(async () =>
    (await h.page.textContent('[data-testid="zorvelo-success"]').catch(() => '')) === 'Zariadenie „Telefón“ už nemá prístup.'));
  h.eq('for another device the wipe is never asked', h.sent('zorvelo_zariadenie_zrusit').at(-1)?.args, { id: 7, vymazatUcty: false });
  h.check('the list is read again', await h.waitFor(async () => (await h.page.locator('.z-device').count()) === 1));

  // ---------------------------------------------------------------- transfer out
  await control('PUT', `/_ctl/t/${tenant.id}/state`, { nahrat: { nove: 0, upravene: 1, preskocene: 0 } });
  await h.page.locator('button', { hasText: 'Z tohto zariadenia do Zorvela…' }).click();
  h.eq('the outbound list shows every local account', await h.page.locator('.z-row .z-row-main b').allTextContents(), ['Firemná pošta']);
  await h.page.locator('button', { hasText: 'Uložiť 1 účet aj s heslami do Zorvela' }).click();
  h.check('the server\'s counts come back as one sentence', await h.waitFor(async () =>
    (await h.page.textContent('[data-testid="zorvelo-success"]').catch(() => '')) === 'Do Zorvela uložené: 0 nových, 1 upravených'));

  // ---------------------------------------------------------------- a revoked token
  const issued = (await control('GET', `/_ctl/t/${tenant.id}/state`)).issued;
  await control('PUT', `/_ctl/t/${tenant.id}/state`, { revoked: issued });
  await h.page.locator('button', { hasText: 'Overiť' }).click();
  h.check('a refused status check offers to pair again', await h.waitFor(async () =>
    ((await h.page.textContent('[data-testid="zorvelo-pairing"]').catch(() => '')) ?? '').includes('Spojenie nefunguje (token mohol byť zrušený, napr. po zmene hesla).')));
  h.eq('with the server\'s reason', await h.page.textContent('[data-testid="zorvelo-error"]'), 'Zorvelo 401: Token bol zrušený');
  h.eq('the stored address is offered', await field('Adresa Zorvela').inputValue(), base);
  await field('Párovací kód').fill('ABCD1234');
  await field('Párovací kód').press('Enter');
  h.check('paired again without unpairing first', await h.waitFor(async () =>
    ((await h.page.textContent('.z-state').catch(() => '')) ?? '').includes('Spojenie funguje'), 10_000));

  // ---------------------------------------------------------------- unpair
  await h.page.locator('button', { hasText: 'Odpojiť od Zorvela (len lokálne)' }).click();
  h.check('unpaired without a question', await h.waitFor(async () =>
    (await h.page.textContent('[data-testid="zorvelo-success"]').catch(() => '')) === 'Odpojené. Podpisy zo Zorvela boli odstránené z profilu.'));
  h.check('the pairing form is back', await h.waitFor(async () => (await h.page.locator('[data-testid="zorvelo-pairing"]').count()) === 1));
  const profile = JSON.parse(await h.backend.call('get_profile', '{}')).ok;
  h.eq('the stored companion settings are empty', profile.zorvelo.url, '');

  // ---------------------------------------------------------------- this device, wiped
  await field('Párovací kód').fill('ABCD1234');
  await h.page.locator('button', { hasText: 'Spárovať' }).click();
  const self = h.page.locator('.z-device', { hasText: 'toto zariadenie' });
  h.check('paired once more', await h.waitFor(async () => (await self.count()) === 1, 10_000));
  await self.locator('button', { hasText: 'Odpárovať' }).click();
  h.check('armed: the wipe choice is offered, on', await self.locator('input[type="checkbox"]').isChecked());
  h.eq('the danger button names the wipe', (await self.locator('.btn.danger').textContent())?.trim(), 'Naozaj odpárovať a vyčistiť');
  await self.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  await h.shot('arming-this-device', 700, 800);
  await self.locator('.btn.danger').click();
  h.check('this device is unpaired and cleaned', await h.waitFor(async () =>
    (await h.page.textContent('[data-testid="zorvelo-success"]').catch(() => '')) === 'Toto zariadenie je odpárované a vyčistené: účty, správy aj heslá sú preč.'));
  h.eq('sent with the wipe', h.sent('zorvelo_zariadenie_zrusit').at(-1)?.args?.vymazatUcty, true);
  h.eq('no account is left on this device', JSON.parse(await h.backend.call('list_accounts', '{}')).ok, []);

  h.eq('the stand-in found nothing wrong with any request', await violations(tenant.id), []);
  h.check('no script errors', h.problems.length === 0, h.problems.join(' | '));
});
