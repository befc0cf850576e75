import { describe, expect, it } from 'vitest';
import { addressOf, displayNameOf, formatAddress, isValidAddress, normalizeAddress, splitAddresses } from './addresses';

describe('address functions', () => {
  it.each([
    ['Jana Králová <jana@firma.sk>', 'jana@firma.sk'],
    ['  jana@firma.sk ', 'jana@firma.sk'],
    ['<MAILTO:jana@firma.sk>', 'jana@firma.sk'],
    ['mailto:jana@firma.sk', 'jana@firma.sk'],
    ['Jana <jana@firma.sk', 'Jana <jana@firma.sk'],
    ['"A <b>" <c@d.sk>', 'b'],
  ])('addressOf(%j)', (text, want) => expect(addressOf(text)).toBe(want));

  it.each([
    ['Jana Králová <jana@firma.sk>', 'Jana Králová'],
    ['"Král, Ján" <jan@firma.sk>', 'Král, Ján'],
    ['"Ján \\"Jano\\" Kráľ" <jan@firma.sk>', 'Ján "Jano" Kráľ'],
    ['<jan@firma.sk>', ''],
    ['jan@firma.sk', ''],
  ])('displayNameOf(%j)', (text, want) => expect(displayNameOf(text)).toBe(want));

  it.each([
    ['jana@firma.sk', true],
    ['jana.kralova+news@mail.firma.sk', true],
    ['jana@firma', false],
    ['jana@.sk', false],
    ['jana@firma.', false],
    ['@firma.sk', false],
    ['jana kralova@firma.sk', false],
    ['jana@fir@ma.sk', false],
    ['jana;x@firma.sk', false],
    ['"jana"@firma.sk', false],
    ['jana@firma.sk:25', false],
    ['', false],
  ])('isValidAddress(%j) = %s', (address, want) => expect(isValidAddress(address)).toBe(want));

  it.each([
    ['', 'jan@firma.sk', 'jan@firma.sk'],
    ['  JAN@firma.sk ', 'jan@firma.sk', 'jan@firma.sk'],
    ['Ján Kráľ', 'jan@firma.sk', 'Ján Kráľ <jan@firma.sk>'],
    ['Kráľ, Ján', 'jan@firma.sk', '"Kráľ, Ján" <jan@firma.sk>'],
    ['J. Kráľ', 'jan@firma.sk', '"J. Kráľ" <jan@firma.sk>'],
    ['Ján "Jano" Kráľ', 'jan@firma.sk', '"Ján \\"Jano\\" Kráľ" <jan@firma.sk>'],
    ['a\\b', 'jan@firma.sk', '"a\\\\b" <jan@firma.sk>'],
  ])('formatAddress(%j, %j)', (name, address, want) => expect(formatAddress(name, address)).toBe(want));

  it.each([
    ['  jan@firma.sk ', 'jan@firma.sk'],
    ['Kráľ, Ján <jan@firma.sk>', '"Kráľ, Ján" <jan@firma.sk>'],
    ['"Ján" <jan@firma.sk>', 'Ján <jan@firma.sk>'],
    ['<jan@firma.sk>', 'jan@firma.sk'],
  ])('normalizeAddress(%j)', (text, want) => expect(normalizeAddress(text)).toBe(want));

  it.each([
    ['', []],
    ['a@b.sk, c@d.sk; e@f.sk\ng@h.sk', ['a@b.sk', 'c@d.sk', 'e@f.sk', 'g@h.sk']],
    ['Jana <jana@firma.sk>; eva@firma.sk', ['Jana <jana@firma.sk>', 'eva@firma.sk']],
    ['"Kráľ, Ján" <jan@firma.sk>, eva@firma.sk', ['"Kráľ, Ján" <jan@firma.sk>', 'eva@firma.sk']],
    ['Kráľ, Ján <jan@firma.sk>', ['"Kráľ, Ján" <jan@firma.sk>']],
    ['Kráľ, Ján, <jan@firma.sk>', ['"Kráľ, Ján" <jan@firma.sk>']],
    ['<a,b@c.sk>', ['<a,b@c.sk>']],
    // a backslash does not protect a quote: the comma splits, and the name joins its address again
    ['"a\\", b" <x@y.sk>', ['"\\"a\\\\\\", b\\"" <x@y.sk>']],
    [' , ;; ', []],
    ['Jana', ['Jana']],
  ])('splitAddresses(%j)', (text, want) => expect(splitAddresses(text)).toEqual(want));
});
