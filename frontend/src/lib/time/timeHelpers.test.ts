import { describe, expect, it } from 'vitest';
import { atHour, nextFullHour, snoozePresets, whenLabel } from './timeHelpers';

// Local times in Europe/Bratislava (the test zone): 2026-10-12 is a Monday; summer time ends
// on Sunday 2026-10-25 at 03:00 and starts on Sunday 2026-03-29 at 02:00.
const at = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi);
const local = (t: Date) =>
  `${t.getFullYear()}-${t.getMonth() + 1}-${t.getDate()} ${String(t.getHours()).padStart(2, '0')}:${String(t.getMinutes()).padStart(2, '0')}`;
const presets = (now: Date) => snoozePresets(now).map((p) => [p.l, local(p.t)]);

describe('snoozePresets', () => {
  it('runs in the test zone', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('Europe/Bratislava');
  });

  it.each([
    ['14:59', at(2026, 10, 12, 14, 59), '2026-10-12 18:00'],
    ['15:30', at(2026, 10, 12, 15, 30), '2026-10-12 18:30'],
    ['20:59', at(2026, 10, 12, 20, 59), '2026-10-12 23:59'],
    ['21:30', at(2026, 10, 12, 21, 30), null],
  ])('"Neskôr dnes" at %s', (_n, now, later) => {
    const got = presets(now).find(([l]) => l === 'Neskôr dnes');
    expect(got?.[1] ?? null).toBe(later);
  });

  it.each([
    ['Monday', at(2026, 10, 12, 10), [['Neskôr dnes', '2026-10-12 18:00'], ['Zajtra ráno', '2026-10-13 08:00'], ['Tento víkend', '2026-10-17 09:00'], ['Budúci týždeň', '2026-10-19 08:00']]],
    ['Thursday', at(2026, 10, 15, 16), [['Neskôr dnes', '2026-10-15 19:00'], ['Zajtra ráno', '2026-10-16 08:00'], ['Tento víkend', '2026-10-17 09:00'], ['Budúci týždeň', '2026-10-19 08:00']]],
    ['Friday', at(2026, 10, 16, 10), [['Neskôr dnes', '2026-10-16 18:00'], ['Zajtra ráno', '2026-10-17 08:00'], ['Budúci týždeň', '2026-10-19 08:00']]],
    ['Saturday', at(2026, 10, 17, 10), [['Neskôr dnes', '2026-10-17 18:00'], ['Zajtra ráno', '2026-10-18 08:00'], ['Budúci týždeň', '2026-10-19 08:00']]],
    ['Sunday', at(2026, 10, 18, 22), [['Zajtra ráno', '2026-10-19 08:00'], ['Budúci týždeň', '2026-10-19 08:00']]],
  ])('on %s', (_n, now, want) => expect(presets(now)).toEqual(want));

  it('across the end of summer time the calendar wins: tomorrow is 08:00, not 07:00', () => {
    // Saturday 24 October: the night to Sunday has 25 hours.
    expect(presets(at(2026, 10, 24, 23))).toEqual([['Zajtra ráno', '2026-10-25 08:00'], ['Budúci týždeň', '2026-10-26 08:00']]);
    const sunday = snoozePresets(at(2026, 10, 24, 23))[0].t;
    expect(sunday.getTime() - at(2026, 10, 24, 23).getTime()).toBe(10 * 3_600_000);
  });

  it('across the start of summer time: Monday 08:00 after a 23-hour Sunday', () => {
    const [, nextWeek] = snoozePresets(at(2026, 3, 28, 23, 30));
    expect(local(nextWeek.t)).toBe('2026-3-30 08:00');
    expect(presets(at(2026, 3, 29, 1, 30))[0]).toEqual(['Neskôr dnes', '2026-3-29 18:00']);
  });

  it('atHour keeps the day and sets the time', () => {
    expect(local(atHour(at(2026, 10, 25, 1), 18))).toBe('2026-10-25 18:00');
    expect(atHour(at(2026, 10, 25, 1), 18, 30).getSeconds()).toBe(0);
  });
});

describe('whenLabel', () => {
  const now = at(2026, 10, 12, 10);
  const time = (d: Date) => d.toLocaleTimeString('sk-SK', { hour: '2-digit', minute: '2-digit' });
  it('today and tomorrow', () => {
    expect(whenLabel(at(2026, 10, 12, 18), now)).toBe(`dnes ${time(at(2026, 10, 12, 18))}`);
    expect(whenLabel(at(2026, 10, 13, 8), now)).toBe(`zajtra ${time(at(2026, 10, 13, 8))}`);
    expect(whenLabel(at(2026, 10, 13, 8), now)).toMatch(/^zajtra 08:00$/);
  });
  it('further away: short weekday, day and month, then the time', () => {
    const d = at(2026, 10, 17, 9);
    expect(whenLabel(d, now)).toBe(`${d.toLocaleDateString('sk-SK', { weekday: 'short', day: 'numeric', month: 'numeric' })} ${time(d)}`);
  });
  it('reads RFC 3339 texts', () => {
    expect(whenLabel(at(2026, 10, 12, 18).toISOString(), now)).toMatch(/^dnes 18:00$/);
  });
  it('tomorrow across the change of time', () => {
    expect(whenLabel(at(2026, 10, 25, 8), at(2026, 10, 24, 23))).toMatch(/^zajtra 08:00$/);
  });
});

describe('nextFullHour', () => {
  it.each([
    [at(2026, 10, 12, 10, 20), '2026-10-12T11:00'],
    [at(2026, 10, 12, 10, 0), '2026-10-12T11:00'],
    [at(2026, 12, 31, 23, 40), '2027-01-01T00:00'],
    [at(2026, 10, 12, 23, 40), '2026-10-13T00:00'],
  ])('%s → %s', (now, text) => expect(nextFullHour(now)).toBe(text));
});
