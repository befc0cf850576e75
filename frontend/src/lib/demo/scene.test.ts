import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import type { MessageRow } from '../api/types';
import { AppState } from '../frame/appState.svelte';
import type { FrameSlots } from '../frame/slots';
import { ukazkaOn, ukazkaStart, ukazkaStop } from './flag';
import { readDemoRequest, runDemoScene, SCENE_DELAY_MS } from './scene';

const row = (uid: number) => ({ uid }) as MessageRow;
let backend: FakeBackend;
beforeEach(() => {
  localStorage.clear();
  backend = new FakeBackend().install();
});
afterEach(() => {
  backend.uninstall();
  ukazkaStop();
  vi.useRealTimers();
});

describe('readDemoRequest', () => {
  it('a request turns demo mode on and keeps the scene; a failure is no request', async () => {
    const state = new AppState();
    backend.answer('ukazka_spustenie', [true, 'citanie']);
    expect(await readDemoRequest(state)).toBe('citanie');
    expect([ukazkaOn(), state.demoOn]).toEqual([true, true]);
    ukazkaStop();
    backend.fail('ukazka_spustenie', 'x');
    expect(await readDemoRequest(new AppState())).toBe('');
    expect(ukazkaOn()).toBe(false);
  });
});

describe('runDemoScene', () => {
  const slots = (): FrameSlots & Record<string, ReturnType<typeof vi.fn>> =>
    ({ openInReader: vi.fn(), showSwipe: vi.fn(), openActionSheet: vi.fn(), openDrawer: vi.fn() }) as never;

  it.each([
    ['citanie', 'openInReader', [row(1)]],
    ['potiahnutie', 'showSwipe', [row(2), 'left']],
    ['potiahnutie-vpravo', 'showSwipe', [row(1), 'right']],
    ['akcie', 'openActionSheet', [row(1)]],
    ['priecinky', 'openDrawer', []],
  ])('%s after 900 ms', async (scene, slot, args) => {
    vi.useFakeTimers();
    ukazkaStart();
    const state = new AppState();
    state.listRows = [row(1), row(2)];
    const s = slots();
    const done = runDemoScene(scene, state, s);
    vi.advanceTimersByTime(SCENE_DELAY_MS - 1);
    expect(s[slot]).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    await done;
    expect(s[slot]).toHaveBeenCalledWith(...args);
  });

  it('"nastavenia" opens the settings window; unknown scenes, empty lists or demo off do nothing', async () => {
    vi.useFakeTimers();
    ukazkaStart();
    const state = new AppState();
    const s = slots();
    const p1 = runDemoScene('nastavenia', state, s);
    const p2 = runDemoScene('akcie', state, s);
    const p3 = runDemoScene('nic', state, s);
    vi.advanceTimersByTime(SCENE_DELAY_MS);
    await Promise.all([p1, p2, p3]);
    expect(state.settingsOpen).toBe(true);
    expect(s.openActionSheet).not.toHaveBeenCalled();
    ukazkaStop();
    await runDemoScene('nastavenia', new AppState(), s);
  });
});
