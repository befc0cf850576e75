import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import { confirmQueue } from '../frame/confirm.svelte';
import { analyzeLink } from './linkAnalysis';
import type { ParsedMailto } from './mailto';
import { configureLinkSafety, openAnalyzedLink } from './openLink';

const link = (href: string, text = '') => {
  const d = document.createElement('div');
  d.innerHTML = `<a href="${href}">${text}</a>`;
  return analyzeLink(d.firstElementChild!);
};
const tick = () => new Promise((r) => setTimeout(r, 5));

let backend: FakeBackend;
const messages: string[] = [];
const mailtos: ParsedMailto[] = [];
beforeEach(() => {
  backend = new FakeBackend().install();
  messages.length = 0;
  mailtos.length = 0;
  configureLinkSafety({ hlaska: (t) => messages.push(t), mailto: (m) => mailtos.push(m) });
});
afterEach(() => {
  confirmQueue.answer(false);
  backend.uninstall();
});

describe('openAnalyzedLink', () => {
  it('a look-alike host asks, naming the scripts; the answer no opens nothing', async () => {
    const done = openAnalyzedLink(link('https://xn--pypal-4ve.com/prihlasenie'));
    await tick();
    expect(confirmQueue.pending).toMatchObject({
      nadpis: 'Adresa môže napodobňovať inú stránku',
      ano: 'Otvoriť aj tak',
      nebezpecne: true,
      riadky: [{ popis: 'Ako vyzerá', hodnota: 'pаypal.com' }, { popis: 'Skutočná adresa', hodnota: 'https://xn--pypal-4ve.com/prihlasenie' }],
    });
    expect(confirmQueue.pending?.text).toContain('(latinka, cyrilika)');
    confirmQueue.answer(false);
    await done;
    expect(backend.calls).toEqual([]);
  });

  it('a user name before the host asks with its own text, then opens the link itself', async () => {
    const done = openAnalyzedLink(link('https://www.mojabanka.sk@zly.example/x', 'Banka'));
    await tick();
    expect(confirmQueue.pending?.nadpis).toBe('Odkaz vedie inam, než ukazuje');
    expect(confirmQueue.pending?.text).toBe(
      'Adresa má pred skutočnou doménou vložené „www.mojabanka.sk@“ — častý trik, aby odkaz vyzeral ako iná stránka. Skutočná doména je zly.example.',
    );
    confirmQueue.answer(true);
    await done;
    expect(backend.argsText('plugin:opener|open_url')).toEqual(['{"url":"https://www.mojabanka.sk@zly.example/x"}']);
  });

  it('confirmed in the sheet: no second question', async () => {
    await openAnalyzedLink(link('https://zly.example/', 'www.banka.sk'), true);
    expect(backend.commands()).toEqual(['plugin:opener|open_url']);
  });

  it('mailto goes to the composer, tel to the opener; failures say so', async () => {
    await openAnalyzedLink(link('mailto:a@b.example?subject=Ahoj'));
    expect(mailtos).toEqual([{ to: 'a@b.example', cc: '', bcc: '', subject: 'Ahoj', body: '' }]);
    backend.fail('plugin:opener|open_url', 'Not allowed to open url tel:+421');
    await openAnalyzedLink(link('tel:+421'));
    expect(messages).toEqual(['Telefón sa nepodarilo otvoriť: Not allowed to open url tel:+421']);
  });
});
