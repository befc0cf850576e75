// The calendar's rules: placing events on days, the agenda, labels, the view's titles and
// ranges, the hour grid, and loading from both sources on the fake back end.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import { CalendarState, loadCalendar, NO_SOURCE } from './calendarState.svelte';
import { eventBox, moveAnchor, readMode, viewRange, viewTitle, visibleDays, type CalendarMode } from './calendarView';
import { agendaPlace, agendaTime, calendarDays, calendarGroups, calendarSources, dayLabel, fromDavEvent, isoDate, loadRange, whenText, type CalendarEvent, type DavEvent } from './events';

const ev = (over: Partial<CalendarEvent>): CalendarEvent => ({
  id: 'x', zdroj: 'Práca', nazov: 'Porada', datum: '2026-03-05', datum_do: null, cas: null, cas_do: null,
  cely_den: false, farba: '#336699', poznamka: null, miesto: null, odkaz: null, ...over,
});
const dav = (over: Partial<DavEvent>): DavEvent => ({
  uid: 'u1', title: 'Obed', date: '2026-12-18', date_to: null, time: '12:00', time_to: '13:00', all_day: false,
  location: '', calendar: 'Domov', color: '#aa3300', ...over,
});
const NOW = new Date(2026, 11, 17, 10, 0);

describe('calendarDays', () => {
  it.each([
    ['one day', ev({}), ['2026-03-05']],
    ['from the 5th to the 7th', ev({ datum_do: '2026-03-07' }), ['2026-03-05', '2026-03-06', '2026-03-07']],
    ['an all-day DAV event ending the next day', fromDavEvent(dav({ date: '2026-03-05', date_to: '2026-03-06', time: null, time_to: null, all_day: true })), ['2026-03-05', '2026-03-06']],
    ['across a month end', ev({ datum: '2026-02-27', datum_do: '2026-03-02' }), ['2026-02-27', '2026-02-28', '2026-03-01', '2026-03-02']],
    ['an end before the start', ev({ datum_do: '2026-03-01' }), []],
  ])('%s', (_, e, days) => {
    expect([...calendarDays([e]).keys()]).toEqual(days);
  });

  it('stops after 62 days', () => {
    const days = [...calendarDays([ev({ datum: '2026-01-01', datum_do: '2026-12-31' })]).keys()];
    expect(days.length).toBe(62);
    expect(days.at(-1)).toBe('2026-03-03');
  });

  it('orders a day by time, untimed and all-day events first, both sources merged', () => {
    const list = calendarDays([
      ev({ nazov: 'b', cas: '14:00' }),
      fromDavEvent(dav({ title: 'a', date: '2026-03-05', time: '09:30' })),
      ev({ nazov: 'untimed' }),
      ev({ nazov: 'all-day', cely_den: true, cas: '08:00' }),
    ]).get('2026-03-05')!;
    expect(list.map((e) => e.nazov)).toEqual(['untimed', 'all-day', 'a', 'b']);
  });
});

describe('dayLabel and the agenda', () => {
  it.each([
    ['2026-12-17', /^Dnes · štvrtok 17\. decembra$/],
    ['2026-12-18', /^Zajtra · piatok 18\. decembra$/],
    ['2026-12-16', /^Včera · streda 16\. decembra$/],
    ['2026-12-24', /^štvrtok 24\. decembra$/],
  ])('%s', (date, label) => {
    expect(dayLabel(date, NOW)).toMatch(label);
  });

  it('groups by start date, ascending, an event of several days once, by time within a day', () => {
    const groups = calendarGroups([
      ev({ nazov: 'neskôr', datum: '2026-12-18', cas: '15:00' }),
      ev({ nazov: 'dlhé', datum: '2026-12-17', datum_do: '2026-12-20' }),
      ev({ nazov: 'skôr', datum: '2026-12-18', cas: '08:00' }),
      ev({ nazov: 'bez času', datum: '2026-12-18' }),
    ], NOW);
    expect(groups.map((g) => [g.date, g.events.map((e) => e.nazov)])).toEqual([
      ['2026-12-17', ['dlhé']],
      ['2026-12-18', ['bez času', 'skôr', 'neskôr']],
    ]);
    expect(groups[1].label).toMatch(/^Zajtra · /);
  });

  it.each([
    ['all-day', ev({ cely_den: true, cas: '10:00' }), 'celý deň'],
    ['not all-day without a time', ev({}), 'celý deň'],
    ['start and end', ev({ cas: '09:00', cas_do: '10:30' }), '09:00–10:30'],
    ['start only', ev({ cas: '09:00' }), '09:00'],
  ])('agenda time: %s', (_, e, text) => {
    expect(agendaTime(e)).toBe(text);
  });

  it.each([
    [ev({ miesto: 'Sála 2' }), 'Sála 2 · Práca'],
    [ev({ zdroj: '' }), ''],
    [ev({ miesto: 'Sála 2', zdroj: '' }), 'Sála 2'],
  ])('agenda place line %#', (e, text) => {
    expect(agendaPlace(e)).toBe(text);
  });

  it.each([
    [ev({ datum: '2026-12-17', cas: '09:00', cas_do: '10:00' }), /^Dnes · .* · 09:00–10:00$/],
    [ev({ datum: '2026-12-17', datum_do: '2026-12-18', cely_den: true }), /^Dnes · .* – Zajtra · .* · celý deň$/],
    [ev({ datum: '2026-12-17', datum_do: '2026-12-17' }), /^Dnes · štvrtok 17\. decembra · celý deň$/],
  ])('the detail\'s "Kedy" %#', (e, text) => {
    expect(whenText(e, NOW)).toMatch(text);
  });
});

