#!/usr/bin/env node
// 100 tagged albums enriched by the real program (its web view, native HTTP facility and
// IndexedDB) against the loopback fake that answers 503 to requests less than 1 s apart, beside the
// floor its waits alone impose: 1 s between the two requests of each album and 2500 ms between
// albums, 99 × 2.5 s + 100 × 1 s for 100 albums. Prints the ratio and the 503s seen (none expected).
// ENRICH_BENCH_ALBUMS changes the count.
import { startDesktop, freshProfile } from '../../tests/e2e/lib/desktop.mjs';
import { launch } from '../../tests/e2e/lib/webdriver.mjs';
import { startProgramFakes } from '../../tests/e2e/lib/metadata-fakes.mjs';
import { interfaceBundle } from '../../tests/e2e/lib/interface-bundle.mjs';

const ALBUMS = Number(process.env.ENRICH_BENCH_ALBUMS ?? 100);
const GROUP = '12ab0000-0000-4000-8000-000000000701';
const RELEASE = '12ab0000-0000-4000-8000-000000000711';
const LIBRARY = 'lib-bench';
const FLOOR_MS = (ALBUMS - 1) * 2500 + ALBUMS * 1000;

const desktop = await startDesktop();
const services = await startProgramFakes({ minGapMs: 1000 });
let app;
try {
  app = await launch(desktop, freshProfile(desktop), { wrap: services.wrap });
  await app.waitFor('return document.readyState === "complete" && (location.pathname.startsWith("/app/welcome") || !!document.querySelector("[data-testid=app-layout]"))', 60000);
  await app.exec('localStorage.setItem("service-endpoints", arguments[0])', services.endpoints);
  const seeded = await app.evaluate(`
    const albums = [], tracks = [];
    for (let a = 0; a < args[0]; a++) {
      const albumId = 'album-bench-' + String(a).padStart(3, '0');
      albums.push({ albumId, indexType: 'album', title: 'Twelve Tones', albumartist: 'Mira Vale & Otto Kern', albumartists: ['Mira Vale & Otto Kern'],
        libraryId: args[1], libraryIds: [args[1]], tracks: 12, musicbrainz_releasegroupid: args[2], musicbrainz_albumid: args[3],
        musicbrainz_albumartistid: ['7e57e125-0000-4000-8000-000000000003'], musicbrainz: { status: 'tagged', source: 'file', matchedAt: '' } });
      for (let t = 1; t <= 12; t++) tracks.push({ trackId: albumId + '-t' + t, indexType: 'track', albumId, title: 'tone ' + t, artists: [], disk: { no: 1, of: 1 }, track: { no: t, of: 12 } });
    }
    return await new Promise((ok, fail) => {
      const open = indexedDB.open('velmar');
      open.onerror = () => fail(String(open.error));
      open.onsuccess = () => {
        const tx = open.result.transaction(['albums', 'tracks'], 'readwrite');
        for (const row of albums) tx.objectStore('albums').put(row);
        for (const row of tracks) tx.objectStore('tracks').put(row);
        tx.oncomplete = () => { open.result.close(); ok(albums.length); };
        tx.onerror = () => fail(String(tx.error));
      };
    });`, ALBUMS, LIBRARY, GROUP, RELEASE);
  if (seeded.err) throw new Error(seeded.err);

  await app.exec(await interfaceBundle('web/enrichment/library-enrichment.ts', 'VelmarEnrich'));
  // The run outlasts one script call: it goes on in the page and is polled.
  await app.exec(`window.__bench = { items: 0, errors: [], done: false, start: performance.now() };
    (async () => {
      for await (const item of window.VelmarEnrich.enrichLibraryAlbums({ libraryId: arguments[0] })) {
        window.__bench.items++;
        if (item.error) window.__bench.errors.push(String(item.error.message ?? item.error));
      }
      window.__bench.end = performance.now();
      window.__bench.done = true;
    })().catch((e) => { window.__bench.failure = String(e); window.__bench.done = true; });`, LIBRARY);
  const result = await app.waitFor('return window.__bench.done && window.__bench', FLOOR_MS * 2 + 120000);
  if (result.failure) throw new Error(result.failure);
  const ws = services.fakes.webServiceLog();
  const refused = ws.filter((e) => e.status === 503).length;
  const tooClose = ws.slice(1).filter((e, i) => e.time - ws[i].time < 1000).length;
  const elapsed = result.end - result.start;
  const line = (label, value) => `  ${label.padEnd(60)} ${value}`;
  console.log([
    '', `ENRICHMENT BENCH | ${ALBUMS} albums enriched by the real program against the fake at its limit (503 under 1 s)`,
    line('enrichment run', `${(elapsed / 1000).toFixed(1)} s (${result.items} albums, ${result.errors.length} failed)`),
    line(`floor: ${ALBUMS - 1} × 2.5 s + ${ALBUMS} × 1 s`, `${(FLOOR_MS / 1000).toFixed(1)} s`),
    line('ratio to the floor', `${(elapsed / FLOOR_MS).toFixed(3)}`),
    line('web-service requests / answered 503 / under 1 s apart', `${ws.length} / ${refused} / ${tooClose}`)
  ].join('\n'));
  if (result.errors.length) console.log(`  first failure: ${result.errors[0]}`);
} finally {
  await app?.close();
  await desktop.stop();
  await services.close();
}
