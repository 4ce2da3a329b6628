import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';
import { readFileSync } from 'node:fs';

// The interface's version is the program's: SvelteKit's default (the build's clock time) would make
// every build of the same sources differ, so that an unchanged interface is embedded and linked anew.
const { version } = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'));

/** The interface is a single-page application: every route falls back to index.html. */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    version: { name: version },
    adapter: adapter({ pages: 'build/web', assets: 'build/web', fallback: 'index.html', strict: false }),
    files: {
      routes: 'web/routes',
      appTemplate: 'web/app.html',
      errorTemplate: 'web/error.html',
      assets: 'web/static',
      lib: 'web/shell',
      hooks: { client: 'web/shell/boot/hooks.client', server: 'web/shell/hooks.server', universal: 'web/shell/hooks' },
      params: 'web/params',
      serviceWorker: 'web/service-worker'
    },
    alias: {
      $shell: 'web/shell',
      $db: 'web/db',
      $browse: 'web/browse',
      $library_sources: 'web/library_sources',
      $playback: 'web/playback',
      $sync: 'web/sync',
      $enrichment: 'web/enrichment'
    }
  }
};

export default config;
