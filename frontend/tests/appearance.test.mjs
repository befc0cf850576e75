// Appearance in Chromium, where the style sheet really cascades: token precedence of theme and
// skin, the system's dark setting, density, font size, reduced motion, and pictures of both
// skins in both themes with every icon and the seal.
import { run } from './harness/harness.mjs';

const token = (h, name) => h.page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
// Durations compare in milliseconds (the build may write 320ms as .32s).
const ms = (v) => (v.endsWith('ms') ? `${parseFloat(v)}ms` : v.endsWith('s') ? `${Math.round(parseFloat(v) * 1000)}ms` : v);
const tokens = async (h, names) =>
  Object.fromEntries(await Promise.all(names.map(async (n) => [n, n.startsWith('--t-') ? ms(await token(h, n)) : await token(h, n)])));
const look = (h, appearance) =>
  h.page.evaluate((a) => {
    window.__pelinar.app.profile = { appearance: a };
  }, appearance);

await run('appearance', async (fresh) => {
  const h = await fresh({ page: 'test', backend: 'fake' });
  await h.open();

  await look(h, {});
  h.eq('fresh, light: the base tokens', await tokens(h, ['--bg', '--accent', '--radius', '--err', '--fs']),
    { '--bg': '#f7f4ee', '--accent': '#2d5a8e', '--radius': '10px', '--err': '#a8322b', '--fs': '14px' });

  await look(h, { theme: 'dark' });
  h.eq('dark theme', await tokens(h, ['--bg', '--accent', '--err', '--line-strong']),
    { '--bg': '#15171c', '--accent': '#9dbce8', '--err': '#f0a19b', '--line-strong': '#3b404b' });
  h.eq('dark theme: colour scheme', await h.page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'dark');

  await look(h, { skin: 'pelinar' });
  h.eq('skin pelinar, light', await tokens(h, ['--bg', '--accent', '--radius', '--line-strong', '--t-mid']),
    { '--bg': '#efe9dd', '--accent': '#1e3a6e', '--radius': '6px', '--line-strong': '#d3cbbc', '--t-mid': '320ms' });

  await look(h, { skin: 'pelinar', theme: 'dark' });
  h.eq('skin pelinar, dark: its own colours, the dark theme\'s error and strong line, its own radius',
    await tokens(h, ['--bg', '--accent', '--radius', '--err', '--err-soft', '--line-strong', '--t-fast']),
    { '--bg': '#070c18', '--accent': '#c9a24e', '--radius': '6px', '--err': '#f0a19b', '--err-soft': '#3a2120', '--line-strong': '#3b404b', '--t-fast': '160ms' });

  await h.page.emulateMedia({ colorScheme: 'dark' });
  await look(h, { theme: 'system' });
  h.eq('theme system on a dark desktop: no attribute, dark tokens',
    [await h.page.evaluate(() => document.documentElement.getAttribute('data-theme')), await token(h, '--bg')], [null, '#15171c']);
  await look(h, { theme: 'light' });
  h.eq('theme light stays light on a dark desktop', await token(h, '--bg'), '#f7f4ee');
  await look(h, { theme: 'system', skin: 'pelinar' });
  h.eq('skin pelinar, system dark', await tokens(h, ['--bg', '--accent']), { '--bg': '#070c18', '--accent': '#c9a24e' });
  await h.page.emulateMedia({ colorScheme: 'light' });
  h.eq('the desktop turns light: the look follows at once', await token(h, '--bg'), '#efe9dd');

  await look(h, { density: 'compact', font_size: 20 });
  h.eq('compact density and 20 px type', await tokens(h, ['--avatar-size', '--row-pad', '--fs']), { '--avatar-size': '30px', '--row-pad': '6px', '--fs': '20px' });
  await look(h, { density: 'volné', font_size: 0 });
  h.eq('any other density: 40 px avatars; size 0: 14 px', await tokens(h, ['--avatar-size', '--fs']), { '--avatar-size': '40px', '--fs': '14px' });

  await look(h, {});
  await h.page.evaluate(() => window.__pelinar.app.appearancePreview = { skin: 'pelinar' });
  h.eq('the settings preview shows at once', await token(h, '--bg'), '#efe9dd');
  await h.page.evaluate(() => {
    window.__pelinar.app.settingsOpen = true;
  });
  await h.page.evaluate(() => {
    window.__pelinar.app.settingsOpen = false;
  });
  await h.page.waitForTimeout(50);
  h.eq('closing the settings window restores the saved look', await token(h, '--bg'), '#f7f4ee');

  // Reduced motion: no dialog or toast animation, even in the "pelinar" skin.
  await look(h, { skin: 'pelinar' });
  await h.page.evaluate(() => window.__pelinar.showToast('Pohyb'));
  h.eq('pelinar skin: the toast comes in like a seal', await h.page.evaluate(() => getComputedStyle(document.querySelector('.toast')).animationName), 'wax-seal');
  await h.page.emulateMedia({ reducedMotion: 'reduce' });
  h.eq('reduced motion: no animation', await h.page.evaluate(() => getComputedStyle(document.querySelector('.toast')).animationName), 'none');
  await h.page.emulateMedia({ reducedMotion: 'no-preference' });

  // Chromium on Linux is a Linux desktop too: ambient animation off, the notice stays.
  h.eq('no-ambient on a Linux user agent', await h.page.evaluate(() => document.documentElement.classList.contains('no-ambient')), true);

  await h.page.evaluate(() => window.__pelinar.showGallery());
  await h.page.evaluate(() => window.__pelinar.showToast(''));
  for (const [name, a] of [['fresh-light', { theme: 'light' }], ['fresh-dark', { theme: 'dark' }], ['pelinar-light', { skin: 'pelinar', theme: 'light' }], ['pelinar-dark', { skin: 'pelinar', theme: 'dark' }]]) {
    await look(h, a);
    await h.shot(`icons-${name}`, 1280, 820);
  }
  await h.shot('icons-pelinar-dark', 700, 800);
  h.eq('41 icons drawn', await h.page.locator('.gallery svg.icon').count(), 41);
  h.check('the seal is a 512 × 512 image', await h.page.evaluate(() => {
    const img = document.querySelector('.logo-seal');
    return img.complete && img.naturalWidth === 512 && img.naturalHeight === 512 && img.alt === '' && img.draggable === false;
  }));
  h.check('no script errors', h.problems.length === 0, h.problems.join(' | '));
  h.check('no request left the app origin', h.outside.length === 0, h.outside.join(' '));
});
