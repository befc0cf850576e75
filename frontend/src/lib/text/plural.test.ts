import { describe, expect, it } from 'vitest';
import { COUNTED, count, plural, pluralForm, type CountedWord } from './plural';

const NUMBERS = [0, 1, 2, 4, 5, 11, 21, 22, 101] as const;

// Every counted word of the window at 0, 1, 2, 4, 5, 11, 21, 22 and 101, written out.
const TABLE: Record<CountedWord, string[]> = {
  sprava: ['0 správ', '1 správa', '2 správy', '4 správy', '5 správ', '11 správ', '21 správ', '22 správ', '101 správ'],
  spravu: ['0 správ', '1 správu', '2 správy', '4 správy', '5 správ', '11 správ', '21 správ', '22 správ', '101 správ'],
  ucet: ['0 účtov', '1 účet', '2 účty', '4 účty', '5 účtov', '11 účtov', '21 účtov', '22 účtov', '101 účtov'],
  subor: ['0 súborov', '1 súbor', '2 súbory', '4 súbory', '5 súborov', '11 súborov', '21 súborov', '22 súborov', '101 súborov'],
  adresa: ['0 adries', '1 adresa', '2 adresy', '4 adresy', '5 adries', '11 adries', '21 adries', '22 adries', '101 adries'],
  kontakt: ['0 kontaktov', '1 kontakt', '2 kontakty', '4 kontakty', '5 kontaktov', '11 kontaktov', '21 kontaktov', '22 kontaktov', '101 kontaktov'],
  obrazok: ['0 obrázkov', '1 obrázok', '2 obrázky', '4 obrázky', '5 obrázkov', '11 obrázkov', '21 obrázkov', '22 obrázkov', '101 obrázkov'],
  ukazka: ['0 ukážok', '1 ukážka', '2 ukážky', '4 ukážky', '5 ukážok', '11 ukážok', '21 ukážok', '22 ukážok', '101 ukážok'],
  znak: ['0 znakov', '1 znak', '2 znaky', '4 znaky', '5 znakov', '11 znakov', '21 znakov', '22 znakov', '101 znakov'],
  vybrana: ['0 vybraných', '1 vybraná', '2 vybrané', '4 vybrané', '5 vybraných', '11 vybraných', '21 vybraných', '22 vybraných', '101 vybraných'],
  nova: ['0 nových', '1 nová', '2 nové', '4 nové', '5 nových', '11 nových', '21 nových', '22 nových', '101 nových'],
  novaSprava: ['0 nových správ', '1 nová správa', '2 nové správy', '4 nové správy', '5 nových správ', '11 nových správ', '21 nových správ', '22 nových správ', '101 nových správ'],
  noveUpozornenie: ['0 nových upozornení', '1 nové upozornenie', '2 nové upozornenia', '4 nové upozornenia', '5 nových upozornení', '11 nových upozornení', '21 nových upozornení', '22 nových upozornení', '101 nových upozornení'],
  dalsia: ['0 ďalších', '1 ďalšia', '2 ďalšie', '4 ďalšie', '5 ďalších', '11 ďalších', '21 ďalších', '22 ďalších', '101 ďalších'],
  spravaSaZmaze: ['0 správ sa zmaže', '1 správa sa zmaže', '2 správy sa zmažú', '4 správy sa zmažú', '5 správ sa zmaže', '11 správ sa zmaže', '21 správ sa zmaže', '22 správ sa zmaže', '101 správ sa zmaže'],
};

describe('Slovak counts', () => {
  it('the table names every counted word', () => expect(Object.keys(TABLE).sort()).toEqual(Object.keys(COUNTED).sort()));

  describe.each(Object.entries(TABLE) as [CountedWord, string[]][])('%s', (word, want) => {
    it.each(NUMBERS.map((n, i) => [n, want[i]] as const))('%i → %s', (n, text) => expect(count(n, word)).toBe(text));
  });

  it('3 takes the plural, as 2 and 4 do', () => expect(pluralForm(3, COUNTED.sprava)).toBe('správy'));
  it('a number that is no count of 2 to 4 takes the genitive plural', () =>
    expect([-1, 1.5, 2.5, Number.NaN].map((n) => pluralForm(n, COUNTED.sprava))).toEqual(['správ', 'správ', 'správ', 'správ']));
  it('a word of its own', () => expect(plural(3, ['deň', 'dni', 'dní'])).toBe('3 dni'));
});
