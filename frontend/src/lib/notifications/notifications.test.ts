import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import { NoticeState } from './noticeState.svelte';
import { chipStyle, formatItemTime, formatListTime, itemFromLink, prioritaColor, stavColor } from './notifications';

describe('itemFromLink', () => {
  it.each([
    ['https://z.example/app?task=5', { kind: 'task', id: 5 }],
    ['https://z.example/app?x=1&ticket=12', { kind: 'ticket', id: 12 }],
    ['https://z.example/app?ticket=12&task=5', { kind: 'task', id: 5 }],
    ['https://z.example/app?task=5&ticket=12', { kind: 'task', id: 5 }],
    ['https://z.example/app#task=5', null],
    ['https://z.example/app?subtask=5', null],
    ['https://z.example/app?task=&ticket=3', { kind: 'ticket', id: 3 }],
    ['https://z.example/app?task=007x', { kind: 'task', id: 7 }],
    ['', null],
    [null, null],
    [undefined, null],
  ])('%j', (odkaz, item) => {
    expect(itemFromLink({ odkaz })).toEqual(item);
  });
});

// The suite runs under TZ=Europe/Bratislava (vitest set-up): December is UTC+1, June UTC+2.
describe('times of the bell and its items', () => {
  it.each([
    ['2026-12-17 08:05:09', '17. 12. 2026 09:05', '17. 12. 09:05'],
    ['2026-06-17 08:05:09', '17. 6. 2026 10:05', '17. 6. 10:05'],
    ['2026-12-17T08:05:09Z', '17. 12. 2026 09:05', '17. 12. 09:05'],
    ['2026-12-17T08:05:09+01:00', '17. 12. 2026 08:05', '17. 12. 08:05'],
    ['2026-12-17 08:05:09-05:00', '17. 12. 2026 14:05', '17. 12. 14:05'],
    ['zajtra', 'zajtra', 'zajtra'],
    ['', '', ''],
    [null, '', ''],
  ])('%j', (text, item, list) => {
    expect([formatItemTime(text), formatListTime(text)]).toEqual([item, list]);
  });
});

describe('chip colours', () => {
  it.each([
    ['new', '#2563EB'], ['nove', '#2563EB'], ['open', '#2563EB'], ['todo', '#6B7280'], ['in_progress', '#D97706'], ['in-progress', '#D97706'],
    ['waiting', '#7C3AED'], ['pending', '#7C3AED'], ['resolved', '#059669'], ['done', '#059669'], ['closed', '#6B7280'], ['cancelled', '#6B7280'],
    ['Open', '#6B7280'], ['toString', '#6B7280'], [null, '#6B7280'],
  ])('stav %j', (stav, color) => expect(stavColor(stav)).toBe(color));
  it.each([['urgent', '#DC2626'], ['high', '#EA580C'], ['medium', '#0891B2'], ['low', '#6B7280'], ['asap', '#6B7280']])('priorita %j', (p, color) =>
    expect(prioritaColor(p)).toBe(color));
  it('a chip mixes its colour 14 % into the background and 34 % into the border', () => {
    expect(chipStyle('#B45309')).toBe('color:#B45309;background:color-mix(in srgb, #B45309 14%, transparent);border-color:color-mix(in srgb, #B45309 34%, transparent)');
  });
});

describe('the notification detail', () => {
  let backend: FakeBackend;
  beforeEach(() => (backend = new FakeBackend().install()));
  afterEach(() => backend.uninstall());
  const item = (id: number) => ({ typ: 'task', id, nazov: `Úloha ${id}`, odkaz: '', spravy: [], suvisiace: [] });

  it('a link to a task loads it with the notification\'s partner; a link to nothing loads nothing', async () => {
    const n = new NoticeState();
    backend.answer('zorvelo_polozka', (a: Record<string, unknown>) => item(Number(a.id)));
    await n.open({ id: 1, nazov: 'x', odkaz: 'https://z.example/?task=5', partner_id: 9 });
    await n.open({ id: 2, nazov: 'y', odkaz: 'https://z.example/?ticket=6', partner_id: null });
    await n.open({ id: 3, nazov: 'z', odkaz: 'file:///etc/passwd' });
    expect(backend.argsText('zorvelo_polozka')).toEqual(['{"typ":"task","id":5,"partner":9}', '{"typ":"ticket","id":6,"partner":0}']);
    expect([n.selected?.id, n.item, n.itemLoading]).toEqual([3, null, false]);
  });

  it('only the latest request fills the detail, whichever answer comes last', async () => {
    const n = new NoticeState();
    const waiting = new Map<number, (v: unknown) => void>();
    backend.answer('zorvelo_polozka', (a: Record<string, unknown>) => new Promise((r) => waiting.set(Number(a.id), r)));
    const first = n.open({ id: 1, nazov: 'x', odkaz: '?task=5' });
    const second = n.open({ id: 2, nazov: 'y', odkaz: '?task=6' });
    await vi.waitFor(() => expect(waiting.size).toBe(2));
    waiting.get(6)!(item(6));
    await second;
    waiting.get(5)!(item(5));
    await first;
    expect([n.item?.id, n.itemLoading]).toEqual([6, false]);
  });

  it('a failed item shows its text; a related item keeps the notification chosen', async () => {
    const n = new NoticeState();
    backend.fail('zorvelo_polozka', 'Zorvelo 404: Úloha neexistuje');
    await n.open({ id: 1, nazov: 'x', odkaz: '?ticket=3', partner_id: 4 });
    expect([n.item, n.itemError]).toEqual([null, 'Zorvelo 404: Úloha neexistuje']);
    backend.answer('zorvelo_polozka', item(8));
    await n.loadItem('task', 8, 4);
    expect([n.selected?.id, n.item?.id, n.itemError]).toEqual([1, 8, '']);
    n.clear();
    expect([n.selected, n.item]).toEqual([null, null]);
  });
});
