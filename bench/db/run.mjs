#!/usr/bin/env node
// The same 50,000-track collection in a real engine: Debian's Chromium, its IndexedDB on disk,
// driven by playwright-core. Prints write rates (batched against one request per record), one
// page of 20, and the size of the stored database on disk.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { runnerImport } from 'vite';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const BASELINE_ROWS = 5000;
const { module } = await runnerImport(join(root, 'bench/db/chromium-collection.ts'), { root, configFile: false, logLevel: 'warn' });
const { tables, libraryId } = module.collectionTables({ albums: 5000, tracksPerAlbum: 10, edgeRows: true, seed: 1 });
const stores = module.schema66();

const dexie = readFileSync(join(root, 'node_modules/dexie/dist/dexie.mjs'));
const page = `<!doctype html><script type="module">import Dexie from '/dexie.mjs'; window.Dexie = Dexie;</script>`;
const server = createServer((req, res) => {
  if (req.url === '/dexie.mjs') res.writeHead(200, { 'content-type': 'text/javascript' }).end(dexie);
  else res.writeHead(200, { 'content-type': 'text/html' }).end(page);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const profile = mkdtempSync(join(tmpdir(), 'velmar-bench-chromium-'));
const context = await chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', headless: true });
const figures = [];
try {
  const tab = await context.newPage();
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  await tab.waitForFunction(() => !!window.Dexie);
  await tab.evaluate(async (stores) => {
    window.db = new window.Dexie('velmar');
    window.db.version(66).stores(stores);
    window.baseline = new window.Dexie('baseline');
    window.baseline.version(66).stores(stores);
    await Promise.all([window.db.open(), window.baseline.open()]);
  }, stores);

  let rows = 0;
  let writeMs = 0;
  for (const [table, list] of Object.entries(tables)) {
    for (let i = 0; i < list.length; i += 2000) {
      const chunk = list.slice(i, i + 2000);
      writeMs += await tab.evaluate(async ({ table, chunk }) => {
        const t = performance.now();
        await window.db.table(table).bulkPut(chunk);
        return performance.now() - t;
      }, { table, chunk });
      rows += chunk.length;
    }
  }
  const r = (n, ms) => `${Math.round(n / (ms / 1000)).toLocaleString('en')} rows/s`;
  figures.push([`write ${rows.toLocaleString('en')} rows (${tables.tracks.length.toLocaleString('en')} tracks), batches of 2000`, `${(writeMs / 1000).toFixed(2)} s, ${r(rows, writeMs)}`]);

  const sample = tables.tracks.slice(0, BASELINE_ROWS);
  const [singleMs, bulkMs] = await tab.evaluate(async (sample) => {
    let t = performance.now();
    for (const row of sample) await window.baseline.tracks.put(row);
    const single = performance.now() - t;
    t = performance.now();
    await window.baseline.tracks.bulkPut(sample.map((row) => ({ ...row, trackId: row.trackId + '-b' })));
    return [single, performance.now() - t];
  }, sample);
  figures.push([`baseline: ${sample.length} tracks one put per record`, `${(singleMs / 1000).toFixed(2)} s, ${r(sample.length, singleMs)}`]);
  figures.push([`same ${sample.length} tracks in one bulk put`, `${(bulkMs / 1000).toFixed(2)} s, ${r(sample.length, bulkMs)} (${(singleMs / bulkMs).toFixed(1)}× the baseline)`]);

  for (const offset of [0, 1000]) {
    const ms = await tab.evaluate(async ({ libraryId, offset }) => {
      const runs = [];
      for (let i = 0; i < 9; i++) {
        const t = performance.now();
        const got = await window.db.albums.filter((a) => Array.isArray(a.libraryIds) && a.libraryIds.includes(libraryId) && a.tracks > 0).offset(offset).limit(21).toArray();
        if (got.length !== 21) throw new Error('short page');
        runs.push(performance.now() - t);
      }
      return runs.sort((a, b) => a - b)[4];
    }, { libraryId, offset });
    figures.push([`page of 20 albums at offset ${offset} (median of 9)`, `${ms.toFixed(1)} ms`]);
  }
  await tab.evaluate(async () => { window.baseline.close(); await window.Dexie.delete('baseline'); window.db.close(); });
} finally {
  await context.close();
  server.close();
}
const size = Number(execFileSync('du', ['-sb', join(profile, 'Default', 'IndexedDB')]).toString().split('\t')[0]);
figures.push(['database "velmar" on disk (Chromium IndexedDB folder)', `${(size / 1048576).toFixed(1)} MiB`]);
rmSync(profile, { recursive: true, force: true });
console.log(['MUSIC DATABASE BENCH | Chromium (real IndexedDB on disk), one run', ...figures.map(([k, v]) => `  ${k.padEnd(62)} ${v}`)].join('\n'));
