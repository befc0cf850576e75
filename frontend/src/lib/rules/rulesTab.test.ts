import { describe, expect, it } from 'vitest';
import type { Profile } from '../api/types';
import { showsSpamBanner, type SpamRule } from '../list/spam';
import {
  actionChoice,
  actionFor,
  canApplyRules,
  canApplySpam,
  ensureSpamSettings,
  moveAction,
  newMailRule,
  normalizeSpamValue,
  REFUSAL,
  rulesAppliedText,
  spamAppliedText,
  swapRules,
  withTabSpamRule,
  type MailRule,
} from './rulesTab';

describe('normalizeSpamValue', () => {
  it.each([
    ['blok', 'obchod.sk', '@obchod.sk'],
    ['blok', '  @Obchod.SK ', '@obchod.sk'],
    ['blok', 'Ponuky@Obchod.sk', 'ponuky@obchod.sk'],
    ['povol', 'a.b+c@sub.firma.co.uk', 'a.b+c@sub.firma.co.uk'],
    ['blok', 'sk', null],
    ['blok', '@sk', null],
    ['blok', '@ob_chod.sk', null],
    ['blok', 'jana novak@obchod.sk', null],
    ['blok', '<jana@obchod.sk>', null],
    ['blok', '"jana"@obchod.sk', null],
    ['blok', 'jana@', null],
    ['blok', '   ', null],
    ['slovo', ' Výhra ', 'výhra'],
    ['slovo', 'ab', 'ab'],
    ['slovo', 'x', null],
    ['slovo', 'a'.repeat(200), 'a'.repeat(200)],
    ['slovo', 'a'.repeat(201), null],
    ['blok', `${'a'.repeat(191)}@obchod.sk`, null],
    ['blok', `${'a'.repeat(190)}@obchod.sk`, `${'a'.repeat(190)}@obchod.sk`],
  ])('%s %j → %j', (druh, text, want) => {
    expect(normalizeSpamValue(druh, text)).toBe(want);
  });

  it('names what it wants when it refuses', () => {
    expect(REFUSAL('slovo')).toBe('Slovo musí mať aspoň 2 znaky.');
    expect(REFUSAL('blok')).toMatch(/^Zadaj e-mailovú adresu \(.+@.+\) alebo doménu \(@.+\)\.$/);
  });
});

describe('adding a spam rule in the tab', () => {
  const rule = (id: string, druh: SpamRule['druh'], hodnota: string, ucet = ''): SpamRule => ({ id, druh, hodnota, ucet, vytvorene: '' });
  const now = new Date('2026-12-01T08:00:00Z');
  it.each([
    ['"blok" replaces "povol" of the same value and account', [rule('1', 'povol', 'x@y.sk')], 'blok', 'x@y.sk', '', ['blok x@y.sk ']],
    ['the same value for another account stays beside it', [rule('1', 'povol', 'x@y.sk', 'jana@firma.sk')], 'blok', 'x@y.sk', '', ['povol x@y.sk jana@firma.sk', 'blok x@y.sk ']],
    ['a word rule of the same text is another family', [rule('1', 'slovo', 'vyhra')], 'blok', 'vyhra', '', ['slovo vyhra ', 'blok vyhra ']],
    ['a word rule replaces the same word', [rule('1', 'slovo', 'vyhra'), rule('2', 'blok', '@z.sk')], 'slovo', 'vyhra', '', ['blok @z.sk ', 'slovo vyhra ']],
    ['other values stay in order', [rule('1', 'blok', 'a@b.sk'), rule('2', 'povol', 'c@d.sk')], 'povol', 'e@f.sk', 'jana@firma.sk', ['blok a@b.sk ', 'povol c@d.sk ', 'povol e@f.sk jana@firma.sk']],
  ] as const)('%s', (_, before, druh, hodnota, ucet, want) => {
    const out = withTabSpamRule(before, druh, hodnota, ucet, now);
    expect(out.map((r) => `${r.druh} ${r.hodnota} ${r.ucet}`)).toEqual(want);
    expect(out.at(-1)).toMatchObject({ id: `s${now.getTime().toString(36)}`, vytvorene: '2026-12-01T08:00:00.000Z' });
  });
});

