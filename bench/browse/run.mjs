#!/usr/bin/env node
// The browsing pages over a 50,000-track collection in Debian's Chromium, using the program's own
// build (build/web; run `npx vite build` first): the search index build and the longest stretch
// the page was blocked meanwhile; a start with the index kept from the last run beside a start
// that must build it; query latency (median, p99) beside MiniSearch's own search and a plain
// linear scan of the same tracks in the same page; time to first paint of the browse hub and an
// album page; and the resident memory of the page's process with the index built.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { runnerImport } from 'vite';
import { startStaticServer } from '../../tests/pages/lib/static-server.mjs';
import { fakeNativeHost } from '../../tests/pages/fake-native-host.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { module } = await runnerImport(join(root, 'tests/pages/browse/collection.ts'), { root, configFile: false, logLevel: 'warn' });
// Names from 8,000 words of Zipf-like frequency, as a real collection's are; the 16 words the
// queries use sit among the common ones. BROWSE_BENCH_VOCABULARY=0 gives the tests' 16 words.
const vocabulary = Number(process.env.BROWSE_BENCH_VOCABULARY ?? 8000);
const collection = module.pageCollection({ albums: 5000, tracksPerAlbum: 10, seed: 1, vocabulary });
const { module: queries } = await runnerImport(join(root, 'tests/pages/browse/search-queries.ts'), { root, configFile: false, logLevel: 'warn' });
const QUERIES = queries.SEARCH_BENCH_QUERIES;
// Rounds over the queries: with 6, the p99 is the second-worst search rather than the worst one.
const ROUNDS = 6;

const server = await startStaticServer(join(root, 'build/web'));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
await context.addInitScript(fakeNativeHost, {});
await context.addInitScript(() => {
  window.__longTasks = [];
  try {
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration }); })
      .observe({ type: 'longtask', buffered: true });
  } catch {}
  // When a test id first shows up, measured from the start of the navigation.
  window.__shown = {};
  new MutationObserver(() => {
    for (const el of document.querySelectorAll('[data-testid]')) {
      const id = el.getAttribute('data-testid');
      if (!(id in window.__shown)) window.__shown[id] = performance.now();
    }
  }).observe(document, { childList: true, subtree: true, attributes: true });
});
const figures = [];
const ms = (v) => `${v.toFixed(1)} ms`;
const pct = (list, p) => { const s = [...list].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)]; };

