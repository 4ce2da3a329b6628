#!/usr/bin/env node
// Recommendation builds in the real program (its web view, native HTTP facility and IndexedDB)
// with a 50,000-track collection in its database, against the loopback web-service fake that
// answers 503 to requests less than 1 s apart. A build is three searches of 20 hits each, so
// pacing alone imposes 2 s (two gaps of 1 s): the figure is each build's time beside that floor.
// The first build is the album page's wand up to the list drawn; the next ones are the list's
// refresh button, pressed until it is enabled again. RECO_BENCH_BUILDS changes their number.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runnerImport } from 'vite';
import { startDesktop, freshProfile } from '../../tests/e2e/lib/desktop.mjs';
import { launch } from '../../tests/e2e/lib/webdriver.mjs';
import { startKeyring } from '../../tests/e2e/lib/keyring.mjs';
import { startMetadataServices } from '../../tests/fakes/metadata-services.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const BUILDS = Number(process.env.RECO_BENCH_BUILDS ?? 5);
const FLOOR_MS = 2000;
const SEARCHES = 3;
const { module } = await runnerImport(join(root, 'tests/pages/browse/collection.ts'), { root, configFile: false, logLevel: 'warn' });
const collection = module.pageCollection({ albums: 5000, tracksPerAlbum: 10, seed: 1 });
const library = collection.libraries[0];
const SEED = {
  albumId: 'album-bench-seed', indexType: 'album', title: 'Night Bench', albumartist: 'Bench Trio', albumartists: ['Bench Trio'], artistId: 'artist-bench',
  genre: 'rock', year: 1972, releasecountry: 'US', libraryId: library.libraryId, libraryIds: [library.libraryId], tracks: 0, musicbrainz: { status: 'none', matchedAt: '' }
};

