import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  server: { port: 2222, strictPort: true },
  test: {
    include: ['web/**/*.test.ts', 'tests/web/**/*.test.ts'],
    environment: 'node',
    setupFiles: ['tests/web/setup.ts']
  }
});
