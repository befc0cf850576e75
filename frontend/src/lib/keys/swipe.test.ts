import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_LEFT, DEFAULT_RIGHT, encodeSwipe, fullSwipeAction, parseSwipe, swipeButtons } from './swipe';
import { RowSwipe } from './rowSwipe.svelte';

describe('parseSwipe and encodeSwipe', () => {
  it.each([
    ['', DEFAULT_LEFT],
    ['ponuka:archiv,nic,kos,odlozit,hviezdicka|nic', { rezim: 'ponuka', akcie: ['archiv', 'kos', 'odlozit'], plne: 'nic' }],
    ['ponuka:|prva', DEFAULT_LEFT],
    ['ponuka:nic|prva', DEFAULT_LEFT],
    ['ponuka:kos|prva|nic', { rezim: 'ponuka', akcie: ['kos'], plne: 'prva' }],
    ['ponuka:hviezdicka,neznama', { rezim: 'ponuka', akcie: ['hviezdicka'], plne: 'prva' }],
    ['nic', { rezim: 'akcia', akcie: ['nic'], plne: 'prva' }],
    ['archiv', { rezim: 'akcia', akcie: ['archiv'], plne: 'prva' }],
    ['viac', DEFAULT_LEFT],
    ['ARCHIV', DEFAULT_LEFT],
  ])('parseSwipe(%j)', (text, want) => {
    expect(parseSwipe(text, DEFAULT_LEFT)).toEqual(want);
  });

  it('a default is copied, never shared', () => {
    const a = parseSwipe('', DEFAULT_RIGHT);
    a.akcie.push('kos');
    expect(DEFAULT_RIGHT.akcie).toEqual(['prepnut_citanie']);
  });

  it.each([
    'prepnut_citanie',
    'nic',
    'odlozit',
    'ponuka:kos,hviezdicka|prva',
    'ponuka:archiv,kos,odlozit|nic',
    'ponuka:presunut|prva',
  ])('%s reads back and encodes to itself', (text) => {
    expect(encodeSwipe(parseSwipe(text, DEFAULT_RIGHT))).toBe(text);
  });

  it.each([
    [{ rezim: 'ponuka', akcie: ['nic'], plne: 'prva' }, 'nic'],
    [{ rezim: 'ponuka', akcie: ['nic', 'kos'], plne: 'nic' }, 'ponuka:kos|nic'],
    [{ rezim: 'akcia', akcie: [], plne: 'prva' }, 'nic'],
    [{ rezim: 'ponuka', akcie: ['archiv', 'kos', 'odlozit', 'hviezdicka'], plne: 'prva' }, 'ponuka:archiv,kos,odlozit|prva'],
  ] as const)('encodeSwipe %#', (setting, want) => {
    expect(encodeSwipe({ ...setting, akcie: [...setting.akcie] })).toBe(want);
  });

  it.each([
    ['prepnut_citanie', ['prepnut_citanie'], 'prepnut_citanie'],
    ['ponuka:kos,hviezdicka|prva', ['kos', 'hviezdicka', 'viac'], 'kos'],
    ['ponuka:kos,hviezdicka|nic', ['kos', 'hviezdicka', 'viac'], null],
    ['nic', [], null],
  ])('buttons and the long swipe of %s', (text, buttons, full) => {
    const s = parseSwipe(text, DEFAULT_RIGHT);
    expect(swipeButtons(s)).toEqual(buttons);
    expect(fullSwipeAction(s)).toBe(full);
  });
});

describe('row swipe', () => {
  let haptics: number[];
  let fired: string[];
  let right = 'archiv';
  const make = () =>
    new RowSwipe({
      settings: () => ({ right: parseSwipe(right, DEFAULT_RIGHT), left: parseSwipe('', DEFAULT_LEFT) }),
      haptika: (d) => haptics.push(d),
      fire: (id, key) => fired.push(`${id}:${key}`),
    });
  beforeEach(() => {
    vi.useFakeTimers();
    haptics = [];
    fired = [];
    right = 'archiv';
  });
  afterEach(() => vi.useRealTimers());

  const pull = (s: RowSwipe, dx: number, dy = 0) => {
    s.start('r1', 100, 100, 400);
    s.move(100 + Math.sign(dx) * 9, 100 + dy);
    s.move(100 + dx, 100 + dy);
    s.end();
  };

  it('40 px and let go: closes', () => {
    const s = make();
    pull(s, 40);
    expect(s.offset).toBe(0);
    vi.advanceTimersByTime(220);
    expect(s.key).toBeNull();
  });
  it('60 px to the left: stays open at 76 px per button (trash, star, more)', () => {
    const s = make();
    pull(s, -60);
    expect(s.offset).toBe(-228);
    expect(s.key).toBe('r1');
  });
  it('past 55 % of the width: one tick crossing the mark, a stronger one firing, the action after the row left (200 ms)', () => {
    const s = make();
    pull(s, 230);
    expect(haptics).toEqual([0, 1]);
    expect(s.offset).toBe(400);
    vi.advanceTimersByTime(199);
    expect(fired).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fired).toEqual(['archiv:r1']);
  });
  it('an action that keeps the row returns it (160 ms)', () => {
    right = 'hviezdicka';
    const s = make();
    pull(s, 300);
    expect(s.offset).toBe(0);
    vi.advanceTimersByTime(160);
    expect(fired).toEqual(['hviezdicka:r1']);
  });
  it('a diagonal move of 10 px right and 10 px down is vertical: the list scrolls', () => {
    const s = make();
    s.start('r1', 100, 100, 400);
    expect(s.move(110, 110)).toBe(false);
    expect(s.move(200, 110)).toBe(false);
    s.end();
    expect(s.key).toBeNull();
  });
  it('"nic" as the direction: the row does not move', () => {
    right = 'nic';
    const s = make();
    pull(s, 120);
    expect(s.offset).toBe(0);
  });
  it('two-finger trackpad: horizontal wheel deltas pull the row; 140 ms after the last the swipe ends', () => {
    const s = make();
    expect(s.wheel('r1', 0, 30, 400)).toBe(false);
    for (let i = 0; i < 4; i++) expect(s.wheel('r1', 20, 2, 400)).toBe(true);
    expect(s.offset).toBe(-80);
    vi.advanceTimersByTime(140);
    expect(s.offset).toBe(-228);
  });
  it('starting on another row closes the first', () => {
    const s = make();
    pull(s, -60);
    s.start('r2', 0, 0, 400);
    expect(s.offset).toBe(0);
  });
});
