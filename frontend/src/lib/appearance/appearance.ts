// Writes the look that the profile's appearance (or the settings window's preview) asks for
// onto the root element; the style sheet does the rest through custom properties.
import type { Appearance } from '../api/types';
import type { AppState } from '../frame/appState.svelte';
import { isAndroid, isLinuxDesktop } from '../frame/platform';

export const DEFAULT_FONT_SIZE = 14;

export interface RootLook {
  theme: 'light' | 'dark' | null;
  skin: 'fresh' | 'pelinar';
  density: 'comfortable' | 'compact';
  fontSize: number;
}

export function effectiveAppearance(state: Pick<AppState, 'appearancePreview' | 'profile'>): Appearance {
  return state.appearancePreview ?? state.profile?.appearance ?? {};
}

// Empty or absent values read as "system", "fresh", "comfortable" and 14 px.
export function rootLook(a: Appearance): RootLook {
  const size = typeof a.font_size === 'number' && a.font_size > 0 ? a.font_size : DEFAULT_FONT_SIZE;
  return {
    theme: a.theme === 'light' || a.theme === 'dark' ? a.theme : null,
    skin: a.skin === 'pelinar' ? 'pelinar' : 'fresh',
    density: a.density === 'compact' ? 'compact' : 'comfortable',
    fontSize: size,
  };
}

export function applyAppearance(
  a: Appearance,
  root: HTMLElement = document.documentElement,
  userAgent: string = globalThis.navigator?.userAgent ?? '',
): void {
  const look = rootLook(a);
  // "system": no attribute, so the look follows the desktop's light or dark setting live.
  if (look.theme) root.setAttribute('data-theme', look.theme);
  else root.removeAttribute('data-theme');
  root.setAttribute('data-skin', look.skin);
  root.setAttribute('data-density', look.density);
  // Linux desktops: no ambient animation (notices stay, only the motion goes).
  root.classList.toggle('no-ambient', isLinuxDesktop(userAgent));
  root.classList.toggle('plat-android', isAndroid(userAgent));
  root.style.setProperty('--fs', `${look.fontSize}px`);
}
