import { beforeEach, describe, expect, it, vi } from 'vitest';

const aiRun = vi.fn();
vi.mock('../api/commandApi', () => ({ commandApi: { aiRun: (...a: unknown[]) => aiRun(...a) } }));

const { ComposerAi, noteOfProposal, styleNote, whereNote } = await import('./composerAi.svelte');
const answer = (text: string, extra: object = {}) => ({ text, odkazy: [], nalezy: [], poskytovatel: 'ollama', model: 'gemma3:1b', mimo_zariadenia: false, ...extra });
const input = (task: string, html: string) => ({ task, html, recipient: 'Jana <jana@firma.sk>', accountId: 'a1', sentFolder: 'Sent' });

describe('composer AI', () => {
  beforeEach(() => {
    aiRun.mockReset();
    localStorage.clear();
  });

  it.each([
    ['odpoved', '', 'Nie je na čo odpovedať.'],
    ['strucnejsie', '<p> </p>', 'Najprv niečo napíš.'],
    ['oprav', '<p>a</p>', 'Najprv niečo napíš.'],
  ])('%s on %j sends nothing: %s', async (task, html, message) => {
    const ai = new ComposerAi();
    expect(await ai.run(input(task, html), '<p>x</p>')).toBeNull();
    expect(ai.message).toBe(message);
    expect(aiRun).not.toHaveBeenCalled();
  });

  it('a rewrite replaces the text and "Vrátiť" gives back the text before it exactly', async () => {
    aiRun.mockResolvedValue(answer('Kratšie.\n\nDruhý odsek'));
    const ai = new ComposerAi();
    const before = '<p>Dlhý text&nbsp;<b>s tučným</b></p><div>riadok</div>';
    expect(await ai.run(input('preloz_en', before), before)).toBe('<p>Kratšie.</p><p>Druhý odsek</p>');
    expect(aiRun).toHaveBeenCalledWith('preloz_en', before, '', 'en', null);
    expect(ai.takeUndo()).toBe(before);
    expect(ai.undo).toBeNull();
  });

  it('a failure shows its text and changes nothing', async () => {
    aiRun.mockRejectedValue('AI je vypnutá (Nastavenia → AI)');
    const ai = new ComposerAi();
    expect(await ai.run(input('oprav', '<p>Ahoj svet</p>'), '<p>Ahoj svet</p>')).toBeNull();
    expect([ai.message, ai.undo, ai.note, ai.busy]).toEqual(['AI je vypnutá (Nastavenia → AI)', null, null, false]);
  });

  it.each([
    [{ suhlas_mimo_zariadenia: true, ollama_url: 'http://192.168.1.5:11434' }, 'Pozor: AI beží na inom počítači (Nastavenia → AI) — text tam odíde. AI len navrhne text, odosielaš ty.'],
    [{ suhlas_mimo_zariadenia: false, ollama_url: 'http://192.168.1.5:11434' }, 'Beží v zariadení, text nikam neodchádza. AI len navrhne text, odosielaš ty.'],
    [{ suhlas_mimo_zariadenia: true, ollama_url: 'http://localhost:11434' }, 'Beží v zariadení, text nikam neodchádza. AI len navrhne text, odosielaš ty.'],
    [undefined, 'Beží v zariadení, text nikam neodchádza. AI len navrhne text, odosielaš ty.'],
  ])('where the text goes: %j', (settings, note) => expect(whereNote(settings)).toBe(note));

  it.each([
    [0, 'Text navrhla AI — prečítaj ho a skontroluj príjemcov. Nič sa neodošle, kým neklikneš Odoslať.'],
    [1, 'Text navrhla AI v tvojom štýle (1 ukážka z Odoslaných) — prečítaj ho a skontroluj príjemcov. Nič sa neodošle, kým neklikneš Odoslať.'],
    [3, 'Text navrhla AI v tvojom štýle (3 ukážky z Odoslaných) — prečítaj ho a skontroluj príjemcov. Nič sa neodošle, kým neklikneš Odoslať.'],
  ])('style note with %i samples', (n, text) => expect(styleNote(answer('x', { styl_ukazok: n }))).toBe(text));

  it('a proposal from the reader brings all its findings', () => {
    const all = [{ druh: 'skryty_text', popis: 'Skrytý text' }];
    expect(noteOfProposal({ ...answer('Ahoj'), vsetkyNalezy: all })?.nalezy).toEqual(all);
    expect(noteOfProposal(undefined)).toBeNull();
  });
});
