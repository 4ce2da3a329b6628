// Start to first page painted: an empty profile (the baseline) beside a profile holding a
// 50,000-track collection. The boot must not grow with the collection.
//   VELMAR_BINARY=build-shell/velmar node bench/shell/run.mjs [--tracks 50000] [--runs 3]
import { startDesktop, freshProfile } from '../../tests/e2e/lib/desktop.mjs';
import { launch } from '../../tests/e2e/lib/webdriver.mjs';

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

const desktop = await startDesktop();
try {
  const empty = [];
  for (let i = 0; i < RUNS; i++) empty.push(await startToPaint(freshProfile(desktop, `empty-${i}`), 'welcome-desktop'));
  const big = freshProfile(desktop, 'collection');
  const stored = await seed(big);
  const full = [];
  for (let i = 0; i < RUNS; i++) full.push(await startToPaint(big, 'app-layout'));
  console.log('SHELL BENCH | start to first page painted (first contentful paint, from the driver\'s start of the process)');
  console.log(`  empty profile (baseline)     -> ${empty[0].path}: median ${median(empty.map((r) => r.ms)).toFixed(0)} ms  runs ${empty.map((r) => r.ms.toFixed(0)).join(', ')}`);
  console.log(`  ${stored} tracks stored      -> ${full[0].path}: median ${median(full.map((r) => r.ms)).toFixed(0)} ms  runs ${full.map((r) => r.ms.toFixed(0)).join(', ')}`);
} finally {
  await desktop.stop();
}
