// Bundles an interface module that uses the interface's folder aliases ($db, $shell, ...) and
// Svelte's runes into one script a test can run in the program's page, as pageBundle does for
// plain modules. The copy shares the page's storage (IndexedDB, localStorage) and native bridge.
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';
import { resolve } from 'node:path';

const root = fileURLToPath(new URL('../../../', import.meta.url));
const FOLDERS = { $shell: 'web/shell', $db: 'web/db', $browse: 'web/browse', $library_sources: 'web/library_sources', $playback: 'web/playback', $sync: 'web/sync', $enrichment: 'web/enrichment' };

/** The interface's folder aliases as Vite's `resolve.alias`, for tests that load its modules in Node. */
export const interfaceAliases = () =>
  Object.fromEntries(Object.entries(FOLDERS).map(([name, folder]) => [name, resolve(root, folder)]));

export async function interfaceBundle(entry, globalName) {
  const [result] = await build({
    root,
    configFile: false,
    logLevel: 'warn',
    plugins: [svelte({ configFile: false })],
    resolve: { alias: interfaceAliases() },
    build: { write: false, minify: false, lib: { entry: resolve(root, entry), formats: ['iife'], name: globalName } }
  });
  return `${result.output[0].code}\nwindow.${globalName} = ${globalName}; return true;`;
}
