import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  server: { port: 2222, strictPort: true },
  test: {
    include: ['web/**/*.test.ts', 'tests/web/**/*.test.ts'],
    environment: 'node',
    // Some suites import Svelte modules on first use; compiling them on a busy CI machine can take
    // longer than Vitest's 5 s default, which is a bound here, not a wait.
    testTimeout: 30000,
    hookTimeout: 30000,
    setupFiles: ['tests/web/setup.ts']
  }
});
