#!/usr/bin/env node
// An album of about 300 MB kept offline in the real program, on a private LAN with a media server
// holding a DLNA library's files: from the click on its offline button until the album counts as
// offline (every track copied into "tracks/<trackId>", its rows written), beside curl fetching the
// same files one after another into files of its own, in the same run. The program flushes each
// copy to disk before it renames it into place; a second reference line is curl with each file
// flushed the same way (`sync FILE`), which shows how much of the gap that flush is.
//   node bench/playback/offline.mjs [--runs 3]
import { runScriptInsidePrivateLan } from '../../tests/e2e/lib/private-lan.mjs';

runScriptInsidePrivateLan(import.meta.url);

const { execFileSync } = await import('node:child_process');
const { copyFileSync, mkdirSync, mkdtempSync, rmSync, statSync } = await import('node:fs');
const { tmpdir } = await import('node:os');
const { join } = await import('node:path');
const { startDesktop, freshProfile } = await import('../../tests/e2e/lib/desktop.mjs');
const { launch } = await import('../../tests/e2e/lib/webdriver.mjs');
const rigLib = await import('../../tests/e2e/lib/renderer-rig.mjs');
const { until, ffmpeg, albumOf, seedLibrary, openAlbum, clickAt } = rigLib;

const args = process.argv.slice(2);
const RUNS = args.includes('--runs') ? Number(args[args.indexOf('--runs') + 1]) : 3;
const FILES = 10;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const media = mkdtempSync(join(tmpdir(), 'velmar-offline-bench-'));
const items = join(media, 'MediaItems');
mkdirSync(items);
// 170 s of 16-bit stereo at 44.1 kHz: 30 MB a track.
ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=170:sample_rate=44100', '-ac', '2', '-c:a', 'pcm_s16le', join(items, 'w1.wav'));
for (let i = 2; i <= FILES; i++) copyFileSync(join(items, 'w1.wav'), join(items, `w${i}.wav`));
const bytes = FILES * statSync(join(items, 'w1.wav')).size;
const album = albumOf('alb-big', 'Big', Array.from({ length: FILES }, (_, i) => `w${i + 1}.wav`), 170);

const rig = await rigLib.startRendererRig({ media });
const desktop = await startDesktop();
const profile = freshProfile(desktop);
const tracksDir = join(profile.XDG_DATA_HOME, 'org.velmar.app', 'tracks');
const times = { program: [], curl: [], curlSynced: [] };
try {
  const app = await launch(desktop, profile);
  try {
    await app.waitForLanding();
    await seedLibrary(app, { albums: [album.album], tracks: album.tracks, select: false });
    const albumKept = () => app.evaluate(`
      const db = await new Promise((ok, fail) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
      const row = await new Promise((ok) => { const r = db.transaction('downloads').objectStore('downloads').get(args[0]); r.onsuccess = () => ok(r.result); });
      db.close();
      return !!row;`, album.album.albumId).then((r) => r.ok);
    const forget = () => app.evaluate(`
      const db = await new Promise((ok, fail) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
      await new Promise((ok) => { const tx = db.transaction('downloads', 'readwrite'); tx.objectStore('downloads').clear(); tx.oncomplete = ok; });
      db.close();`);
    for (let run = 0; run < RUNS; run++) {
      rmSync(tracksDir, { recursive: true, force: true });
      mkdirSync(tracksDir, { recursive: true });
      await forget();
      await openAlbum(app, album.album.albumId, 'Big');
      await app.waitFor('return document.querySelector(\'[data-testid="offline-toggle"]\')?.dataset.state === "no"');
      const clickedAt = await clickAt(app, '[data-testid="offline-toggle"]');
      await until('the album kept offline', albumKept, 300000);
      times.program.push(Date.now() - clickedAt);

      const target = mkdtempSync(join(media, 'curl-'));
      const start = Date.now();
      execFileSync('curl', ['-s', '--fail', ...album.tracks.flatMap((t) => ['-o', join(target, t.trackId), rig.mediaUrl(t.sourceRef)])]);
      times.curl.push(Date.now() - start);
      rmSync(target, { recursive: true, force: true });

      const synced = mkdtempSync(join(media, 'curl-sync-'));
      const startSynced = Date.now();
      for (const t of album.tracks) {
        execFileSync('curl', ['-s', '--fail', '-o', join(synced, t.trackId), rig.mediaUrl(t.sourceRef)]);
        execFileSync('sync', [join(synced, t.trackId)]);
      }
      times.curlSynced.push(Date.now() - startSynced);
      rmSync(synced, { recursive: true, force: true });
    }
  } finally {
    await app.close();
  }
} finally {
  await rig.stop();
  await desktop.stop();
  rmSync(media, { recursive: true, force: true });
}
const show = (xs) => `median ${(median(xs) / 1000).toFixed(2)} s, ${(bytes / 1048576 / (median(xs) / 1000)).toFixed(0)} MiB/s (runs ${xs.map((x) => (x / 1000).toFixed(2)).join(', ')} s)`;
console.log([
  `OFFLINE COPIES BENCH | real program, private LAN, an album of ${FILES} tracks, ${(bytes / 1048576).toFixed(0)} MiB, ${RUNS} runs`,
  `  ${'baseline: curl of the same files one after another'.padEnd(62)} ${show(times.curl)}`,
  `  ${'reference: curl, each file then flushed to disk (sync FILE)'.padEnd(62)} ${show(times.curlSynced)}`,
  `  ${'the album kept offline (click to its row)'.padEnd(62)} ${show(times.program)} (${(median(times.program) / median(times.curl)).toFixed(2)}× the baseline)`
].join('\n'));
