// Counts in Slovak: the form of the counted word follows the number. Only 1 takes the singular
// ("1 správa") and only 2, 3 and 4 the plural ("3 správy"); 0 and every other number (5, 11,
// 21, 22, 101 …) take the genitive plural ("5 správ", "21 správ"). Every count the window shows
// goes through `plural` with the three forms of its word, kept together in `COUNTED`.

// The singular, the plural for 2 to 4, the genitive plural for the rest.
export type Forms = readonly [one: string, few: string, many: string];

export function pluralForm(n: number, [one, few, many]: Forms): string {
  if (n === 1) return one;
  if (n === 2 || n === 3 || n === 4) return few;
  return many;
}

// "{n} {form}": the number and its word.
export function plural(n: number, forms: Forms): string {
  return `${n} ${pluralForm(n, forms)}`;
}

// The counted words of the window, with the words that agree with them where a phrase counts
// (an adjective, a verb). A phrase is listed whole so that its parts never disagree.
export const COUNTED = {
  sprava: ['správa', 'správy', 'správ'],
  // after "na" (accusative): "na 1 správu", "na 3 správy", "na 5 správ"
  spravu: ['správu', 'správy', 'správ'],
  ucet: ['účet', 'účty', 'účtov'],
  subor: ['súbor', 'súbory', 'súborov'],
  adresa: ['adresa', 'adresy', 'adries'],
  kontakt: ['kontakt', 'kontakty', 'kontaktov'],
  obrazok: ['obrázok', 'obrázky', 'obrázkov'],
  ukazka: ['ukážka', 'ukážky', 'ukážok'],
  znak: ['znak', 'znaky', 'znakov'],
  // a selection of messages: "1 vybraná", "3 vybrané", "5 vybraných"
  vybrana: ['vybraná', 'vybrané', 'vybraných'],
  // unread messages of a mailbox: "1 nová", "3 nové", "5 nových"
  nova: ['nová', 'nové', 'nových'],
  novaSprava: ['nová správa', 'nové správy', 'nových správ'],
  noveUpozornenie: ['nové upozornenie', 'nové upozornenia', 'nových upozornení'],
  // more events of a calendar day: "+1 ďalšia", "+3 ďalšie", "+5 ďalších"
  dalsia: ['ďalšia', 'ďalšie', 'ďalších'],
  spravaSaZmaze: ['správa sa zmaže', 'správy sa zmažú', 'správ sa zmaže'],
} as const satisfies Record<string, Forms>;

export type CountedWord = keyof typeof COUNTED;

// "{n} {word}" of a word of `COUNTED`.
export function count(n: number, word: CountedWord): string {
  return plural(n, COUNTED[word]);
}
