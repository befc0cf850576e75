import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

// The shell serves dist/ from its own origin under a strict content-security policy:
// no inline scripts, so the build must emit only external script files.
export default defineConfig({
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
