// Start to first page painted: an empty profile (the baseline) beside a profile holding a
// 50,000-track collection. The boot must not grow with the collection. And start to search
// usable with that collection: with the search index kept from the last run, beside a start that
// must build it (every start did before the index was kept). Scrolling a long page of that
// collection, beside the interval of a frame. And the memory at idle, each process's PSS (the
// program's own, its web and network processes) with an empty profile and with the collection,
// beside a bare WebKitGTK page (MiniBrowser showing one heading) drawing as the program does and as
// WebKit draws by default, the columns started in turn.
//   VELMAR_BINARY=build-shell/velmar node bench/shell/run.mjs [--tracks 50000] [--runs 3]
import { startDesktop, freshProfile, sleep } from '../../tests/e2e/lib/desktop.mjs';
import { launch } from '../../tests/e2e/lib/webdriver.mjs';
import { ROLES, bareWebKitPss, byRole, medianOfRoles, treePss } from './memory.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) : fallback);
const TRACKS = opt('--tracks', 50000);
const RUNS = opt('--runs', 3);
const TRACKS_PER_ALBUM = 10;

// The first paint of route content: nothing is drawn before the boot ends and the router shows
// the first page, so the first contentful paint marks it.
async function startToPaint(profile, routeTestId) {
  const app = await launch(desktop, profile);
  try {
    await app.waitFor(`return !!document.querySelector('[data-testid="${routeTestId}"]')`, 60000);
    await app.waitFor('return performance.getEntriesByType("paint").length > 0', 10000).catch(() => {});
    const at = await app.exec(`const p = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
      return p ? performance.timeOrigin + p.startTime : null;`);
    return { ms: at === null ? NaN : at - app.startedAt, path: await app.exec('return location.pathname') };
  } finally {
    await app.close();
  }
}

