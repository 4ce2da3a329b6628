import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';

const repo = fileURLToPath(new URL('../../../', import.meta.url));

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  plugins: [tailwindcss(), svelte({ configFile: false })],
  resolve: { alias: { $shell: `${repo}web/shell` } },
  build: { outDir: `${repo}build/pages-harness`, emptyOutDir: true }
});