describe('fromDavEvent', () => {
  it('maps every field; an empty place becomes none and DAV events have no note or link', () => {
    expect(fromDavEvent(dav({ date_to: '2026-12-19' }))).toEqual({
      id: 'u1', zdroj: 'Domov', nazov: 'Obed', datum: '2026-12-18', datum_do: '2026-12-19', cas: '12:00', cas_do: '13:00',
      cely_den: false, farba: '#aa3300', miesto: null, poznamka: null, odkaz: null,
    });
    expect(fromDavEvent(dav({ location: 'Bistro' })).miesto).toBe('Bistro');
  });
});

describe('the calendar view', () => {
  // Thursday 5 March 2026
  const A = new Date(2026, 2, 5);
  it.each<[CalendarMode, Date, string, string, string]>([
    ['den', A, '5. – 5. marec 2026', '2026-03-05', '2026-03-05'],
    ['3dni', A, '5. – 7. marec 2026', '2026-03-05', '2026-03-07'],
    ['3dni', new Date(2026, 2, 30), '30.mar – 1.apr 2026', '2026-03-30', '2026-04-01'],
    ['tyzden', A, '2. – 8. marec 2026', '2026-03-02', '2026-03-08'],
    ['tyzden', new Date(2026, 11, 31), '28.dec – 3.jan 2027', '2026-12-28', '2027-01-03'],
    ['mesiac', A, 'marec 2026', '2026-02-23', '2026-04-05'],
    ['rok', A, '2026', '2026-01-01', '2026-12-31'],
  ])('%s at %s: title and range', (mode, anchor, title, from, to) => {
    expect(viewTitle(mode, anchor)).toBe(title);
    expect(viewRange(mode, anchor)).toEqual({ from, to });
  });

  it('the month shows 42 days from a Monday', () => {
    const days = visibleDays('mesiac', A);
    expect(days.length).toBe(42);
    expect(days.every((d, i) => i % 7 !== 0 || d.getDay() === 1)).toBe(true);
  });

  it.each<[CalendarMode, -1 | 1, string]>([
    ['rok', -1, '2025-03-01'],
    ['mesiac', 1, '2026-04-01'],
    ['tyzden', 1, '2026-03-12'],
    ['3dni', -1, '2026-03-02'],
    ['den', 1, '2026-03-06'],
  ])('%s moves by one step %s', (mode, step, to) => {
    expect(isoDate(moveAnchor(mode, A, step))).toBe(to);
  });

  it.each([
    ['mesiac', 'mesiac'], ['rok', 'rok'], ['3dni', '3dni'], [null, 'mesiac'], ['week', 'mesiac'],
  ])('stored mode %s reads as %s', (stored, mode) => {
    expect(readMode(stored)).toBe(mode);
  });

  it.each([
    ['start and end', { cas: '09:30', cas_do: '11:00' }, 9.5 * 48, 1.5 * 48 - 2],
    ['no end: one hour', { cas: '09:00' }, 9 * 48, 46],
    ['ten minutes: half an hour', { cas: '09:00', cas_do: '09:10' }, 9 * 48, 22],
    ['an end before the start: half an hour', { cas: '09:00', cas_do: '08:00' }, 9 * 48, 22],
  ])('hour grid box: %s', (_, times, top, height) => {
    expect(eventBox(ev(times))).toEqual({ top, height });
  });
});

