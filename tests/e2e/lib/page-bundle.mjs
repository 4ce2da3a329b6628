// Bundles an interface module into one script that a test can run in the program's page.
import { rolldown } from 'rolldown';
import { resolve } from 'node:path';

export async function pageBundle(entry, globalName) {
  const bundle = await rolldown({ input: resolve(entry), platform: 'browser' });
  const { output } = await bundle.generate({ format: 'iife', name: globalName });
  return `${output[0].code}\nwindow.${globalName} = ${globalName}; return true;`;
}
