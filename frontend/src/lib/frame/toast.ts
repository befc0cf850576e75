// The toast: one line at the bottom centre, cleared 3,000 ms after it was shown. Every call
// starts its own clearing timer, which clears whatever text shows when it fires, so a toast
// that replaces another within 3 s goes at the first one's time.
import { app, type AppState } from './appState.svelte';

export const TOAST_MS = 3000;

export function showToast(text: string, state: AppState = app): void {
  state.toastText = text;
  setTimeout(() => {
    state.toastText = '';
  }, TOAST_MS);
}
