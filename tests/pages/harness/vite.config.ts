import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';

const here = (path: string) => decodeURIComponent(new URL(path, import.meta.url).pathname);
const repo = here('../../../');

export default defineConfig({
  root: here('.'),
  base: './',
  plugins: [tailwindcss(), svelte({ configFile: false })],
  resolve: {
    alias: {
      $shell: `${repo}web/shell`,
      $db: `${repo}web/db`,
      $browse: `${repo}web/browse`,
      $playback: `${repo}web/playback`,
      $sync: `${repo}web/sync`
    }
  },
  build: {
    outDir: `${repo}build/pages-harness`,
    emptyOutDir: true,
    rollupOptions: { input: { index: here('index.html'), pages: here('pages.html') } }
  }
});
