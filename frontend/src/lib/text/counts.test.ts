// The window's counted texts, each where it is made, at 1, 3, 5 and 22: the count decides the form
// of its word (the Svelte views' counts are checked in the browser tests).
import { describe, expect, it } from 'vitest';
import type { AppState } from '../frame/appState.svelte';
import type { MessageRow, ZorveloNotifikacia } from '../api/types';
import { folderSubtitle } from '../list/folders';
import { deletePhrase, imageWord } from '../list/phrases';
import { importedText } from '../dav/davTab';
import { styleNote } from '../compose/composerAi.svelte';
import { rulesAppliedText } from '../rules/rulesTab';
import { accountsNoun, unreadNoun } from '../zorvelo/zorveloView';
import { messageWord } from '../companionMail/threads';
import { accountWord } from '../settings/groups';
import { newMailNotifications } from '../frame/newMail';
import { companionNotices } from '../frame/companion';
import type { AiVysledok } from '../ai/types';

const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ from_name: `O${i}`, from_email: '', subject: `s${i}` }) as MessageRow);
const notices = (n: number) => Array.from({ length: n }, (_, i) => ({ nazov: `n${i}`, text: '' }) as ZorveloNotifikacia);
const accounts = (n: number) => ({ accounts: Array.from({ length: n }, (_, i) => ({ id: `a${i}` })), currentView: { accountId: '*', folder: '__all__' } }) as unknown as AppState;

const TEXTS: Array<[string, (n: number) => string, [string, string, string, string]]> = [
  ['the unified inbox under its title', (n) => folderSubtitle(accounts(n)), ['1 účet', '3 účty', '5 účtov', '22 účtov']],
  ['the delete question', (n) => `${n} ${deletePhrase(n)}`, ['1 správa sa zmaže', '3 správy sa zmažú', '5 správ sa zmaže', '22 správ sa zmaže']],
  ['the insecure pictures', (n) => `${n} ${imageWord(n)}`, ['1 obrázok', '3 obrázky', '5 obrázkov', '22 obrázkov']],
  ['a DAV import', (n) => importedText('Práca', n), ['Práca: 1 kontakt v cache.', 'Práca: 3 kontakty v cache.', 'Práca: 5 kontaktov v cache.', 'Práca: 22 kontaktov v cache.']],
  ['the composer\'s AI note', (n) => styleNote({ text: '', styl_ukazok: n } as AiVysledok).split(' — ')[0],
    ['Text navrhla AI v tvojom štýle (1 ukážka z Odoslaných)', 'Text navrhla AI v tvojom štýle (3 ukážky z Odoslaných)', 'Text navrhla AI v tvojom štýle (5 ukážok z Odoslaných)', 'Text navrhla AI v tvojom štýle (22 ukážok z Odoslaných)']],
  ['rules applied now', rulesAppliedText, ['Uplatnené na 1 správu.', 'Uplatnené na 3 správy.', 'Uplatnené na 5 správ.', 'Uplatnené na 22 správ.']],
  ['companion accounts', (n) => `${n} ${accountsNoun(n)}`, ['1 účet', '3 účty', '5 účtov', '22 účtov']],
  ['a companion mailbox\'s unread', (n) => `${n} ${unreadNoun(n)}`, ['1 nová', '3 nové', '5 nových', '22 nových']],
  ['a companion thread', (n) => `${n} ${messageWord(n)}`, ['1 správa', '3 správy', '5 správ', '22 správ']],
  ['an account group', (n) => `${n} ${accountWord(n)}`, ['1 účet', '3 účty', '5 účtov', '22 účtov']],
];

describe('counted texts of the window', () => {
  describe.each(TEXTS)('%s', (_, text, want) => {
    it.each([1, 3, 5, 22].map((n, i) => [n, want[i]] as const))('%i → %s', (n, w) => expect(text(n)).toBe(w));
  });

  // The notifications sum up four and more; fewer stand one by one.
  it.each([
    [4, 'Pelinar: 4 nové správy', 'Zorvelo: 4 nové upozornenia'],
    [5, 'Pelinar: 5 nových správ', 'Zorvelo: 5 nových upozornení'],
    [22, 'Pelinar: 22 nových správ', 'Zorvelo: 22 nových upozornení'],
  ])('%i new: the summaries', (n, mail, companion) => {
    expect(newMailNotifications(rows(n))[0].title).toBe(mail);
    expect(companionNotices(notices(n))[0].title).toBe(companion);
  });
});
