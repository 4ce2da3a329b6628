#!/usr/bin/env node
// The Recommended page's first paint in Debian's Chromium, using the program's own build
// (build/web; run `npx vite build` first): with 500 stored runs of 20 albums each beside the same
// page with one run. Each figure is the median of 7 fresh loads: the first contentful paint, and
// the time the groups are drawn, both from the start of the navigation.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startStaticServer } from '../../tests/pages/lib/static-server.mjs';
import { fakeNativeHost } from '../../tests/pages/fake-native-host.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const RUNS = Number(process.env.RECO_BENCH_RUNS ?? 500);
const LOADS = 7;

function runs(count) {
  return Array.from({ length: count }, (_, r) => ({
    date: new Date(Date.UTC(2024, 0, 1) + r * 60000).toISOString(),
    seedItemId: `album-${r % 100}`, seedItemType: 'album',
    seedItem: { id: `album-${r % 100}`, type: 'album', label: `Seed Album ${r % 100} by Seed Artist ${r % 37}` },
    mbQueries: [{ label: 'discovery-period', query: 'tag:"rock" AND firstreleasedate:[1970 TO 1974] AND NOT artistname:"x"' }],
    finalList: Array.from({ length: 20 }, (_, a) => ({
      mbid: `7ec00000-0000-4000-8000-${String(r * 20 + a).padStart(12, '0')}`,
      title: `Recommended Album ${r}-${a}`, artist: `Artist ${a % 13}`, year: a % 5 ? String(1960 + a) : '',
      origins: a % 3 ? ['discovery-period', 'discovery-regional'] : ['discovery-classic']
    })),
    strategy: 'three-queries-local-mix', status: 'completed'
  }));
}

const server = await startStaticServer(join(root, 'build/web'));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function measure(count) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
  await context.addInitScript(fakeNativeHost, {});
  await context.addInitScript(() => {
    window.__shown = undefined;
    new MutationObserver(() => {
      if (window.__shown === undefined && document.querySelector('[data-testid="reco-groups"]')) window.__shown = performance.now();
    }).observe(document, { childList: true, subtree: true });
  });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.stack));
  await page.goto(`${server.url}/app/search`);
  await page.getByTestId('search-page').waitFor();
  const rows = runs(count);
  for (let i = 0; i < rows.length; i += 100) {
    await page.evaluate(async (chunk) => {
      const db = await new Promise((ok, fail) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
      await new Promise((ok, fail) => { const tx = db.transaction('recommendations', 'readwrite'); for (const row of chunk) tx.objectStore('recommendations').add(row); tx.oncomplete = ok; tx.onerror = () => fail(tx.error); });
      db.close();
    }, rows.slice(i, i + 100));
  }
  const loads = [];
  for (let i = 0; i < LOADS; i++) {
    await page.goto(`${server.url}/app/browse/recommended`);
    await page.getByTestId('reco-groups').waitFor({ timeout: 120000 });
    loads.push(await page.evaluate(() => ({
      fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
      shown: window.__shown,
      items: document.querySelectorAll('[data-testid="reco-item"]').length
    })));
  }
  await context.close();
  return { fcp: median(loads.map((l) => l.fcp)), shown: median(loads.map((l) => l.shown)), items: loads[0].items };
}

try {
  const one = await measure(1);
  const many = await measure(RUNS);
  const ms = (v) => `${v.toFixed(1)} ms`;
  const line = (label, value) => `  ${label.padEnd(64)} ${value}`;
  console.log([
    '', `RECOMMENDED PAGE BENCH | first paint in Chromium, median of ${LOADS} loads`,
    line(`${RUNS} runs of 20 (${many.items} rows): first contentful paint / groups drawn`, `${ms(many.fcp)} / ${ms(many.shown)}`),
    line(`baseline, 1 run (${one.items} rows): first contentful paint / groups drawn`, `${ms(one.fcp)} / ${ms(one.shown)}`),
    line('ratio, groups drawn', `${(many.shown / one.shown).toFixed(2)}`)
  ].join('\n'));
} finally {
  await browser.close();
  await server.close();
}
