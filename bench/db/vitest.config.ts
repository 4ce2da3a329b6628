// The database benchmarks run under Vitest (for the aliases and the in-memory IndexedDB of the
// unit tests) but outside the unit-test run.
import { defineConfig } from 'vitest/config';
import base from '../../vite.config';

export default defineConfig({
  ...base,
  test: {
    ...base.test,
    include: ['bench/db/**/*.bench-run.ts'],
    testTimeout: 30 * 60 * 1000,
    hookTimeout: 30 * 60 * 1000
  }
});
