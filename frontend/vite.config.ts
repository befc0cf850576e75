import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The shell serves dist/ from its own origin under a strict content-security policy:
// no inline scripts, so the build must emit only external script files.
export default defineConfig({
  plugins: [svelte()],
  base: './',
  build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 4096 },
  server: { port: 1420, strictPort: true },
  // Svelte 5's mount() needs the browser build under jsdom.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: { environment: 'jsdom', include: ['src/**/*.test.ts'] },
});