describe('spam settings of the profile copy', () => {
  it.each([
    ['no object', {}, { pravidla: [], skore: true, prah: 5 }],
    ['null', { spam: null }, { pravidla: [], skore: true, prah: 5 }],
    ['missing score and zero threshold', { spam: { pravidla: [], prah: 0 } }, { pravidla: [], skore: true, prah: 5 }],
    ['kept as set', { spam: { pravidla: [], skore: false, prah: 8 } }, { pravidla: [], skore: false, prah: 8 }],
  ])('%s', (_, given, want) => {
    const p = structuredClone(given) as unknown as Profile;
    const s = ensureSpamSettings(p);
    expect(s).toEqual(want);
    expect((p as { spam: unknown }).spam).toBe(s);
  });
});

describe('mail rules', () => {
  const r = (over: Partial<MailRule>): MailRule => ({ ...newMailRule(new Date(0)), ...over });
  it('a new rule archives mail of a sender', () => {
    expect(newMailRule(new Date(1_700_000_000_000))).toEqual({ id: `r${(1_700_000_000_000).toString(36)}`, name: '', enabled: true, field: 'from', contains: '', action: 'archive' });
  });
  it.each([
    ['archive', 'archive'],
    ['move:', 'move'],
    ['move:Projekty/2026', 'move'],
    ['flag', 'flag'],
  ])('the action %j shows as %j', (action, choice) => expect(actionChoice(action)).toBe(choice));
  it.each([
    ['move', 'archive', 'move:'],
    ['move', 'move:Faktúry', 'move:Faktúry'],
    ['flag', 'move:Faktúry', 'flag'],
  ])('choosing %j over %j gives %j', (choice, current, want) => expect(actionFor(choice, current)).toBe(want));
  it('the typed folder is trimmed', () => expect(moveAction('  Faktúry ')).toBe('move:Faktúry'));
  it.each([
    [[], false],
    [[r({ contains: '  ' })], false],
    [[r({ contains: 'news', enabled: false })], false],
    [[r({ contains: 'news', enabled: false }), r({ contains: 'x' })], true],
  ])('apply on unread is offered: %#', (rules, want) => expect(canApplyRules(rules)).toBe(want));
  it('moving swaps neighbours and stops at the ends', () => {
    const rules = [r({ id: 'a' }), r({ id: 'b' }), r({ id: 'c' })];
    swapRules(rules, 0, 1);
    swapRules(rules, 2, 3);
    swapRules(rules, 0, -1);
    expect(rules.map((x) => x.id)).toEqual(['b', 'a', 'c']);
  });
});

describe('answers of the apply buttons', () => {
  it.each([
    [0, 'Žiadna neprečítaná správa v doručených sa nezhodla.'],
    [1, 'Uplatnené na 1 správu.'],
    [2, 'Uplatnené na 2 správy.'],
    [4, 'Uplatnené na 4 správy.'],
    [5, 'Uplatnené na 5 správ.'],
    [21, 'Uplatnené na 21 správ.'],
  ])('rules %i', (n, want) => expect(rulesAppliedText(n)).toBe(want));
  it.each([
    [0, 'V doručených nič nezodpovedá blokovaniu.'],
    [3, 'Do Spamu presunuté: 3.'],
  ])('spam %i', (n, want) => expect(spamAppliedText(n)).toBe(want));
  it.each([
    [[], false],
    [[{ druh: 'povol' }], false],
    [[{ druh: 'povol' }, { druh: 'slovo' }], true],
    [[{ druh: 'blok' }], true],
  ])('spam apply is offered: %#', (rules, want) => expect(canApplySpam(rules as SpamRule[])).toBe(want));
});

describe('spam banner', () => {
  const v = (skore: number, prah: number, dovody: string[]) => ({ skore, prah, dovody });
  it.each([
    ['no verdict', null, 'INBOX', false],
    ['no reasons, even in the junk folder', v(9, 5, []), 'Junk', false],
    ['below the threshold outside the junk folder', v(4, 5, ['skracovač']), 'INBOX', false],
    ['at the threshold', v(5, 5, ['skracovač']), '', true],
    ['below the threshold in the junk folder', v(1, 5, ['skracovač']), 'Junk', true],
  ])('%s', (_, spam, role, want) => expect(showsSpamBanner(spam, role)).toBe(want));
});
