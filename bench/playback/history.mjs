#!/usr/bin/env node
// The playback-history step in a real engine (Debian's Chromium, IndexedDB on disk): a step that
// adds a row to a history of 20,000 rows (the count and the trim to 20,000 on every add) and a
// step that extends the current row, each beside a plain add of one row to the same table in the
// same run. The step's own code is built for the page from the interface's sources.
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const ROWS = 20000;
const STEPS = 300;

const bundle = await build({
  configFile: false,
  logLevel: 'warn',
  plugins: [svelte({ configFile: false })],
  resolve: { alias: Object.fromEntries(['shell', 'db', 'browse', 'library_sources', 'playback', 'sync', 'enrichment'].map((a) => [`$${a}`, join(root, 'web', a)])) },
  build: { write: false, minify: false, lib: { entry: join(root, 'bench/playback/history-entry.ts'), formats: ['es'], fileName: 'entry' } }
});
const code = [bundle].flat()[0].output.find((o) => o.type === 'chunk' && o.isEntry).code;
const server = createServer((req, res) => {
  if (req.url === '/entry.js') res.writeHead(200, { 'content-type': 'text/javascript' }).end(code);
  else res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><script type="module" src="/entry.js"></script>');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const profile = mkdtempSync(join(tmpdir(), 'velmar-bench-history-'));
const context = await chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', headless: true });
try {
  const tab = await context.newPage();
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  await tab.waitForFunction(() => !!window.historyBench);
  const figures = await tab.evaluate(async ({ ROWS, STEPS }) => {
    const { musicDb, openMusicDb, createHistoryStep } = window.historyBench;
    await openMusicDb();
    const fill = async () => {
      await musicDb.playbackHistory.clear();
      for (let i = 0; i < ROWS; i += 2000) {
        await musicDb.playbackHistory.bulkAdd(Array.from({ length: 2000 }, (_, j) => ({ trackId: `old-${i + j}`, albumId: 'a', rendererId: 'local-renderer', timestamp: i + j, playbackDuration: 100, playbackPercentage: 50 })));
      }
    };
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const features = { playbackHistory: { enabled: true, threshold: 0, maxEntries: ROWS } };
    const snapshot = (trackId, relTime) => ({ rendererId: 'local-renderer', trackId, albumId: 'a', isPlaying: true, relTime, duration: 200 });

    await fill();
    const step = createHistoryStep();
    const adding = [];
    for (let i = 0; i < STEPS; i++) {
      const t = performance.now();
      await step(snapshot(`new-${i}`, 0), features);
      adding.push(performance.now() - t);
    }
    const count = await musicDb.playbackHistory.count();
    const extending = [];
    for (let i = 0; i < STEPS; i++) {
      const t = performance.now();
      await step(snapshot(`new-${STEPS - 1}`, i), features);
      extending.push(performance.now() - t);
    }

    await fill();
    const plain = [];
    for (let i = 0; i < STEPS; i++) {
      const t = performance.now();
      await musicDb.playbackHistory.add({ trackId: `plain-${i}`, albumId: 'a', rendererId: 'local-renderer', timestamp: Date.now(), playbackDuration: 0, playbackPercentage: 0 });
      plain.push(performance.now() - t);
    }
    return { adding: median(adding), extending: median(extending), plain: median(plain), count };
  }, { ROWS, STEPS });
  if (figures.count !== ROWS) throw new Error(`the history holds ${figures.count} rows, not ${ROWS}`);
  const ms = (v) => `${v.toFixed(2)} ms`;
  console.log([
    `PLAYBACK HISTORY BENCH | Chromium (real IndexedDB on disk), ${ROWS.toLocaleString('en')} rows, median of ${STEPS} steps`,
    `  ${'baseline: a plain add of one row'.padEnd(62)} ${ms(figures.plain)}`,
    `  ${'history step adding a row (read newest, add, count, trim 1)'.padEnd(62)} ${ms(figures.adding)} (${(figures.adding / figures.plain).toFixed(1)}× the baseline)`,
    `  ${'history step extending the current row (read newest, update)'.padEnd(62)} ${ms(figures.extending)} (${(figures.extending / figures.plain).toFixed(1)}× the baseline)`
  ].join('\n'));
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
