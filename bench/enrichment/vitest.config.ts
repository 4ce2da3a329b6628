// The enrichment benchmarks that run under Vitest (for the aliases, the in-memory IndexedDB and
// the Node HTTP facility of the unit tests) but outside the unit-test run.
import { defineConfig } from 'vitest/config';
import base from '../../vite.config';

export default defineConfig({
  ...base,
  test: {
    ...base.test,
    include: ['bench/enrichment/**/*.bench-run.ts'],
    testTimeout: 30 * 60 * 1000,
    hookTimeout: 30 * 60 * 1000
  }
});
