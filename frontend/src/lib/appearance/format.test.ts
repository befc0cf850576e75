import { describe, expect, it } from 'vitest';
import { formatListDate, formatSize, initials } from './format';

describe('formatSize', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1 kB'], [1536, '2 kB'], [1_048_575, '1024 kB'], [1_048_576, '1.0 MB'], [5_242_880, '5.0 MB'], [1_572_864, '1.5 MB'],
  ])('%i bytes → %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe('initials', () => {
  it.each([
    ['Veduzov Oredi', '', 'VO'],
    ['', 'jan.kral@example.test', 'JK'],
    ['Osobný', '', 'OS'],
    ['', '', '?'],
    ['  Zuzana   Mrázková ', '', 'ZM'],
    ['anna_maria-kral', '', 'AM'],
    ['', 'x@y', 'XY'],
    ['Ľubo', 'l@x', 'ĽU'],
  ])('%j, %j → %s', (name, email, text) => expect(initials(name, email)).toBe(text));
});

describe('formatListDate', () => {
  const now = new Date(2026, 9, 14, 16, 0);
  const sk = (d: Date, o: Intl.DateTimeFormatOptions) => d.toLocaleString('sk-SK', o);
  it.each([
    ['', ''],
    ['nie je dátum', 'nie je dátum'],
    [new Date(2026, 9, 14, 9, 5).toISOString(), sk(new Date(2026, 9, 14, 9, 5), { hour: '2-digit', minute: '2-digit' })],
    [new Date(2026, 2, 3, 9, 5).toISOString(), sk(new Date(2026, 2, 3), { day: 'numeric', month: 'numeric' })],
    [new Date(2025, 11, 31, 23, 0).toISOString(), sk(new Date(2025, 11, 31), { day: 'numeric', month: 'numeric', year: 'numeric' })],
  ])('%j → %j', (value, text) => expect(formatListDate(value, now)).toBe(text));

  it('today shows two-digit hours and minutes', () => {
    expect(formatListDate(new Date(2026, 9, 14, 9, 5).toISOString(), now)).toMatch(/^09:05$/);
  });
});
