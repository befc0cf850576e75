import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import { confirmQueue } from '../frame/confirm.svelte';
import { attachmentRisk, extensionOf, openAttachment, riskOfSaved } from './attachmentRisk';

describe('attachmentRisk', () => {
  it.each([
    ['faktura.pdf', null],
    ['faktura.pdf.exe', 'spustitelny'],
    ['faktura.exe. . ', 'spustitelny'],
    ['faktura\u202Efdp.exe', 'spustitelny'],
    ['zmluva.DOCM', 'makra'],
    ['obrazok.SVG', 'web'],
    ['.bashrc', null],
    ['README', null],
    ['skript.sh', 'spustitelny'],
    ['stranka.mhtml', 'web'],
    ['tabulka.xlsm', 'makra'],
  ])('%j → %s', (name, risk) => expect(attachmentRisk(name)).toBe(risk));

  it('the extension: bidirectional controls out, trailing dots and blanks out', () => {
    expect(extensionOf('a\u2066b\u2069.Pdf..  ')).toBe('pdf');
    expect(extensionOf('.profile')).toBeNull();
  });

  it('the riskier of the shown name and the saved file name', () => {
    expect(riskOfSaved('faktura.pdf', '/home/x/Stiahnuté/faktura.pdf.exe')).toBe('spustitelny');
    expect(riskOfSaved('stranka.html', '/home/x/Stiahnuté/stranka.docm')).toBe('web');
    expect(riskOfSaved('a.pdf', '/d/a.pdf')).toBeNull();
  });
});

describe('openAttachment on the desktop', () => {
  let backend: FakeBackend;
  const messages: string[] = [];
  const hlaska = (t: string) => messages.push(t);
  beforeEach(() => {
    backend = new FakeBackend().install();
    messages.length = 0;
  });
  afterEach(() => {
    confirmQueue.answer(false);
    backend.uninstall();
  });
  const settle = () => new Promise((r) => setTimeout(r, 10));

  it('a harmless file opens without a question', async () => {
    await openAttachment('/d/a.pdf', 'a.pdf', hlaska);
    expect(backend.commands()).toEqual(['plugin:opener|open_path']);
    expect(backend.argsText('plugin:opener|open_path')).toEqual(['{"path":"/d/a.pdf"}']);
  });

  it('a risky file asks; refusing shows it in its folder and opens nothing', async () => {
    const done = openAttachment('/d/faktura\u202Efdp.exe', 'faktura\u202Efdp.exe', hlaska);
    await settle();
    expect(confirmQueue.pending).toMatchObject({
      nadpis: 'Príloha môže byť nebezpečná', ano: 'Otvoriť aj tak', nie: 'Len ukázať v priečinku', nebezpecne: true,
      riadky: [{ popis: 'Uložené', hodnota: '/d/fakturafdp.exe' }],
    });
    // The name is shown without its right-to-left override, so ".exe" reads as it is.
    expect(confirmQueue.pending?.text).toBe(
      'Súbor „fakturafdp.exe“ je program alebo skript. Otvorením by sa spustil a mohol by v počítači urobiť čokoľvek. Otvor ho, len ak si ho od odosielateľa čakal a dôveruješ mu.',
    );
    confirmQueue.answer(false);
    await done;
    expect(backend.commands()).toEqual(['plugin:opener|reveal_item_in_dir']);
    expect(backend.argsText('plugin:opener|reveal_item_in_dir')).toEqual(['{"paths":["/d/faktura\u202Efdp.exe"]}']);
  });

  it('confirming opens it', async () => {
    const done = openAttachment('/d/a.docm', 'a.docm', hlaska);
    await settle();
    confirmQueue.answer(true);
    await done;
    expect(backend.commands()).toEqual(['plugin:opener|open_path']);
  });

  it('when opening fails the folder is shown; when that fails too, one message', async () => {
    backend.fail('plugin:opener|open_path', 'Not allowed to open path /x');
    await openAttachment('/x', 'x.pdf', hlaska);
    expect(backend.commands()).toEqual(['plugin:opener|open_path', 'plugin:opener|reveal_item_in_dir']);
    expect(messages).toEqual([]);
    backend.fail('plugin:opener|reveal_item_in_dir', 'žiadny správca súborov');
    await openAttachment('/x', 'x.pdf', hlaska);
    expect(messages).toEqual(['Prílohu sa nepodarilo otvoriť: žiadny správca súborov']);
  });
});

describe('openAttachment on phones (platform faked)', () => {
  let backend: FakeBackend;
  const messages: string[] = [];
  const ua = navigator.userAgent;
  const fake = (agent: string, touch = 5) => {
    Object.defineProperty(navigator, 'userAgent', { value: agent, configurable: true });
    Object.defineProperty(navigator, 'maxTouchPoints', { value: touch, configurable: true });
  };
  beforeEach(() => {
    backend = new FakeBackend().install();
    messages.length = 0;
  });
  afterEach(() => {
    confirmQueue.answer(false);
    backend.uninstall();
    fake(ua, 0);
  });

  it('Android in-app preview: nahlad_prilohy with voPelinari, no question', async () => {
    fake('Mozilla/5.0 (Linux; Android 14)');
    backend.answer('nahlad_prilohy', true);
    await openAttachment('/p/a.exe', 'a.exe', (t) => messages.push(t), true);
    expect(backend.argsText('nahlad_prilohy')).toEqual(['{"cesta":"/p/a.exe","voPelinari":true}']);
  });

  it('iOS: refusing says where the file is; an unshown preview says so', async () => {
    fake('Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)');
    const done = openAttachment('/p/a.exe', 'a.exe', (t) => messages.push(t));
    await new Promise((r) => setTimeout(r, 10));
    confirmQueue.answer(false);
    await done;
    backend.answer('nahlad_prilohy', false);
    await openAttachment('/p/a.pdf', 'a.pdf', (t) => messages.push(t));
    expect(messages).toEqual([
      'Príloha je uložená v appke Súbory → Pelinar → Prílohy',
      'Prílohu sa nepodarilo otvoriť — je uložená v appke Súbory → Pelinar → Prílohy',
    ]);
    expect(backend.argsText('nahlad_prilohy')).toEqual(['{"cesta":"/p/a.pdf"}']);
  });

  it('Android: a failed preview gives one message', async () => {
    fake('Mozilla/5.0 (Linux; Android 14)');
    backend.fail('nahlad_prilohy', 'súbor chýba');
    await openAttachment('/p/a.pdf', 'a.pdf', (t) => messages.push(t));
    expect(messages).toEqual(['Prílohu sa nepodarilo otvoriť: súbor chýba']);
  });
});