describe('loadRange and sources', () => {
  const now = new Date('2026-12-17T23:30:00Z');
  it.each([
    [null, '2026-12-16', '2027-02-15'],
    [{ from: '2026-11-30', to: '2027-01-10' }, '2026-11-30', '2027-02-15'],
    [{ from: '2026-01-01', to: '2026-12-31' }, '2026-01-01', '2027-02-15'],
    [{ from: '2027-01-01', to: '2027-12-31' }, '2026-12-16', '2027-12-31'],
  ])('asked %j', (asked, from, to) => {
    expect(loadRange(now, asked)).toEqual({ from, to });
  });

  it.each([
    [{}, false, false],
    [{ zorvelo: { url: 'https://z.test' } }, true, false],
    [{ dav: [{ calendars: [{ enabled: false }] }] }, false, false],
    [{ dav: [{ calendars: [] }, { calendars: [{ enabled: false }, { enabled: true }] }] }, false, true],
  ])('%j', (profile, companion, davOn) => {
    expect(calendarSources(profile)).toEqual({ companion, dav: davOn });
  });
});

describe('loadCalendar', () => {
  let backend: FakeBackend;
  let cal: CalendarState;
  const withDav = { dav: [{ calendars: [{ enabled: true }] }] };
  const now = new Date('2026-12-17T10:00:00Z');
  beforeEach(() => {
    backend = new FakeBackend().install();
    cal = new CalendarState();
  });
  afterEach(() => backend.uninstall());

  it('without a source: the message and no request', async () => {
    cal.events = [ev({})];
    await loadCalendar(cal, { dav: [{ calendars: [{ enabled: false }] }] }, now);
    expect(cal.message).toBe(NO_SOURCE);
    expect(cal.events).toEqual([]);
    expect(backend.calls.length).toBe(0);
  });

  it('DAV alone: the events converted and the calendars\' error lines as the notice', async () => {
    backend.answer('dav_events', [[dav({})], ['Práca / Tím: server odmietol prihlásenie']]);
    await loadCalendar(cal, withDav, now);
    expect(backend.argsText('dav_events')).toEqual(['{"from":"2026-12-16","to":"2027-02-15"}']);
    expect(cal.events.map((e) => e.nazov)).toEqual(['Obed']);
    expect(cal.message).toBe('Práca / Tím: server odmietol prihlásenie');
    expect(cal.loading).toBe(false);
  });

  it('both sources: companion events first; a failing source never hides the other', async () => {
    backend.answer('zorvelo_kalendar', { udalosti: [ev({ nazov: 'Zo Zorvela' })], ulohy: [{ nazov: 'úloha' }] });
    backend.fail('dav_events', 'nastavenia sa nedajú prečítať');
    cal.range = { from: '2026-01-01', to: '2026-12-31' };
    await loadCalendar(cal, { ...withDav, zorvelo: { url: 'https://z.test' } }, now);
    expect(backend.argsText('zorvelo_kalendar')).toEqual(['{"od":"2026-01-01","do":"2027-02-15"}']);
    expect(cal.events.map((e) => e.nazov)).toEqual(['Zo Zorvela']);
    expect(cal.message).toBe('CalDAV: nastavenia sa nedajú prečítať');
  });

  it('a companion calendar the back end cannot answer becomes its notice line beside the DAV events', async () => {
    backend.answer('dav_events', [[dav({})], []]);
    await loadCalendar(cal, { ...withDav, zorvelo: { url: 'https://z.test' } }, now);
    expect(cal.events.map((e) => e.nazov)).toEqual(['Obed']);
    expect(cal.message).toMatch(/^Zorvelo: /);
  });

  it('only the newest of two overlapping loads fills the list', async () => {
    let releaseOld: (v: unknown) => void = () => {};
    let n = 0;
    backend.answer('dav_events', () => (n++ === 0 ? new Promise((r) => (releaseOld = r)) : [[dav({ title: 'nové' })], []]));
    const older = loadCalendar(cal, withDav, now);
    await loadCalendar(cal, withDav, now);
    releaseOld([[dav({ title: 'staré' })], []]);
    await older;
    expect(cal.events.map((e) => e.nazov)).toEqual(['nové']);
  });
});
