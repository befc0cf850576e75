import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import { AppState } from '../frame/appState.svelte';
import { profileSyncPull } from '../frame/profileSync';
import {
  canEnable,
  configLine,
  defaultSyncDeviceName,
  guideItems,
  isOn,
  lastIsError,
  lastLine,
  platformLabel,
  syncTime,
} from './syncTab';

describe('the switch-on button', () => {
  it.each([
    ['', '12345678', false, false],
    ['a@b.sk', '1234567', false, false],
    ['a@b.sk', '12345678', false, true],
    ['a@b.sk', '12345678', true, false],
    ['a@b.sk', 'žšťčňáíé', false, true],
    // four characters outside the basic plane count eight as the page counts; the back end refuses
    ['a@b.sk', '🔑🔑🔑🔑', false, true],
  ])('e-mail %j, pass phrase %j, busy %j → %j', (email, pass, busy, enabled) =>
    expect(canEnable(email, pass, busy)).toBe(enabled));
});

describe('what the tab shows', () => {
  it.each([
    [null, false],
    [{ url: 'u', email: '', device: '' }, false],
    [{ url: 'u', email: 'a@b.sk', device: '' }, true],
  ])('on for %j: %j', (status, on) => expect(isOn(status)).toBe(on));

  it.each([
    ['macos', 'Mac'],
    ['windows', 'Windows'],
    ['ios', 'iPhone / iPad'],
    ['android', 'Android'],
    ['linux', 'Linux'],
    ['haiku', 'haiku'],
  ])('platform %s → %s', (p, label) => expect(platformLabel(p)).toBe(label));

  it.each([
    ['MacIntel', 'Mac'],
    ['Linux x86_64', 'Zariadenie'],
    ['Win32', 'Zariadenie'],
  ])('device name for %s', (platform, name) => expect(defaultSyncDeviceName(platform)).toBe(name));

  it('the last round: time and result, error style only for "chyba…"', () => {
    const s = { url: 'https://s', email: 'a@b.sk', device: '', last_sync: '', last_result: '' };
    expect(lastLine(s)).toBe('Naposledy — — ešte nesynchronizované');
    expect(lastIsError(s)).toBe(false);
    expect(lastIsError({ ...s, last_result: 'chyba: server odmietol hlavné heslo' })).toBe(true);
    expect(lastIsError({ ...s, last_result: 'rovnaké' })).toBe(false);
    const stamp = '2026-12-17T08:05:09+00:00';
    expect(lastLine({ ...s, last_sync: stamp, last_result: 'rovnaké' })).toBe(
      `Naposledy ${new Date(stamp).toLocaleString('sk-SK')} — rovnaké`,
    );
    expect(syncTime(undefined)).toBe('—');
    expect(configLine(s)).toBe('a@b.sk · toto zariadenie · https://s');
    expect(configLine({ ...s, device: 'Notebook' })).toBe('a@b.sk · Notebook · https://s');
  });

  it('the guide: seven items with bold leads, the address in the third, non-breaking hyphens', () => {
    const items = guideItems('https://moj.server');
    expect(items).toHaveLength(7);
    expect(items.every((i) => i[0].bold)).toBe(true);
    expect(items[2].map((p) => p.text).join('')).toBe(
      'Kde sa ukladá: https://moj.server (Cloudflare Worker + KV, jeden blob na e\u2011mail). Vlastný server sa dá nastaviť.',
    );
    const all = items.flat().map((p) => p.text).join('');
    expect(all).toContain('AES\u2011256\u2011GCM');
    expect(all).not.toContain('e-mail');
  });
});

describe('the periodic pull', () => {
  let backend: FakeBackend;
  beforeEach(() => {
    backend = new FakeBackend().install();
  });
  afterEach(() => backend.uninstall());

  const on = { url: 'https://s', email: 'a@b.sk', device: '' };

  it.each([
    // status, round's answer, silent → reloads, toast
    [null, undefined, false, 0, ''],
    [{ ...on, email: '' }, undefined, false, 0, ''],
    [on, 'rovnaké', false, 0, ''],
    [on, 'odoslané na server', false, 0, ''],
    [on, 'stiahnuté zo servera', false, 1, 'Profil aktualizovaný z iného zariadenia'],
    [on, 'stiahnuté zo servera', true, 1, ''],
  ])('status %j, answer %j, silent %j → %j reloads, toast %j', async (status, answer, silent, reloads, toast) => {
    backend.answer('sync_status', status);
    if (answer !== undefined) backend.answer('sync_now', answer);
    const state = new AppState();
    const load = vi.fn(async () => {});
    await profileSyncPull(state, load, silent);
    expect(load).toHaveBeenCalledTimes(reloads);
    expect(state.toastText).toBe(toast);
    expect(backend.calls.map((c) => c.cmd)).toEqual(status?.email ? ['sync_status', 'sync_now'] : ['sync_status']);
  });

  it('swallows every failure', async () => {
    const state = new AppState();
    const load = vi.fn(async () => {});
    backend.fail('sync_status', 'databáza: x');
    await profileSyncPull(state, load, false);
    backend.answer('sync_status', on).fail('sync_now', 'sync server nedostupný: x');
    await profileSyncPull(state, load, false);
    expect(load).not.toHaveBeenCalled();
    expect(state.toastText).toBe('');
  });
});

describe('the pull in the main window', () => {
  let backend: FakeBackend;
  beforeEach(() => {
    backend = new FakeBackend().install();
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    backend.uninstall();
  });

  it('once silently after the first account load, then every five minutes with the toast', async () => {
    const { Frame } = await import('../frame/frame');
    const state = new AppState();
    backend
      .answer('list_accounts', [])
      .answer('get_profile', { snoozes: [] })
      .answer('ukazka_spustenie', [false, ''])
      .answer('sync_status', { url: 'https://s', email: 'a@b.sk', device: '' })
      .answer('sync_now', 'stiahnuté zo servera');
    const frame = new Frame(state, {});
    frame.start();
    await vi.advanceTimersByTimeAsync(1_000);
    const rounds = () => backend.calls.filter((c) => c.cmd === 'sync_now').length;
    expect(rounds()).toBe(1);
    expect(state.toastText).toBe('');
    await vi.advanceTimersByTimeAsync(298_000);
    expect(rounds()).toBe(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(rounds()).toBe(2);
    expect(state.toastText).toBe('Profil aktualizovaný z iného zariadenia');
    await vi.advanceTimersByTimeAsync(300_000);
    expect(rounds()).toBe(3);
    frame.stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(rounds()).toBe(3);
  });
});
