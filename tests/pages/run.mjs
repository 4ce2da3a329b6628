// Runs every page test (tests/pages/**/*.test.mjs) in Debian's Chromium.
// `npm run test:pages -- <part of a file name>` runs only the matching files.
// Builds the interface (build/web) and the shell harness (build/pages-harness) first;
// set PAGES_SKIP_BUILD=1 to reuse existing builds.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { runTestFiles } from '../shared/file-runner.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const repo = join(here, '..', '..');

function run(command, args) {
  const result = spawnSync(command, args, { cwd: repo, stdio: 'inherit' });
  if (result.status !== 0) process.exit(result.status ?? 1);
}

if (!process.env.PAGES_SKIP_BUILD) {
  run('npx', ['vite', 'build', '--logLevel', 'warn']);
  run('npx', ['vite', 'build', '--logLevel', 'warn', '--config', 'tests/pages/harness/vite.config.ts']);
}

// Page tests may sit in sub-folders (one per area); the harness and lib folders hold none.
const filter = process.argv.slice(2);
const files = readdirSync(here, { recursive: true })
  .map(String)
  .filter((name) => name.endsWith('.test.mjs') && !name.includes('node_modules'))
  .filter((name) => filter.length === 0 || filter.some((f) => name.includes(f)))
  .sort()
  .map((name) => join('tests', 'pages', name));
if (files.length === 0) {
  console.error('No page tests found');
  process.exit(1);
}
// Each file in a run of its own, which ends the browsers and servers it started however it ends.
process.exit((await runTestFiles(files, { concurrency: 4, fileLimitMs: 600000, cwd: repo })) ? 0 : 1);
