import { afterEach, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import App from './App.svelte';

afterEach(() => {
  delete (globalThis as Record<string, unknown>).webkit;
  document.body.innerHTML = '';
});

async function settle() {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  flushSync();
}

it.each([
  ['the version', '{"ok":"0.20.7"}', '.verzia', 'verzia 0.20.7'],
  ['the error text', '{"err":"Command app_version not found"}', '.chyba', 'Command app_version not found'],
])('shows the program name and %s', async (_n, reply, selector, text) => {
  (globalThis as Record<string, unknown>).webkit = {
    messageHandlers: { pelinar: { postMessage: async () => reply } },
  };
  const app = mount(App, { target: document.body });
  await settle();
  expect(document.querySelector('h1')?.textContent).toBe('Pelinar');
  expect(document.querySelector(selector)?.textContent).toBe(text);
  unmount(app);
});
