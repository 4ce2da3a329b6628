// Runs every page test (tests/pages/*.test.mjs) in Debian's Chromium.
// Builds the interface (build/web) and the shell harness (build/pages-harness) first;
// set PAGES_SKIP_BUILD=1 to reuse existing builds.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';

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

const filter = process.argv.slice(2);
const files = readdirSync(here)
  .filter((name) => name.endsWith('.test.mjs'))
  .filter((name) => filter.length === 0 || filter.some((f) => name.includes(f)))
  .map((name) => join('tests', 'pages', name));
if (files.length === 0) {
  console.error('No page tests found');
  process.exit(1);
}
run(process.execPath, ['--test', '--test-concurrency=4', ...files]);