async function seed(profile) {
  const app = await launch(desktop, profile);
  try {
    await app.waitFor('return !!document.querySelector("[data-testid=welcome-desktop]")', 60000);
    const r = await app.evaluate(
      `const [tracks, perAlbum] = args;
      localStorage.setItem('library:bench-library', JSON.stringify({ libraryId: 'bench-library', type: 'dlna', enabled: true, friendlyName: 'Bench', lanAvailable: true }));
      const db = await new Promise((ok, fail) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
      const albums = tracks / perAlbum;
      const put = (store, rows) => new Promise((ok, fail) => { const tx = db.transaction(store, 'readwrite'); for (const row of rows) tx.objectStore(store).put(row); tx.oncomplete = ok; tx.onerror = () => fail(tx.error); });
      const artists = Array.from({ length: 500 }, (_, i) => ({ artistId: 'artist-' + i, name: 'Artist ' + i }));
      await put('artists', artists);
      for (let start = 0; start < albums; start += 500) {
        const a = [], t = [];
        for (let i = start; i < Math.min(albums, start + 500); i++) {
          const albumId = 'album-' + i, artist = artists[i % artists.length];
          a.push({ albumId, libraryId: 'bench-library', libraryIds: ['bench-library'], sourceId: 'src-' + i, sourceIds: ['src-' + i], artistId: artist.artistId, albumartist: artist.name, title: 'Album ' + i, year: 1980 + (i % 40), format: 'lp', type: 'studio', media: 'digital', musicbrainz: { status: 'none', matchedAt: '' }, tracks: perAlbum, createdAt: new Date(Date.now() - i * 60000).toISOString(), updatedAt: new Date().toISOString() });
          for (let n = 1; n <= perAlbum; n++) t.push({ trackId: albumId + '-' + n, title: 'Track ' + n + ' of album ' + i, albumId, album: 'Album ' + i, artistId: artist.artistId, artist: artist.name, track: { no: n, of: perAlbum }, disk: { no: 1, of: 1 }, duration: 200 });
        }
        await put('albums', a);
        await put('tracks', t);
      }
      const count = await new Promise((ok) => { const c = db.transaction('tracks').objectStore('tracks').count(); c.onsuccess = () => ok(c.result); });
      db.close();
      return count;`,
      TRACKS,
      TRACKS_PER_ALBUM
    );
    if (r.err) throw new Error(r.err);
    return r.ok;
  } finally {
    await app.close();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// When the index became ready (the search box is enabled in the same turn), from the start of the
// process, and whether it came from the kept copy. With `forget`, the kept copy is then removed
// once written, so that the next start must build the index again.
async function startToSearch(profile, { forget }) {
  const app = await launch(desktop, profile);
  try {
    await app.waitFor('return !!document.querySelector(\'[data-testid="app-layout"]\')', 60000);
    await app.waitFor('return performance.getEntriesByName("search-index-ready").length > 0', 300000);
    await app.waitFor('return !document.querySelector(\'[data-testid="search-input"]\')?.disabled', 10000);
    const r = await app.exec(`const m = performance.getEntriesByName("search-index-ready")[0];
      const p = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
      return { ready: performance.timeOrigin + m.startTime, restored: m.detail.restored, tracks: m.detail.tracks, paint: p ? performance.timeOrigin + p.startTime : null };`);
    // A rebuild keeps its index a moment after it is in use; wait for that either way.
    const kept = await app.evaluate(`for (;;) {
        const db = await new Promise((ok, fail) => { const r = indexedDB.open('velmar-search'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
        const row = db.objectStoreNames.contains('indexes') ? await new Promise((ok) => { const q = db.transaction('indexes').objectStore('indexes').get('tracks'); q.onsuccess = () => ok(q.result); }) : undefined;
        db.close();
        if (row && row.basis.tracks === args[0]) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      if (args[1]) await new Promise((ok, fail) => { const r = indexedDB.deleteDatabase('velmar-search'); r.onsuccess = ok; r.onerror = () => fail(r.error); });
      return true;`, TRACKS, forget);
    if (kept.err) throw new Error(kept.err);
    return { ready: r.ready - app.startedAt, paint: r.paint === null ? NaN : r.paint - app.startedAt, restored: r.restored, tracks: r.tracks };
  } finally {
    await app.close();
  }
}

// Scrolling a long page: the albums of the collection's library (20 more are read each time the
// end comes near), 40 px a frame for 300 frames, from the page's own animation frames. Answers
// the intervals between frames in ms.
const SCROLL_FRAMES = 300;
const SCROLL_STEP_PX = 40;
async function scrollFrames(profile) {
  const app = await launch(desktop, profile);
  try {
    await app.waitFor('return !!document.querySelector(\'[data-testid="app-layout"]\')', 60000);
    await app.exec("location.assign('/app/browse/library/bench-library')");
    await app.waitFor('return document.querySelectorAll(\'[data-testid="album-grid"] > *\').length >= 20', 60000);
    const r = await app.evaluate(`const main = document.getElementById('main-page-content');
      const times = [];
      await new Promise((done) => {
        const step = (t) => {
          times.push(t);
          main.scrollTop += args[1];
          if (times.length < args[0]) requestAnimationFrame(step); else done();
        };
        requestAnimationFrame(step);
      });
      return { intervals: times.slice(1).map((t, i) => t - times[i]), scrolled: main.scrollTop };`, SCROLL_FRAMES, SCROLL_STEP_PX);
    if (r.err) throw new Error(r.err);
    // A small collection's page can end before the last frame; a page that did not move was not measured.
    if (r.ok.scrolled < 10 * SCROLL_STEP_PX) throw new Error(`the page scrolled only ${r.ok.scrolled} px`);
    return r.ok.intervals;
  } finally {
    await app.close();
  }
}

// Memory is read this long after the page is ready, the same for the bare page.
const SETTLE_MS = 5000;

/**
 * PSS of the program's processes at idle, once `ready` (a script) holds and the page settled; with
 * `restored` (true or false), the start must have taken its search index from the kept copy or not.
 */
async function idleMemory(profile, ready, { restored } = {}) {
  const app = await launch(desktop, profile);
  try {
    await app.waitFor(ready, 300000);
    if (restored !== undefined && (await app.exec('return performance.getEntriesByName("search-index-ready")[0].detail.restored')) !== restored) {
      throw new Error(`a start measured for its memory ${restored ? 'rebuilt' : 'took in'} its search index`);
    }
    await sleep(SETTLE_MS);
    return treePss(app.pid);
  } finally {
    await app.close();
  }
}

// How the program's web view draws, for the bare page to draw the same way: without compositing
// (the program's hardware-acceleration policy "never"), the page painted on the CPU.
const PROGRAM_PAINTING = { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };

const desktop = await startDesktop();
try {
  const empty = [];
  for (let i = 0; i < RUNS; i++) empty.push(await startToPaint(freshProfile(desktop, `empty-${i}`), 'welcome-desktop'));
  const big = freshProfile(desktop, 'collection');
  const stored = await seed(big);
  const full = [];
  for (let i = 0; i < RUNS; i++) full.push(await startToPaint(big, 'app-layout'));
  const rebuilt = [];
  for (let i = 0; i < RUNS; i++) rebuilt.push(await startToSearch(big, { forget: i < RUNS - 1 }));
  const kept = [];
  for (let i = 0; i < RUNS; i++) kept.push(await startToSearch(big, { forget: false }));
  if (rebuilt.some((r) => r.restored) || !kept.every((r) => r.restored) || [...rebuilt, ...kept].some((r) => r.tracks !== stored)) {
    throw new Error(`starts did not take the path measured: ${JSON.stringify({ rebuilt, kept })}`);
  }
  const scrolls = [];
  for (let i = 0; i < RUNS; i++) scrolls.push(await scrollFrames(big));
  // The memory columns are measured in rounds, one start of each after the other, so that the bare
  // pages and the program meet the same machine: the PSS of shared libraries moves with whatever else
  // runs meanwhile (a bare page's moved 166 -> 257 MiB between two runs while its own pages stayed
  // at 113), the own pages do not. Each figure is the median of RUNS rounds (at idle it still
  // depends on when the collector last ran), each ratio the median of the rounds' ratios.
  const searchReady = 'return performance.getEntriesByName("search-index-ready").length > 0';
  const columns = [
    ['bare page, as the program paints (baseline)', (i) => bareWebKitPss({ ...desktop.env, ...freshProfile(desktop, `bare-${i}`), ...PROGRAM_PAINTING }, SETTLE_MS)],
    ['bare page, WebKit\'s default painting', (i) => bareWebKitPss({ ...desktop.env, ...freshProfile(desktop, `bare-default-${i}`) }, SETTLE_MS)],
    ['empty profile', (i) => idleMemory(freshProfile(desktop, `empty-memory-${i}`), 'return !!document.querySelector(\'[data-testid="welcome-desktop"]\')')],
    [`${stored} tracks, index kept`, () => idleMemory(big, searchReady, { restored: true })],
    // Before the index was kept every start built it from the tracks. The start measured keeps its
    // index again for the next round.
    [`${stored} tracks, index rebuilt`, async () => {
      await startToSearch(big, { forget: true });
      return idleMemory(big, searchReady, { restored: false });
    }],
  ].map(([label, start]) => ({ label, start, rounds: [] }));
  for (let i = 0; i < RUNS; i++) for (const column of columns) column.rounds.push(byRole(await column.start(i)));
  const runs = (xs, key) => xs.map((r) => r[key].toFixed(0)).join(', ');
  console.log('SHELL BENCH | start to first page painted (first contentful paint, from the driver\'s start of the process)');
  console.log(`  empty profile (baseline)     -> ${empty[0].path}: median ${median(empty.map((r) => r.ms)).toFixed(0)} ms  runs ${empty.map((r) => r.ms.toFixed(0)).join(', ')}`);
  console.log(`  ${stored} tracks stored      -> ${full[0].path}: median ${median(full.map((r) => r.ms)).toFixed(0)} ms  runs ${full.map((r) => r.ms.toFixed(0)).join(', ')}`);
  console.log(`SHELL BENCH | start to search usable, ${stored} tracks (the search box is enabled), beside the first paint of the same starts`);
  console.log(`  kept index                   -> median ${median(kept.map((r) => r.ready)).toFixed(0)} ms (first paint ${median(kept.map((r) => r.paint)).toFixed(0)} ms)  runs ${runs(kept, 'ready')}`);
  console.log(`  baseline: index rebuilt      -> median ${median(rebuilt.map((r) => r.ready)).toFixed(0)} ms (first paint ${median(rebuilt.map((r) => r.paint)).toFixed(0)} ms)  runs ${runs(rebuilt, 'ready')}`);
  const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
  const frames = (xs) => `median ${quantile(xs, 0.5).toFixed(1)} ms, p95 ${quantile(xs, 0.95).toFixed(1)} ms, ${xs.filter((x) => x > 50).length} of ${xs.length} over 50 ms`;
  console.log(`SHELL BENCH | scrolling the albums of the ${stored}-track library, ${SCROLL_STEP_PX} px a frame for ${SCROLL_FRAMES} frames: the intervals between frames, beside the 16.7 ms of a frame at 60 Hz`);
  console.log(`  all starts: ${frames(scrolls.flat())}`);
  for (const [i, xs] of scrolls.entries()) console.log(`  start ${i + 1}: ${frames(xs)}`);
  const cell = (share) => (share.count ? `${share.pssMiB.toFixed(0)} (${share.ownMiB.toFixed(0)})` : '-');
  const widths = columns.map((c) => Math.max(12, c.label.length + 2));
  const line = (label, cells) => console.log(`  ${label.padEnd(17)}${cells.map((c, i) => c.padStart(widths[i])).join('')}`);
  console.log(`SHELL BENCH | memory at idle, PSS per process in MiB (in brackets the process's own written pages, which other programs running meanwhile don't change), ${SETTLE_MS / 1000} s after the page is ready, median of ${RUNS} rounds that start each column in turn`);
  line('', columns.map((c) => c.label));
  const names = { native: 'native (window)', web: 'web process', network: 'network process', other: 'others', total: 'total' };
  for (const role of [...ROLES, 'total']) line(names[role], columns.map((c) => cell(medianOfRoles(c.rounds)[role])));
  for (const base of columns.slice(0, 2)) {
    console.log(`  the program's total beside the ${base.label.replace(' (baseline)', '')}, PSS and own pages: the median of the rounds (each round)`);
    for (const column of columns.slice(2)) {
      const ratios = (key) => column.rounds.map((r, i) => r.total[key] / base.rounds[i].total[key]);
      const shown = (key) => `${median(ratios(key)).toFixed(2)}x (${ratios(key).map((x) => x.toFixed(2)).join(', ')})`;
      console.log(`    ${column.label.padEnd(30)} PSS ${shown('pssMiB')}   own ${shown('ownMiB')}`);
    }
  }
} finally {
  await desktop.stop();
}
