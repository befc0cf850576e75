import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

// The shell serves dist/ from its own origin under a strict content-security policy:
// no inline scripts, so the build must emit only external script files.
// The build's date for the version line (SOURCE_DATE_EPOCH keeps a build reproducible).
const buildDate = new Date(process.env.SOURCE_DATE_EPOCH ? Number(process.env.SOURCE_DATE_EPOCH) * 1000 : Date.now());

export default defineConfig({
  define: { __PELINAR_BUILD_DATE__: JSON.stringify(buildDate.toISOString().slice(0, 10)) },
  plugins: process.env.VITEST ? [svelte(), svelteTesting()] : [svelte()],
  base: './',
  build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 4096 },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
    // Dates and times are tested in one zone with summer time.
    env: { TZ: 'Europe/Bratislava' },
    // Time limits for a loaded machine (module loading alone can take seconds there).
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
