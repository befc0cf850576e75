import { describe, expect, it } from 'vitest';
import type { Appearance } from '../api/types';
import { applyAppearance, effectiveAppearance, rootLook } from './appearance';
import { ICONS, iconPath, roleIcon } from './icons';

const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const ANDROID = 'Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36';
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15';

function root(appearance: Appearance, ua = LINUX) {
  const el = document.createElement('html');
  applyAppearance(appearance, el, ua);
  return el;
}

describe('applyAppearance', () => {
  it.each([
    [{}, null, 'fresh', 'comfortable', '14px'],
    [{ theme: 'system' }, null, 'fresh', 'comfortable', '14px'],
    [{ theme: 'light' }, 'light', 'fresh', 'comfortable', '14px'],
    [{ theme: 'dark', skin: 'pelinar' }, 'dark', 'pelinar', 'comfortable', '14px'],
    [{ skin: 'iny' }, null, 'fresh', 'comfortable', '14px'],
    [{ density: 'compact', font_size: 20 }, null, 'fresh', 'compact', '20px'],
    [{ density: 'husté', font_size: 0 }, null, 'fresh', 'comfortable', '14px'],
  ])('%j', (a, theme, skin, density, fs) => {
    const el = root(a);
    expect(el.getAttribute('data-theme')).toBe(theme);
    expect(el.getAttribute('data-skin')).toBe(skin);
    expect(el.getAttribute('data-density')).toBe(density);
    expect(el.style.getPropertyValue('--fs')).toBe(fs);
  });

  it('theme "system" removes an attribute set before', () => {
    const el = root({ theme: 'dark' });
    applyAppearance({ theme: 'system' }, el, LINUX);
    expect(el.hasAttribute('data-theme')).toBe(false);
  });

  it.each([
    [LINUX, true, false],
    [ANDROID, false, true],
    [MAC, false, false],
  ])('user agent %s: no-ambient %s, plat-android %s', (ua, ambient, android) => {
    const el = root({}, ua);
    expect(el.classList.contains('no-ambient')).toBe(ambient);
    expect(el.classList.contains('plat-android')).toBe(android);
  });

  it('the preview wins over the saved appearance', () => {
    const profile = { appearance: { skin: 'pelinar' } };
    expect(effectiveAppearance({ profile, appearancePreview: null })).toEqual({ skin: 'pelinar' });
    expect(effectiveAppearance({ profile, appearancePreview: { skin: 'fresh' } })).toEqual({ skin: 'fresh' });
    expect(effectiveAppearance({ profile: null, appearancePreview: null })).toEqual({});
    expect(rootLook({}).fontSize).toBe(14);
  });
});

describe('icons', () => {
  it('has 41 icons; an unknown name draws the folder', () => {
    expect(Object.keys(ICONS)).toHaveLength(41);
    expect(iconPath('nic-take')).toBe(ICONS.folder);
    for (const d of Object.values(ICONS)) expect(d).toMatch(/^M[\d .\-a-zA-Z]+$/);
  });
  it.each([
    ['INBOX', 'inbox'], ['Sent', 'sent'], ['Drafts', 'drafts'], ['Trash', 'trash'], ['Junk', 'spam'], ['Archive', 'archive'], ['All', 'all'], ['Snoozed', 'folder'], [null, 'folder'],
  ])('role %s → %s', (role, icon) => expect(roleIcon(role)).toBe(icon));
});