async function rendererRssKb() {
  // The renderers of this browser as it reports them; with one tab the largest is the page's.
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  const rss = processInfo.filter((p) => p.type === 'renderer').map((p) => {
    const status = readFileSync(`/proc/${p.id}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
  });
  return Math.max(0, ...rss);
}

try {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.stack));
  await page.goto(`${server.url}/app/search`);
  await page.getByTestId('search-page').waitFor();
  await page.evaluate((libraries) => { for (const l of libraries) localStorage.setItem('library:' + l.libraryId, JSON.stringify(l)); }, collection.libraries);
  for (const [name, rows] of Object.entries(collection.tables)) {
    for (let i = 0; i < rows.length; i += 2000) {
      await page.evaluate(async ({ name, chunk }) => {
        const db = await new Promise((ok, fail) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
        await new Promise((ok, fail) => { const tx = db.transaction(name, 'readwrite'); for (const row of chunk) tx.objectStore(name).put(row); tx.oncomplete = ok; tx.onerror = () => fail(tx.error); });
        db.close();
      }, { name, chunk: rows.slice(i, i + 2000) });
    }
  }

  // First paint of the hub and of an album page, each in a fresh load.
  const album = collection.albums[1234];
  for (const [label, path, testId] of [['browse hub', '/app/browse', 'browse-macro-category-grid'], ['album page', `/app/album/${album.albumId}`, 'album-tracks']]) {
    const runs = [];
    for (let i = 0; i < 5; i++) {
      await page.goto(`${server.url}${path}`);
      await page.getByTestId(testId).waitFor();
      runs.push(await page.evaluate((id) => ({ fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN, shown: window.__shown[id] }), testId));
    }
    figures.push([`${label}: first contentful paint / content shown (median of 5)`, `${ms(pct(runs.map((r) => r.fcp), 50))} / ${ms(pct(runs.map((r) => r.shown), 50))}`]);
  }
  await page.goto(`${server.url}/app/browse/lps`);
  await page.getByTestId('album-grid').waitFor();
  await page.waitForTimeout(1000);
  const rssBefore = await rendererRssKb();

  // The search page builds the index when it is the first to need it (none kept: the pages
  // above may have left one).
  await page.evaluate(() => new Promise((ok, fail) => { const r = indexedDB.deleteDatabase('velmar-search'); r.onsuccess = ok; r.onerror = () => fail(r.error); r.onblocked = ok; }));
  await page.goto(`${server.url}/app/search?q=blue`);
  const buildStart = await page.evaluate(() => performance.now());
  await page.locator('[data-testid="search-page"]:not([data-index-version="0"])').waitFor({ timeout: 300000 });
  const build = await page.evaluate((t0) => ({ end: performance.now() - t0, tasks: window.__longTasks.filter((t) => t.start >= t0) }), buildStart);
  const longest = Math.max(0, ...build.tasks.map((t) => t.duration));
  figures.push([`index build, ${collection.tracks.length.toLocaleString('en')} tracks (reads included)`, `${(build.end / 1000).toFixed(2)} s`]);
  figures.push(['longest blocked stretch during the build (long tasks over 50 ms)', build.tasks.length ? `${ms(longest)} (${build.tasks.length} long tasks)` : 'none over 50 ms']);
  await page.waitForTimeout(1500);
  const rssAfter = await rendererRssKb();
  figures.push(['renderer resident memory: before the index / with the index built', `${(rssBefore / 1024).toFixed(0)} MiB / ${(rssAfter / 1024).toFixed(0)} MiB`]);

  // A start of the hub: search is usable when the index is ready (the search box is enabled
  // then), with the index the last run kept, and without one, as every start was before.
  const startToSearch = async ({ keep }) => {
    if (!keep) await page.evaluate(() => new Promise((ok, fail) => { const r = indexedDB.deleteDatabase('velmar-search'); r.onsuccess = ok; r.onerror = () => fail(r.error); r.onblocked = ok; }));
    await page.goto(`${server.url}/app/browse`);
    await page.waitForFunction(() => performance.getEntriesByName('search-index-ready').length > 0, undefined, { timeout: 300000 });
    await page.waitForFunction(() => !document.querySelector('[data-testid="search-input"]')?.disabled);
    return page.evaluate(() => {
      const ready = performance.getEntriesByName('search-index-ready')[0];
      return {
        fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
        ready: ready.startTime,
        restored: ready.detail.restored,
        longest: Math.max(0, ...window.__longTasks.filter((t) => t.start + t.duration <= ready.startTime).map((t) => t.duration))
      };
    });
  };
  // The build above kept its index; the first start may still find it being written.
  await startToSearch({ keep: true });
  const kept = [];
  for (let i = 0; i < 5; i++) kept.push(await startToSearch({ keep: true }));
  const rebuilt = [];
  for (let i = 0; i < 3; i++) rebuilt.push(await startToSearch({ keep: false }));
  await startToSearch({ keep: true });
  if (!kept.every((r) => r.restored) || rebuilt.some((r) => r.restored)) throw new Error(`starts did not take the path measured: ${JSON.stringify({ kept, rebuilt })}`);
  const startRow = (runs) => `${ms(pct(runs.map((r) => r.ready), 50))} (first contentful paint ${ms(pct(runs.map((r) => r.fcp), 50))}, longest blocked stretch ${ms(pct(runs.map((r) => r.longest), 50))})`;
  figures.push(['start to search usable, kept index (median of 5)', startRow(kept)]);
  figures.push(['baseline: start to search usable, index rebuilt as before (median of 3)', startRow(rebuilt)]);

  // Each query through the page's own router; the index times itself into the log table. The
  // router takes over links once the first page is shown, and a kept index can be ready before
  // that: a click earlier would load the page anew.
  await page.getByTestId('browse-macro-category-grid').waitFor();
  await page.evaluate(() => { const a = document.createElement('a'); a.id = 'bench-link'; document.body.append(a); });
  for (let round = 0; round < ROUNDS; round++) {
    for (const q of QUERIES) {
      await page.evaluate((href) => { const a = document.getElementById('bench-link'); a.href = href; a.click(); }, `/app/search?q=${encodeURIComponent(q)}&r=${round}`);
      await page.waitForFunction((q) => new URL(location.href).searchParams.get('q') === q, q);
    }
  }
  // A pasted text: 30,000 characters of the same words, and one word of 30,000 letters.
  const pasted = queries.PASTED_QUERY;
  const oneWord = queries.ONE_LONG_WORD;
  for (const q of [pasted, oneWord]) {
    await page.evaluate((href) => { const a = document.getElementById('bench-link'); a.href = href; a.click(); }, `/app/search?q=${encodeURIComponent(q)}`);
    await page.waitForFunction((q) => new URL(location.href).searchParams.get('q') === q, q);
  }
  await page.waitForTimeout(500);
  const indexed = await page.evaluate(async () => {
    const db = await new Promise((ok) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); });
    const rows = await new Promise((ok) => { const r = db.transaction('logs').objectStore('logs').getAll(); r.onsuccess = () => ok(r.result); });
    return rows.filter((r) => r.operation === 'searchIndex.search').map((r) => ({ q: JSON.parse(r.params).query, d: r.duration }));
  });
  const timed = indexed.filter((r) => QUERIES.includes(r.q)).map((r) => r.d);
  const durationOf = (q) => indexed.find((r) => r.q === q)?.d ?? NaN;

  // Baseline: the same tracks in the same page, every query term against every field by substring.
  const scan = await page.evaluate(async ({ queries, rounds }) => {
    const db = await new Promise((ok) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); });
    const tracks = await new Promise((ok) => { const r = db.transaction('tracks').objectStore('tracks').getAll(); r.onsuccess = () => ok(r.result); });
    const times = [];
    let hits = 0;
    for (let round = 0; round < rounds; round++) {
      for (const q of queries) {
        const t = performance.now();
        const terms = q.toLowerCase().split(/[\s\p{P}]+/u).filter(Boolean);
        const found = tracks.filter((tr) => terms.some((term) => [tr.title, tr.album, tr.artist].some((f) => f && String(f).toLowerCase().includes(term))));
        hits += found.length;
        times.push(performance.now() - t);
      }
    }
    return { times, hits };
  }, { queries: QUERIES, rounds: ROUNDS });
  // Before: MiniSearch's own search over the same tracks with the index's options, in the same page.
  await page.addScriptTag({ path: join(root, 'node_modules/minisearch/dist/umd/index.js') });
  const own = await page.evaluate(async ({ queries, rounds }) => {
    const db = await new Promise((ok) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); });
    const tracks = await new Promise((ok) => { const r = db.transaction('tracks').objectStore('tracks').getAll(); r.onsuccess = () => ok(r.result); });
    const tokenize = (text) => text.split(/[\n\r\p{Z}\p{P}]+/u).filter((t) => t !== '');
    const index = new MiniSearch({
      idField: 'trackId', fields: ['title', 'album', 'artist'], tokenize, processTerm: (t) => t.toLowerCase() || null,
      storeFields: ['href', 'title', 'album', 'artist', 'track', 'trackId', 'albumId', 'artistId', 'offline'],
      searchOptions: { prefix: true, fuzzy: 0.2, combineWith: 'OR' }
    });
    index.addAll(tracks);
    const times = [];
    for (let round = 0; round < rounds; round++) {
      for (const q of queries) {
        const t = performance.now();
        index.search(q);
        times.push({ q, d: performance.now() - t });
      }
    }
    return times;
  }, { queries: QUERIES, rounds: ROUNDS });
  figures.push([`query latency, index (${timed.length} searches, prefix + fuzzy): median / p99`, `${ms(pct(timed, 50))} / ${ms(pct(timed, 99))}`]);
  figures.push([`baseline: MiniSearch's own search, same queries and tracks: median / p99`, `${ms(pct(own.map((r) => r.d), 50))} / ${ms(pct(own.map((r) => r.d), 99))}`]);
  figures.push([`baseline: linear scan, same queries and tracks: median / p99`, `${ms(pct(scan.times, 50))} / ${ms(pct(scan.times, 99))}`]);
  const worst = indexed.filter((r) => QUERIES.includes(r.q)).sort((a, b) => b.d - a.d)[0];
  figures.push(['index, the slowest single search (its query)', `${ms(worst.d)} ("${worst.q}")`]);
  const short = indexed.filter((r) => r.q.length <= 2).map((r) => r.d);
  const ownShort = own.filter((r) => r.q.length <= 2).map((r) => r.d);
  figures.push(['index, one- and two-letter prefixes only: median / p99', `${ms(pct(short, 50))} / ${ms(pct(short, 99))}`]);
  figures.push(['baseline: MiniSearch\'s own search, one- and two-letter prefixes: median / p99', `${ms(pct(ownShort, 50))} / ${ms(pct(ownShort, 99))}`]);
  figures.push(['index, 30,000 characters of words / one word of 30,000 letters (beside the median above)', `${ms(durationOf(pasted))} / ${ms(durationOf(oneWord))}`]);
} finally {
  await browser.close();
  await server.close();
}
console.log(`collection: ${collection.tracks.length.toLocaleString('en')} tracks, ${vocabulary ? `${vocabulary.toLocaleString('en')} distinct words, Zipf-like` : 'the 16 fixed words'}`);
const width = Math.max(...figures.map(([k]) => k.length));
for (const [k, v] of figures) console.log(`${k.padEnd(width)}  ${v}`);
