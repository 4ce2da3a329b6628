// Offline copies and playback history in the real program, on a private LAN with a media server
// holding a DLNA library's files. A first run keeps an album offline (each track copied byte for
// byte into "tracks/<trackId>" with its row and the album's), plays the copies on the local player
// with the media server stopped (ALSA's file plugin records what was played, compared with
// FFmpeg's decode of the copies), and is closed halfway through a second album's copies. A second
// run, sounding in real time into a PulseAudio null sink, finishes that album without fetching
// the stored tracks again, plays a track for about 20 s and finds it in the history, where it keeps
// its one row when the interface loads anew while it plays on. A third run
// keeps offline an album one of whose tracks comes from a server that stops sending and another
// answers a login page: both fail, the album is not kept, and the album queued behind it is.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { insidePrivateLan } from './lib/private-lan.mjs';

if (await insidePrivateLan(import.meta.url, { timeout: 300000 })) {
  const { startDesktop, freshProfile } = await import('./lib/desktop.mjs');
  const { launch, invokeInPage } = await import('./lib/webdriver.mjs');
  const rigLib = await import('./lib/renderer-rig.mjs');
  const { until, tone, ffmpeg, albumOf, seedLibrary, openAlbum, clickAt } = rigLib;

  const media = mkdtempSync(join(tmpdir(), 'velmar-offline-media-'));
  const items = join(media, 'MediaItems');
  const capture = join(media, 'capture.raw');
  const fileSinkConf = join(media, 'alsa-file.conf');

  // Three stereo FLAC tracks, kept offline and played from their copies.
  const first = albumOf('alb-first', 'First', ['f1.flac', 'f2.flac', 'f3.flac'], 2);
  for (const t of first.tracks) Object.assign(t, { codec: 'FLAC', container: 'FLAC' });
  // Four tracks the media server answers slowly: the first run is closed while they are copied.
  const slow = albumOf('alb-slow', 'Slow', [1, 2, 3, 4].map((n) => `s${n}.mp3?delay=3000`), 2);
  // One long track for the history.
  const LONG_SECONDS = 60;
  const long = albumOf('alb-long', 'Long', ['long.mp3'], LONG_SECONDS);
  // A track whose server sends its head and 4000 bytes, then nothing; one answered by a login page.
  const halting = albumOf('alb-halting', 'Halting', ['h1.mp3?stall=4000', 'h2.mp3?login', 'h3.mp3'], 2);
  const behind = albumOf('alb-behind', 'Behind', ['b1.mp3'], 2);

  let rig;
  let desktop;
  let profile;
  const dataDir = () => join(profile.XDG_DATA_HOME, 'org.velmar.app');
  const copyOf = (trackId) => join(dataDir(), 'tracks', trackId);
  const mediaFile = (sourceRef) => join(items, sourceRef.split('?')[0]);
  const logText = () => readFileSync(join(dataDir(), 'logs', 'Velmar.log'), 'utf8');

  before(async () => {
    mkdirSync(items);
    for (const [i, t] of first.tracks.entries()) {
      ffmpeg('-f', 'lavfi', '-i', `sine=frequency=${300 + 100 * i}:duration=2:sample_rate=44100`, '-f', 'lavfi', '-i', `sine=frequency=${550 + 50 * i}:duration=2:sample_rate=44100`,
        '-filter_complex', '[0:a][1:a]amerge=inputs=2[a]', '-map', '[a]', '-c:a', 'flac', mediaFile(t.sourceRef));
    }
    for (const [i, t] of slow.tracks.entries()) tone(mediaFile(t.sourceRef), 2, 400 + 40 * i);
    tone(mediaFile(long.tracks[0].sourceRef), LONG_SECONDS, 440);
    for (const [i, t] of [...halting.tracks, ...behind.tracks].entries()) tone(mediaFile(t.sourceRef), 2, 500 + 30 * i);
    writeFileSync(fileSinkConf, `pcm.!default { type plug slave { pcm { type file slave.pcm "null" file "${capture}" format "raw" } format S16_LE rate 44100 channels 2 } }\n`);
    rig = await rigLib.startRendererRig({ media });
    desktop = await startDesktop();
    profile = freshProfile(desktop);
  });

  after(async () => {
    await rig?.stop();
    await desktop?.stop();
    rmSync(media, { recursive: true, force: true });
  });

  /** The downloads rows as "<type>:<itemId>", sorted. */
  const offlineRows = (app) => app.evaluate(`
    const db = await new Promise((ok, fail) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
    const rows = await new Promise((ok) => { const r = db.transaction('downloads').objectStore('downloads').getAll(); r.onsuccess = () => ok(r.result); });
    db.close();
    return rows.map((r) => r.type + ':' + r.itemId).sort();`).then((r) => r.ok);
  const historyRows = (app) => app.evaluate(`
    const db = await new Promise((ok, fail) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
    const rows = await new Promise((ok) => { const r = db.transaction('playbackHistory').objectStore('playbackHistory').getAll(); r.onsuccess = () => ok(r.result); });
    db.close();
    return rows;`).then((r) => r.ok);
  const rowsOf = (album, type = 'track') => album.tracks.map((t) => `${type}:${t.trackId}`);
  const mediaRequests = (name) => rig.log('media').filter((l) => l.method === 'GET' && l.path === `/MediaItems/${name}`);

  test('an album kept offline: its copies byte for byte with their rows, played from the copies with the media server stopped; a second album cut off by the end of the run', async () => {
    const app = await launch(desktop, profile, { env: { ALSA_CONFIG_PATH: `/usr/share/alsa/alsa.conf:${fileSinkConf}` } });
    try {
      await app.waitForLanding();
      await seedLibrary(app, { albums: [first.album, slow.album, long.album], tracks: [...first.tracks, ...slow.tracks, ...long.tracks], select: false });
      await openAlbum(app, first.album.albumId, 'First');

      assert.ok(await clickAt(app, '[data-testid="offline-toggle"][aria-label="Toggle Offline"]'));
      await until('the album kept offline', async () => ((await offlineRows(app)).includes(`album:${first.album.albumId}`) ? true : undefined));
      assert.deepEqual(await offlineRows(app), [`album:${first.album.albumId}`, ...rowsOf(first)].sort());
      for (const t of first.tracks) assert.ok(readFileSync(copyOf(t.trackId)).equals(readFileSync(mediaFile(t.sourceRef))), `${t.trackId} copied byte for byte`);
      await app.waitFor('return document.querySelector(\'[data-testid="offline-toggle"]\')?.dataset.state === "yes"');
      assert.equal(logText().match(/DOWNLOAD TRACK \| STORED \|/g)?.length, 3);

      // The library's server is gone: the local player plays the copies.
      await rig.stopMedia();
      assert.ok(await clickAt(app, '[data-testid="album-play"]'));
      const played = await until('the copies on the local player', async () => {
        const r = await invokeInPage(app, 'get_playlist');
        return r.ok?.tracks?.length === 3 ? r.ok.tracks : undefined;
      });
      assert.deepEqual(played.map((t) => t.url), first.tracks.map((t) => copyOf(t.trackId)));
      assert.equal(logText().match(/RESOLVE HREF \| OFFLINE \|/g)?.length, 3);
      const reference = Buffer.concat(first.tracks.map((t) => execFileSync('ffmpeg', ['-v', 'error', '-i', copyOf(t.trackId), '-map', '0:a:0', '-f', 's16le', '-acodec', 'pcm_s16le', '-ar', '44100', '-ac', '2', '-'], { maxBuffer: 64 << 20 })));
      // The file sink takes the sound as fast as it comes: the three tracks end at once.
      await until('the three tracks recorded', async () => (existsSync(capture) && statSync(capture).size >= reference.length && (await invokeInPage(app, 'get_transport_info')).ok?.state === 'STOPPED' ? true : undefined));
      const recorded = readFileSync(capture);
      assert.equal(recorded.length, reference.length);
      let worst = 0;
      for (let i = 0; i < reference.length; i += 2) worst = Math.max(worst, Math.abs(recorded.readInt16LE(i) - reference.readInt16LE(i)));
      assert.ok(worst <= 1, `largest difference from FFmpeg's decode: ${worst}`);

      // A second album, whose server answers slowly, is cut off by the end of the run after two tracks.
      await rig.startMedia();
      await openAlbum(app, slow.album.albumId, 'Slow');
      assert.ok(await clickAt(app, '[data-testid="offline-toggle"]'));
      await until('two tracks of the slow album stored', async () => ((await offlineRows(app)).filter((r) => r.startsWith(`track:${slow.album.albumId}`)).length >= 2 ? true : undefined));
      await app.waitFor(`return JSON.parse(localStorage.getItem('downloadQueue') ?? '[]').some((e) => e.albumId === ${JSON.stringify(slow.album.albumId)})`);
    } finally {
      await app.close();
    }
  });

  test('the next run finishes the cut-off album without fetching its stored tracks; about 20 s of playback gives one history row, listed on the history page', async () => {
    const stored = slow.tracks.filter((t) => existsSync(copyOf(t.trackId)));
    assert.ok(stored.length >= 2 && stored.length < 4, `${stored.length} tracks stored before the restart`);
    const restartedAt = Date.now();
    const app = await launch(desktop, profile, { env: rig.alsaEnv });
    try {
      await app.waitForLanding();
      await until('the slow album kept offline', async () => ((await offlineRows(app)).includes(`album:${slow.album.albumId}`) ? true : undefined));
      for (const t of slow.tracks) assert.ok(readFileSync(copyOf(t.trackId)).equals(readFileSync(mediaFile(t.sourceRef))), `${t.trackId} copied byte for byte`);
      // A stored track was fetched once, before the restart; the one cut off in flight may have been twice.
      for (const t of slow.tracks) {
        const fetched = mediaRequests(t.sourceRef.split('?')[0]).length;
        if (stored.includes(t)) assert.equal(fetched, 1, `${t.sourceRef} fetched ${fetched} times`);
        else assert.ok(fetched >= 1, `${t.sourceRef} fetched ${fetched} times`);
      }
      await app.waitFor('return JSON.parse(localStorage.getItem("downloadQueue") ?? "null")?.length === 0');

      // Real time: the history step runs every 10 s; its second look at the track records the position.
      await openAlbum(app, long.album.albumId, 'Long');
      assert.ok(await clickAt(app, '[data-testid="album-play"]'));
      await until('20 s of playback', async () => ((await invokeInPage(app, 'get_position')).ok?.position >= 20 ? true : undefined), 60000);
      const [row, ...more] = await until('a history row with its position', async () => {
        const rows = await historyRows(app);
        return rows.length && rows[0].playbackDuration > 0 ? rows : undefined;
      }, 30000);
      assert.deepEqual(more, []);
      assert.equal(row.trackId, long.tracks[0].trackId);
      assert.equal(row.albumId, long.album.albumId);
      assert.equal(row.rendererId, 'local-renderer');
      assert.ok(row.playbackDuration >= 9 && row.playbackDuration <= 32, `position ${row.playbackDuration}`);
      assert.equal(row.playbackPercentage, Math.min(100, Math.round((100 * row.playbackDuration) / LONG_SECONDS)));
      assert.ok(row.timestamp >= restartedAt);

      // The interface loads anew while the local player plays on: the track that never stopped
      // keeps its row, which the next steps carry on.
      await app.exec('window.__leaving = true; location.reload(); return true');
      await app.waitFor('return !window.__leaving && !!document.querySelector(\'[data-testid="player-bar"]\')', 30000);
      const later = await until('a history step after the reload', async () => {
        const rows = await historyRows(app);
        return rows.length > 1 || rows[0].playbackDuration > row.playbackDuration ? rows : undefined;
      }, 30000);
      assert.equal((await invokeInPage(app, 'get_current_track')).ok?.track?.id, long.tracks[0].trackId, 'still the same track');
      assert.deepEqual(later.map((r) => [r.id, r.trackId, r.timestamp]), [[row.id, row.trackId, row.timestamp]]);
      assert.ok(later[0].playbackDuration > row.playbackDuration, `carried on: ${row.playbackDuration} s, then ${later[0].playbackDuration} s`);

      await clickAt(app, '[data-testid="dock-history"]');
      await app.waitFor('return [...document.querySelectorAll(\'[data-testid="history-page"] [data-testid="track-title"]\')].map((e) => e.textContent).join() === "Long 1"', 15000);
    } finally {
      await app.close();
    }
  });

  test('a track whose server stops sending fails once nothing came for the stall bound, a login page is not kept as a track, and the queue goes on to the next album', async () => {
    const halted = freshProfile(desktop, 'halting');
    const app = await launch(desktop, halted, { env: { VELMAR_DOWNLOAD_STALL_TIMEOUT_MS: '1500' } });
    const copy = (t) => join(halted.XDG_DATA_HOME, 'org.velmar.app', 'tracks', t.trackId);
    try {
      await app.waitForLanding();
      await seedLibrary(app, { albums: [halting.album, behind.album], tracks: [...halting.tracks, ...behind.tracks], select: false });
      await openAlbum(app, halting.album.albumId, 'Halting');
      assert.ok(await clickAt(app, '[data-testid="offline-toggle"]'));
      // Queued while the first album's copies are under way (the page loads anew, as at a
      // restart: the queue left in storage resumes with the halted album first).
      await until('the first album under way', async () => (mediaRequests('h1.mp3').length > 0 ? true : undefined));
      await openAlbum(app, behind.album.albumId, 'Behind');
      assert.ok(await clickAt(app, '[data-testid="offline-toggle"]'));

      await until('the album queued behind kept offline', async () => ((await offlineRows(app)).includes(`album:${behind.album.albumId}`) ? true : undefined), 60000);
      assert.deepEqual(await offlineRows(app), [`album:${behind.album.albumId}`, `track:${behind.tracks[0].trackId}`, `track:${halting.tracks[2].trackId}`].sort());
      assert.equal(existsSync(copy(halting.tracks[0])), false, 'no copy of the track whose server stopped sending');
      assert.equal(existsSync(copy(halting.tracks[1])), false, 'no copy of the login page');
      assert.ok(readFileSync(copy(halting.tracks[2])).equals(readFileSync(mediaFile(halting.tracks[2].sourceRef))));
      // The program gave up on the halted answer: its connection was closed.
      await until('the halted connection closed', async () => (rig.log('media').some((l) => l.event === 'CLIENT GONE' && l.path === '/MediaItems/h1.mp3') ? true : undefined));
      await app.waitFor('return JSON.parse(localStorage.getItem("downloadQueue") ?? "null")?.length === 0');
      const log = (await app.output()).split('\n');
      assert.ok(log.some((l) => /DOWNLOAD ALBUM \| TRACK FAILED \| Halting 1/.test(l) && /no data for 1500 ms/.test(l)), 'the halted track failed on the stall bound');
      assert.ok(log.some((l) => /DOWNLOAD ALBUM \| TRACK FAILED \| Halting 2/.test(l) && /text\/html/.test(l)), 'the login page was refused');
    } finally {
      await app.close();
    }
  });
}