const desktop = await startDesktop();
const fakes = await startMetadataServices({ minGapMs: 1000 });
const profile = freshProfile(desktop);
// The build reads the model settings, key included, from the secret store: a keyring of our own
// answers, rather than one the session bus would start by itself and leave behind.
const keyring = startKeyring({ ...desktop.env, ...profile });
let app;
try {
  await keyring.ready;
  app = await launch(desktop, profile);
  await app.waitFor('return document.readyState === "complete" && (location.pathname.startsWith("/app/welcome") || !!document.querySelector("[data-testid=app-layout]"))', 60000);
  await app.exec('localStorage.setItem("service-endpoints", arguments[0]); for (const l of arguments[1]) localStorage.setItem("library:" + l.libraryId, JSON.stringify(l));', JSON.stringify(fakes.endpoints), collection.libraries);
  const tables = { ...collection.tables, albums: [...collection.tables.albums, SEED] };
  for (const [name, rows] of Object.entries(tables)) {
    for (let i = 0; i < rows.length; i += 2000) {
      const put = await app.evaluate(`return await new Promise((ok, fail) => {
        const open = indexedDB.open('velmar');
        open.onerror = () => fail(String(open.error));
        open.onsuccess = () => {
          const tx = open.result.transaction(args[0], 'readwrite');
          for (const row of args[1]) tx.objectStore(args[0]).put(row);
          tx.oncomplete = () => { open.result.close(); ok(true); };
          tx.onerror = () => fail(String(tx.error));
        };
      });`, name, rows.slice(i, i + 2000));
      if (put.err) throw new Error(`seeding ${name}: ${put.err}`);
    }
  }
  // The layout indexes the collection for search when it loads: let that finish on the search
  // page, then open the album through the router, as a click would.
  await app.exec('location.assign("/app/search")');
  await app.waitFor('return !!document.querySelector("[data-testid=search-page]:not([data-index-version=\'0\'])")', 300000);
  await app.exec('const a = document.createElement("a"); a.href = arguments[0]; document.body.append(a); a.click();', `/app/album/${SEED.albumId}`);
  await app.waitFor('return !!document.querySelector("[data-testid=similar-albums]")', 60000);

  // Each measurement runs in the page, from the press to the state that shows the build is done:
  // the list of 20 drawn after the wand, the refresh button enabled again after it was disabled.
  const timed = (pressTestId) => app.evaluate(`
    const t0 = performance.now();
    const wall = Date.now();
    let seenPending = false;
    const done = () => {
      const page = document.querySelector('[data-testid="similar-albums-page"]');
      if (args[0] === 'similar-albums') return !!page && page.dataset.state === 'list' && page.querySelectorAll('[data-testid="reco-item"]').length === 20;
      // The page reloads its run after a build, showing the spinner in the button's place meanwhile.
      const button = document.querySelector('[data-testid="reco-refresh"]');
      if (!button || button.disabled) seenPending = true;
      return seenPending && !!button && !button.disabled && page.dataset.state === 'list';
    };
    document.querySelector('[data-testid="' + args[0] + '"]').click();
    // A timer, not animation frames: the driven view may not draw frames while unfocused.
    await new Promise((ok) => { const poll = () => (done() ? ok() : setTimeout(poll, 2)); poll(); });
    return { ms: performance.now() - t0, wall, end: Date.now() };`, pressTestId);

  const builds = [];
  for (let i = 0; i < BUILDS; i++) {
    if (i > 0) {
      await app.waitFor('const b = document.querySelector("[data-testid=reco-refresh]"); return !!b && !b.disabled', 30000);
      // The pacer starts a search 1 s after the last one ended: press once that has passed, so a
      // build's time is its own and not the wait left over from the one before.
      const lastArrival = fakes.webServiceLog().at(-1).time;
      await new Promise((r) => setTimeout(r, Math.max(0, lastArrival + 1100 - Date.now())));
    }
    const answer = await timed(i === 0 ? 'similar-albums' : 'reco-refresh');
    if (answer.err) throw new Error(answer.err);
    builds.push(answer.ok);
  }
  const ws = fakes.webServiceLog();
  // Where each build's time went, by the searches' arrivals at the fake (both clocks are the wall clock).
  const phases = builds.map((b, i) => {
    const [a, , c] = ws.slice(i * SEARCHES, i * SEARCHES + SEARCHES).map((e) => e.time);
    return { before: a - b.wall, searches: c - a, after: b.end - c };
  });
  const first = builds[0];
  const refused = ws.filter((e) => e.status === 503).length;
  const runs = await app.evaluate(`return await new Promise((ok) => { const r = indexedDB.open('velmar'); r.onsuccess = () => { const q = r.result.transaction('recommendations').objectStore('recommendations').getAll(); q.onsuccess = () => { r.result.close(); ok(q.result.map((run) => run.finalList.length)); }; }; });`);
  const times = builds.map((b) => b.ms);
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const mid = (key) => [...phases.map((p) => p[key])].sort((a, b) => a - b)[Math.floor(phases.length / 2)];
  const line = (label, value) => `  ${label.padEnd(64)} ${value}`;
  console.log([
    '', `RECOMMENDATIONS BENCH | builds in the real program, ${collection.tracks.length.toLocaleString('en')} tracks in its database, against the fake at 1 request/s`,
    line('first build: the wand pressed to the list of 20 drawn', `${(first.ms / 1000).toFixed(2)} s`),
    line('  press to 1st search / 1st to 3rd search / 3rd search to done', `${phases[0].before} ms / ${phases[0].searches} ms / ${phases[0].after} ms`),
    line(`builds: median / slowest of ${BUILDS}`, `${(median / 1000).toFixed(2)} s / ${(sorted.at(-1) / 1000).toFixed(2)} s`),
    line(`floor: ${SEARCHES} searches, paced 1 s apart`, `${(FLOOR_MS / 1000).toFixed(2)} s`),
    line('ratio to the floor: median / slowest', `${(median / FLOOR_MS).toFixed(3)} / ${(sorted.at(-1) / FLOOR_MS).toFixed(3)}`),
    line('  median: press to 1st search / 1st to 3rd / 3rd to done', `${mid('before')} ms / ${mid('searches')} ms / ${mid('after')} ms`),
    line('web-service requests / answered 503 / runs stored (albums each)', `${ws.length} / ${refused} / ${runs.ok.length} (${[...new Set(runs.ok)].join(', ')})`)
  ].join('\n'));
} finally {
  await app?.close();
  keyring.stop();
  await desktop.stop();
  await fakes.close();
}
