// Runs every real-program test file (those whose name contains one of the arguments, if any), four
// at a time, each in a run of its own that ends whatever it started (tests/shared/file-runner.mjs).
// A test is bounded to 10 minutes and a file to 15: generous under a heavy load, and a file that
// hangs is still ended and its processes with it.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { runTestFiles } from '../shared/file-runner.mjs';

const dir = 'tests/e2e';
const only = process.argv.slice(2);
const files = readdirSync(dir)
  .filter((f) => f.endsWith('.test.mjs'))
  .filter((f) => only.length === 0 || only.some((o) => f.includes(o)))
  .map((f) => join(dir, f));
process.exit((await runTestFiles(files, { concurrency: 4, testTimeoutMs: 600000, fileLimitMs: 900000 })) ? 0 : 1);
