// Starting in demo mode on request of the program (PELINAR_UKAZKA, PELINAR_SCENA) and the
// scenes that put the window into a fixed state for a picture.
import { commandApi } from '../api/commandApi';
import type { AppState } from '../frame/appState.svelte';
import type { FrameSlots } from '../frame/slots';
import { ukazkaOn, ukazkaStart } from './flag';

export const SCENE_DELAY_MS = 900;

// Answers the requested scene ("" for none); a failed question counts as no request.
export async function readDemoRequest(state: AppState): Promise<string> {
  const [demo, scene] = await commandApi.ukazkaSpustenie();
  if (demo && !ukazkaOn()) {
    ukazkaStart();
    state.demoOn = true;
  }
  return scene;
}

export async function runDemoScene(scene: string, state: AppState, slots: FrameSlots): Promise<void> {
  if (!scene || !ukazkaOn()) return;
  await new Promise((r) => setTimeout(r, SCENE_DELAY_MS));
  const rows = state.listRows;
  switch (scene) {
    case 'citanie':
      if (rows[0]) slots.openInReader?.(rows[0]);
      break;
    case 'potiahnutie':
      if (rows[1]) slots.showSwipe?.(rows[1], 'left');
      break;
    case 'potiahnutie-vpravo':
      if (rows[0]) slots.showSwipe?.(rows[0], 'right');
      break;
    case 'nastavenia':
      state.settingsOpen = true;
      break;
    case 'akcie':
      if (rows[0]) slots.openActionSheet?.(rows[0]);
      break;
    case 'priecinky':
      slots.openDrawer?.();
      break;
  }
}
