import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  server: { port: 2222, strictPort: true },
  test: {
    include: ['web/**/*.test.ts', 'tests/web/**/*.test.ts'],
    environment: 'node',
    // Bounds, not waits: some suites compile Svelte modules on first use, and some compare indexes
    // of thousands of tracks, which on a machine busy with other builds (a load of 60 on 15 cores)
    // takes several times as long as the 8 s it takes when idle.
    testTimeout: 120000,
    hookTimeout: 120000,
    setupFiles: ['tests/web/setup.ts']
  }
});
