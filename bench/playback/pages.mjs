#!/usr/bin/env node
// Opening the player page beside opening the album page of the same album, in Debian's Chromium
// with the program's own build (build/web; run `npx vite build` first) over a collection of 5,000
// albums (50,000 tracks), until the page shows its track or tracks and its cover: as a page load
// (from the start of the navigation) and inside the running interface (from the click on the
// queue page's album link, or on the player bar). Medians of the runs; the album page is the
// baseline.
//   node bench/playback/pages.mjs [--runs 9]
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runnerImport } from 'vite';
import { APP_DIR, launchBrowser } from '../../tests/pages/lib/browser.mjs';
import { startStaticServer } from '../../tests/pages/lib/static-server.mjs';
import { openAt } from '../../tests/pages/playback/scene.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
const RUNS = args.includes('--runs') ? Number(args[args.indexOf('--runs') + 1]) : 9;
const { module } = await runnerImport(join(root, 'tests/pages/browse/collection.ts'), { root, configFile: false, logLevel: 'warn' });
const collection = module.pageCollection({ albums: 5000, tracksPerAlbum: 10, seed: 1 });
const album = collection.albums.find((a) => a.tracks >= 10);
const tracks = collection.tracks.filter((t) => t.albumId === album.albumId);
const queue = tracks.map((t, index) => ({ ...t, href: `http://10.78.0.9:8200/MediaItems/${index}.flac`, index }));

const site = { server: await startStaticServer(APP_DIR), browser: await launchBrowser() };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  const storage = { queue: JSON.stringify(queue), player: JSON.stringify({ currentTrack: 3 }) };
  for (const library of collection.libraries) storage[`library:${library.libraryId}`] = JSON.stringify(library);
  const { page, context, close } = await openAt(site, '/app/search', { storage, rows: collection.tables });
  // When the page first shows what it is for, measured from the start of its navigation.
  await context.addInitScript(() => {
    const covered = () => { const c = document.querySelector('[data-testid="album-cover"]'); return c && c.dataset.state !== 'pending' && c.dataset.state !== 'downloading'; };
    const ready = {
      player: () => document.querySelector('[data-testid="now-playing-title"]')?.textContent && covered() && document.querySelector('[data-testid="player-actions"]'),
      album: () => document.querySelectorAll('[data-testid="album-tracks"] [data-testid="track-card"]').length >= 10 && covered()
    };
    new MutationObserver(() => {
      if (window.__ready === undefined && ready[window.__want?.()]?.()) window.__ready = performance.now();
    }).observe(document, { childList: true, subtree: true, attributes: true });
    window.__want = () => (location.pathname === '/app/player' ? 'player' : 'album');
  });
  const open = async (path) => {
    await page.goto(site.server.url + path);
    await page.waitForFunction(() => window.__ready !== undefined, undefined, { timeout: 60000 }).catch(async (e) => {
      throw new Error(`${path} not shown: ${await page.evaluate(() => document.body.innerText.slice(0, 300))}`, { cause: e });
    });
    return page.evaluate(() => window.__ready);
  };
  const times = { player: [], album: [], playerInApp: [], albumInApp: [] };
  await open('/app/player');
  await open(`/app/album/${album.albumId}`);
  for (let i = 0; i < RUNS; i++) {
    times.album.push(await open(`/app/album/${album.albumId}`));
    times.player.push(await open('/app/player'));
  }
  // Inside the interface: from the queue page, which has both ways out.
  const fromQueue = (selector, want) => page.evaluate(({ selector, want }) => new Promise((ok) => {
    window.__ready = undefined;
    window.__want = () => want;
    const start = performance.now();
    document.querySelector(selector).click();
    const check = () => (window.__ready !== undefined ? ok(window.__ready - start) : requestAnimationFrame(check));
    check();
  }), { selector, want });
  const backToQueue = async () => {
    await page.evaluate(() => history.back());
    await page.waitForFunction(() => location.pathname === '/app/queue' && document.querySelector('[data-testid="queue-list"] [data-testid="track-album-link"]'));
  };
  await page.goto(site.server.url + '/app/queue');
  await page.waitForFunction(() => document.querySelector('[data-testid="queue-list"] [data-testid="track-album-link"]'));
  for (let i = 0; i < RUNS; i++) {
    times.albumInApp.push(await fromQueue('[data-testid="queue-list"] [data-testid="track-album-link"]', 'album'));
    await backToQueue();
    times.playerInApp.push(await fromQueue('[data-testid="player-bar"] [role="button"]', 'player'));
    await backToQueue();
  }
  await close();
  const show = (xs) => `median ${median(xs).toFixed(0)} ms (runs ${xs.map((x) => x.toFixed(0)).join(', ')})`;
  console.log([
    `PLAYER PAGE BENCH | Chromium, the program's build, ${collection.tracks.length.toLocaleString('en')} tracks, ${RUNS} runs each`,
    `  ${'baseline: album page of a 10-track album (tracks and cover)'.padEnd(62)} ${show(times.album)}`,
    `  ${'player page of one of its tracks (title, cover, actions)'.padEnd(62)} ${show(times.player)} (${(median(times.player) / median(times.album)).toFixed(2)}× the baseline)`,
    `  ${'baseline: album page from the queue page\'s album link'.padEnd(62)} ${show(times.albumInApp)}`,
    `  ${'player page from the player bar'.padEnd(62)} ${show(times.playerInApp)} (${(median(times.playerInApp) / median(times.albumInApp)).toFixed(2)}× the baseline)`
  ].join('\n'));
} finally {
  await site.browser.close();
  await site.server.close();
}
