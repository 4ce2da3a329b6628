// Start to first page painted: an empty profile (the baseline) beside a profile holding a
// 50,000-track collection. The boot must not grow with the collection. And start to search
// usable with that collection: with the search index kept from the last run, beside a start that
// must build it (every start did before the index was kept). And the memory at idle, each
// process's PSS (the program's own, its web and network processes) with an empty profile and with
// the collection, beside a bare WebKitGTK page (MiniBrowser showing one heading) as it starts by
// default and as it paints on the CPU like the program.
//   VELMAR_BINARY=build-shell/velmar node bench/shell/run.mjs [--tracks 50000] [--runs 3]
import { startDesktop, freshProfile, sleep } from '../../tests/e2e/lib/desktop.mjs';
import { launch } from '../../tests/e2e/lib/webdriver.mjs';
import { ROLES, bareWebKitPss, medianRoles, treePss } from './memory.mjs';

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

// Memory is read this long after the page is ready, the same for the bare page.
const SETTLE_MS = 5000;

/** PSS of the program's processes at idle, once `ready` (a script) holds and the page settled. */
async function idleMemory(profile, ready) {
  const app = await launch(desktop, profile);
  try {
    await app.waitFor(ready, 300000);
    await sleep(SETTLE_MS);
    return treePss(app.pid);
  } finally {
    await app.close();
  }
}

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
  // Each memory figure is the median of RUNS starts: at idle it still depends on when the
  // collector last ran. The bare page is also measured painting on the CPU, as the program has its
  // web process do, so that the share of the rest shows like for like.
  const measure = async (start) => { const trees = []; for (let i = 0; i < RUNS; i++) trees.push(await start(i)); return medianRoles(trees); };
  const bare = await measure((i) => bareWebKitPss({ ...desktop.env, ...freshProfile(desktop, `bare-${i}`) }, SETTLE_MS));
  const bareCpu = await measure((i) => bareWebKitPss({ ...desktop.env, ...freshProfile(desktop, `bare-cpu-${i}`), WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' }, SETTLE_MS));
  const emptyMemory = await measure((i) => idleMemory(freshProfile(desktop, `empty-memory-${i}`), 'return !!document.querySelector(\'[data-testid="welcome-desktop"]\')'));
  const searchReady = 'return performance.getEntriesByName("search-index-ready").length > 0';
  const keptMemory = await measure(() => idleMemory(big, searchReady));
  // Before the index was kept: every start built it from the tracks.
  const rebuiltMemory = await measure(async () => {
    await startToSearch(big, { forget: true });
    return idleMemory(big, searchReady);
  });
  const runs = (xs, key) => xs.map((r) => r[key].toFixed(0)).join(', ');
  console.log('SHELL BENCH | start to first page painted (first contentful paint, from the driver\'s start of the process)');
  console.log(`  empty profile (baseline)     -> ${empty[0].path}: median ${median(empty.map((r) => r.ms)).toFixed(0)} ms  runs ${empty.map((r) => r.ms.toFixed(0)).join(', ')}`);
  console.log(`  ${stored} tracks stored      -> ${full[0].path}: median ${median(full.map((r) => r.ms)).toFixed(0)} ms  runs ${full.map((r) => r.ms.toFixed(0)).join(', ')}`);
  console.log(`SHELL BENCH | start to search usable, ${stored} tracks (the search box is enabled), beside the first paint of the same starts`);
  console.log(`  kept index                   -> median ${median(kept.map((r) => r.ready)).toFixed(0)} ms (first paint ${median(kept.map((r) => r.paint)).toFixed(0)} ms)  runs ${runs(kept, 'ready')}`);
  console.log(`  baseline: index rebuilt      -> median ${median(rebuilt.map((r) => r.ready)).toFixed(0)} ms (first paint ${median(rebuilt.map((r) => r.paint)).toFixed(0)} ms)  runs ${runs(rebuilt, 'ready')}`);
  const columns = [
    ['bare page (baseline)', bare],
    ['bare page, CPU painting', bareCpu],
    ['empty profile', emptyMemory],
    [`${stored} tracks, index kept`, keptMemory],
    [`${stored} tracks, index rebuilt`, rebuiltMemory],
  ];
  const cell = (share) => (share.count ? `${share.pssMiB.toFixed(0)} (${share.ownMiB.toFixed(0)})` : '-');
  const line = (label, cells) => console.log(`  ${label.padEnd(17)}${cells.map((c, i) => c.padStart(Math.max(12, columns[i][0].length + 2))).join('')}`);
  console.log(`SHELL BENCH | memory at idle, PSS per process in MiB (in brackets the process's own written pages, which other programs running meanwhile don't change), ${SETTLE_MS / 1000} s after the page is ready, median of ${RUNS} starts`);
  line('', columns.map(([label]) => label));
  const names = { native: 'native (window)', web: 'web process', network: 'network process', other: 'others', total: 'total' };
  for (const role of [...ROLES, 'total']) line(names[role], columns.map(([, roles]) => cell(roles[role])));
  line('x the bare page', columns.map(([, roles]) => `${(roles.total.pssMiB / columns[0][1].total.pssMiB).toFixed(2)}x`));
} finally {
  await desktop.stop();
}
