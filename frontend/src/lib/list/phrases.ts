// Texts of the list that change with a number, and the public free-mail providers, for which a
// spam rule never covers the whole domain.
import { COUNTED, pluralForm } from '../text/plural';

// "1 správa sa zmaže", "3 správy sa zmažú", "5 správ sa zmaže".
export function deletePhrase(n: number): string {
  return pluralForm(n, COUNTED.spravaSaZmaze);
}

// "1 obrázok", "3 obrázky", "5 obrázkov".
export function imageWord(n: number): string {
  return pluralForm(n, COUNTED.obrazok);
}

export const freeMailDomains: ReadonlySet<string> = new Set([
  'gmail.com',
  'googlemail.com',
  'outlook.com',
  'hotmail.com',
  'live.com',
  'msn.com',
  'yahoo.com',
  'ymail.com',
  'aol.com',
  'icloud.com',
  'me.com',
  'mac.com',
  'proton.me',
  'protonmail.com',
  'gmx.com',
  'gmx.net',
  'mail.com',
  'yandex.com',
  'zoho.com',
  'tutanota.com',
  'azet.sk',
  'centrum.sk',
  'pobox.sk',
  'zoznam.sk',
  'post.sk',
  'seznam.cz',
  'centrum.cz',
]);
