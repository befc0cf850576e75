import { render, screen, fireEvent } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../tests/kit/fakeBackend';
import App from './App.svelte';
import { app } from './lib/frame/appState.svelte';
import { askConfirm, confirmQueue } from './lib/frame/confirm.svelte';
import { showToast } from './lib/frame/toast';

let backend: FakeBackend;
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  backend = new FakeBackend().install();
  backend.answer('list_accounts', []).answer('get_profile', {}).answer('accounts_missing_password', []);
  app.demoOn = false;
  app.toastText = '';
});
afterEach(() => {
  confirmQueue.answer(false);
  backend.uninstall();
  vi.useRealTimers();
});

describe('App', () => {
  it('starts everything at once, in order, then loads accounts and profile', async () => {
    render(App);
    await settle();
    expect(backend.commands().slice(0, 7)).toEqual([
      'app_version', 'outbox_list', 'plugin:event|listen', 'plugin:event|listen', 'plugin:event|listen', 'plugin:event|listen',
      'ukazka_spustenie',
    ]);
    expect(backend.commands()).toContain('accounts_missing_password');
    expect(document.documentElement.dataset.skin).toBe('fresh');
  });

  it('shows the demo banner when the program asks for demo mode, and ends it', async () => {
    backend.answer('ukazka_spustenie', [true, '']);
    render(App);
    await settle();
    expect(screen.getByRole('status').textContent).toContain('vymyslené správy, nič sa neodosiela');
    expect(backend.sent('list_accounts')).toHaveLength(0);
    backend.answer('ukazka_spustenie', [false, '']);
    await fireEvent.click(screen.getByRole('button', { name: 'Ukončiť' }));
    await settle();
    expect(screen.queryByText('Ukážka')).toBeNull();
    expect(localStorage.getItem('pelinar.ukazka')).toBeNull();
    expect(backend.sent('list_accounts')).toHaveLength(1);
  });

  it('the confirm dialog: the second request cancels the first; dangerous starts on cancel', async () => {
    render(App);
    const first = askConfirm({ nadpis: 'Prvá', ano: 'Áno' });
    const second = askConfirm({ nadpis: 'Zmazať?', ano: 'Zmazať', nebezpecne: true });
    await expect(first).resolves.toBe(false);
    await settle();
    expect(screen.getByRole('alertdialog', { name: 'Zmazať?' })).toBeTruthy();
    expect(document.activeElement?.textContent?.trim()).toBe('Zrušiť');
    await fireEvent.keyDown(window, { key: 'Escape' });
    await expect(second).resolves.toBe(false);
  });

  it('the toast: each call clears whatever shows 3 s after it', async () => {
    vi.useFakeTimers();
    render(App);
    showToast('Prvá');
    vi.advanceTimersByTime(2000);
    showToast('Druhá');
    expect(app.toastText).toBe('Druhá');
    vi.advanceTimersByTime(1000);
    expect(app.toastText).toBe('');
  });
});
