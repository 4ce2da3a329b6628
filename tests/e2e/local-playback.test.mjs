// The local player in the real program, heard through a PulseAudio null sink beside what the
// player bar shows and what the native player reports. Every track is a sine of its own pitch,
// so the recording tells which track sounds. One program run, as a user goes: an album played to
// its end and another added to the finished queue, then Play; an album with a missing file in
// the middle; Play after the end and after a stop; a new album started while another plays.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { insidePrivateLan } from './lib/private-lan.mjs';

const WINDOW = 4410; // frames: 100 ms at 44.1 kHz
const near = (hz, expected) => hz !== null && Math.abs(hz - expected) <= 15;

/** The pitch of `frames` frames of a raw 16-bit stereo recording from `start`, or null where it is silent. */
function pitchAt(raw, start, frames = WINDOW) {
  let crossings = 0;
  let peak = 0;
  let negative = raw.readInt16LE(start * 4) < 0;
  for (let i = 1; i < frames; i++) {
    const v = raw.readInt16LE((start + i) * 4);
    peak = Math.max(peak, Math.abs(v));
    if (v < 0 !== negative) crossings++;
    negative = v < 0;
  }
  return peak < 1000 ? null : Math.round(crossings / 2 / (frames / 44100));
}

/** The pitches heard, in order, each held for at least three windows (300 ms), averaged over its windows. */
function heardPitches(raw) {
  const runs = [];
  for (let start = 0; (start + WINDOW) * 4 <= raw.length; start += WINDOW) {
    const hz = pitchAt(raw, start);
    const last = runs.at(-1);
    if (hz !== null && last && last.hz !== null && Math.abs(last.sum / last.windows - hz) <= 15) {
      last.sum += hz;
      last.windows++;
    } else {
      runs.push({ hz, sum: hz ?? 0, windows: 1 });
    }
  }
  return runs.filter((r) => r.hz !== null && r.windows >= 3).map((r) => Math.round(r.sum / r.windows));
}

/** Whether the pitches heard are the tracks' pitches, one by one. */
const samePitches = (heard, expected) => heard.length === expected.length && heard.every((hz, i) => near(hz, expected[i]));

/** What sounds now: the pitch of the recording's last 100 ms, or null for silence. */
function nowHeard(raw) {
  const frames = Math.floor(raw.length / 4);
  return frames < WINDOW ? null : pitchAt(raw, frames - WINDOW);
}

if (await insidePrivateLan(import.meta.url, { timeout: 300000 })) {
  const { startDesktop, freshProfile } = await import('./lib/desktop.mjs');
  const { launch, invokeInPage } = await import('./lib/webdriver.mjs');
  const rigLib = await import('./lib/renderer-rig.mjs');
  const { until, ffmpeg, seedRecords, openAlbum, clickAt } = rigLib;

  const music = mkdtempSync(join(tmpdir(), 'velmar-local-playback-'));
  const LIBRARY = { libraryId: 'folder-tones', type: 'filesystem', enabled: true, friendlyName: 'Tones', rootPath: music, pathAvailable: true };
  const REGISTRY = { renderers: [{ id: 'local-renderer', friendlyName: 'Local player', href: 'local', available: true }], selectedRendererHref: 'local', userSelectedRendererHref: 'local' };

  /** An album of the folder library: one track per [seconds, pitch], or per null for a file that is missing. */
  function folderAlbum(albumId, title, specs) {
    const folder = join(music, title);
    mkdirSync(folder);
    const tracks = specs.map((spec, i) => {
      const file = join(folder, `${i + 1}.flac`);
      if (spec) ffmpeg('-f', 'lavfi', '-i', `sine=frequency=${spec[1]}:duration=${spec[0]}:sample_rate=44100`, '-ac', '2', '-c:a', 'flac', file);
      return {
        trackId: `${albumId}-${i + 1}`, indexType: 'track', albumId, title: `${title} ${i + 1}`, album: title, artist: 'Tones', artists: ['Tones'],
        track: { no: i + 1, of: specs.length }, disk: { no: 1, of: 1 }, duration: spec ? spec[0] : 3, codec: 'FLAC', container: 'FLAC', sourceRef: file
      };
    });
    const album = { albumId, indexType: 'album', title, albumartist: 'Tones', albumartists: ['Tones'], libraryId: LIBRARY.libraryId, libraryIds: [LIBRARY.libraryId], tracks: specs.length };
    return { album, tracks, pitches: specs.map((s) => s?.[1]) };
  }

  const alpha = folderAlbum('alb-alpha', 'Alpha', [[2, 300], [2, 350]]);
  const beta = folderAlbum('alb-beta', 'Beta', [[3, 500], [3, 600], [3, 700]]);
  const gaps = folderAlbum('alb-gaps', 'Gaps', [[2.5, 800], null, [3, 950]]);
  const long = folderAlbum('alb-long', 'Long', [[30, 1100]]);
  const albums = [alpha, beta, gaps, long];
  let rig;
  let desktop;

  before(async () => {
    rig = await rigLib.startRendererRig({ media: mkdtempSync(join(tmpdir(), 'velmar-local-playback-media-')) });
    desktop = await startDesktop();
  });

  after(async () => {
    await rig?.stop();
    await desktop?.stop();
    rmSync(music, { recursive: true, force: true });
  });

  test('the player bar shows what sounds: a finished queue added to, a missing track, play after the end and after a stop, a new album', async () => {
    const app = await launch(desktop, freshProfile(desktop), { env: rig.alsaEnv });
    const native = async () => ({
      state: (await invokeInPage(app, 'get_transport_info')).ok?.state,
      index: (await invokeInPage(app, 'get_current_track')).ok?.index
    });
    /** Every change of the bar (title, position, play button) with the page's time, from now on. */
    const watchBar = () => app.exec(`
      const q = (id) => document.querySelector('[data-testid="' + id + '"]');
      window.__bar = [];
      const look = () => {
        const state = { at: Date.now(), title: q('now-playing-title')?.textContent ?? null, position: q('playback-position')?.textContent?.trim() ?? null, button: q('transport-play-pause')?.getAttribute('aria-label') ?? null };
        const last = window.__bar.at(-1);
        if (!last || last.title !== state.title || last.position !== state.position || last.button !== state.button) window.__bar.push(state);
      };
      window.__barObserver?.disconnect();
      window.__barObserver = new MutationObserver(look);
      window.__barObserver.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      look();
      return true;`);
    const barLog = () => app.exec('return window.__bar');
    const bar = () => app.exec('const q = (id) => document.querySelector(\'[data-testid="\' + id + \'"]\'); return { title: q("now-playing-title")?.textContent ?? null, position: q("playback-position")?.textContent?.trim() ?? null, button: q("transport-play-pause")?.getAttribute("aria-label") ?? null };');
    const toasts = () => app.exec('return [...document.querySelectorAll(\'[data-testid="toast-message"]\')].map((e) => e.textContent)');
    /** Another page without loading the document again, as a link click goes. */
    const goTo = async (album) => {
      await app.exec('const a = document.createElement("a"); a.href = arguments[0]; document.body.append(a); a.click(); a.remove(); return true;', `/app/album/${album.album.albumId}`);
      await app.waitFor(`return document.querySelector('[data-testid="album-title"]')?.textContent === ${JSON.stringify(album.album.title)} && document.querySelector('[data-testid="album-action-bar"]')?.dataset.canPlay === 'true'`, 15000);
    };
    /** A recording of the sink from now on, once parec delivers (it takes most of a second to start). */
    const record = async (name) => {
      const recording = rig.record(name);
      await until('the recording', () => (recording.sofar().length > 44100 * 4 * 0.2 ? true : undefined), 10000);
      return recording;
    };
    const pressPlay = async () => {
      await app.waitFor('const b = document.querySelector(\'[data-testid="transport-play-pause"]\'); return b && !b.disabled && b.getAttribute("aria-label") === "Play"', 10000);
      assert.ok(await clickAt(app, '[data-testid="transport-play-pause"]'));
    };
    /** Waits until the bar has shown `title` for a second of its position; answers what sounds then. */
    const heardUnder = async (recording, title) => {
      await app.waitFor(`const t = document.querySelector('[data-testid="now-playing-title"]')?.textContent; const p = document.querySelector('[data-testid="playback-position"]')?.textContent ?? ''; return t === ${JSON.stringify(title)} && /^00:0[1-9]$/.test(p.trim())`, 15000);
      return nowHeard(recording.sofar());
    };
    const ended = () => until('the native player at the end of its playlist', async () => {
      const n = await native();
      return n.state === 'STOPPED' && n.index === -1 ? n : undefined;
    }, 20000);
    try {
      await app.waitForLanding();
      await seedRecords(app, { library: LIBRARY, registry: REGISTRY, albums: albums.map((a) => a.album), tracks: albums.flatMap((a) => a.tracks) });
      // One load of the document, so that the boot grants the folder; from then on the pages change in place.
      await openAlbum(app, alpha.album.albumId, 'Alpha');
      await watchBar();

      // 1. Alpha plays to its end; Beta is added to the finished queue and waits for Play.
      assert.ok(await clickAt(app, '[data-testid="album-play"]'));
      await app.waitFor('return document.querySelector(\'[data-testid="now-playing-title"]\')?.textContent === "Alpha 2"', 15000);
      await ended();
      await app.waitFor('return document.querySelector(\'[data-testid="transport-play-pause"]\')?.getAttribute("aria-label") === "Play"', 5000);
      await goTo(beta);
      let recording = await record('added');
      assert.ok(await clickAt(app, '[data-testid="album-enqueue"]'));
      await until('the queue of five', () => app.exec('return JSON.parse(localStorage.getItem("queue") ?? "[]").length === 5'), 10000);
      // Silence is asserted over what the recording holds: a second and a half of it after the add.
      const addedAt = recording.sofar().length;
      await until('the recording of 1.5 s after adding', () => (recording.sofar().length >= addedAt + 44100 * 4 * 1.5 ? true : undefined), 10000);
      assert.deepEqual(heardPitches(recording.sofar()), [], 'adding to the finished queue started playback by itself');
      assert.deepEqual(await native(), { state: 'STOPPED', index: 2 }, 'the native player waits at the first added track');
      assert.equal((await bar()).button, 'Play');
      await pressPlay();
      const underBeta = [];
      for (const [i, title] of ['Beta 1', 'Beta 2', 'Beta 3'].entries()) underBeta.push([title, await heardUnder(recording, title), beta.pitches[i]]);
      await ended();
      const heardBeta = heardPitches(await recording.stop());
      assert.ok(samePitches(heardBeta, beta.pitches), `heard after Play: ${heardBeta}`);
      for (const [title, hz, expected] of underBeta) assert.ok(near(hz, expected), `${hz} Hz sounded under "${title}" (its track is ${expected} Hz)`);

      // 2. An album with a missing file in the middle: it is passed over, said once, and the rest plays.
      await goTo(gaps);
      recording = await record('gaps');
      assert.ok(await clickAt(app, '[data-testid="album-play"]'));
      const underGaps = [['Gaps 1', await heardUnder(recording, 'Gaps 1'), 800], ['Gaps 3', await heardUnder(recording, 'Gaps 3'), 950]];
      await ended();
      await app.waitFor('return document.querySelector(\'[data-testid="transport-play-pause"]\')?.getAttribute("aria-label") === "Play"', 5000);
      const heardGaps = heardPitches(await recording.stop());
      assert.ok(samePitches(heardGaps, [800, 950]), `heard: ${heardGaps}`);
      for (const [title, hz, expected] of underGaps) assert.ok(near(hz, expected), `${hz} Hz sounded under "${title}" (its track is ${expected} Hz)`);
      const gapsToasts = (await toasts()).filter((t) => t.includes('Gaps'));
      assert.deepEqual(gapsToasts, ['Skipped "Gaps 2": File error: No such file or directory'], JSON.stringify(await toasts()));
      assert.ok(!(await barLog()).some((s) => s.title === 'Gaps 2' && s.button === 'Pause'), 'the bar showed the missing track as playing');

      // 3. Play after the end plays the track the bar shows again; after a stop, it starts the current track again.
      recording = await record('replay');
      await pressPlay();
      assert.ok(near(await heardUnder(recording, 'Gaps 3'), 950), 'Play after the end did not sound the track the bar shows');
      assert.equal((await native()).state, 'PLAYING');
      assert.deepEqual(await invokeInPage(app, 'stop'), { ok: null });
      await app.waitFor('return document.querySelector(\'[data-testid="transport-play-pause"]\')?.getAttribute("aria-label") === "Play"', 5000);
      const stoppedAt = (await recording.sofar()).length;
      await pressPlay();
      await until('the native player playing again', async () => ((await native()).state === 'PLAYING' ? true : undefined), 5000);
      assert.ok(near(await heardUnder(recording, 'Gaps 3'), 950), 'Play after a stop did not sound the current track');
      const afterStop = (await recording.stop()).subarray(stoppedAt - (stoppedAt % 4));
      assert.ok(samePitches(heardPitches(afterStop), [950]), `heard after the stop: ${heardPitches(afterStop)}`);

      // 4. A new album while another plays: its first title never stands beside the old position.
      await goTo(long);
      assert.ok(await clickAt(app, '[data-testid="album-play"]'));
      await app.waitFor('return document.querySelector(\'[data-testid="now-playing-title"]\')?.textContent === "Long 1" && /^00:0[3-9]$/.test(document.querySelector(\'[data-testid="playback-position"]\')?.textContent?.trim() ?? "")', 15000);
      await goTo(alpha);
      await watchBar();
      assert.ok(await clickAt(app, '[data-testid="album-play"]'));
      await app.waitFor('return document.querySelector(\'[data-testid="now-playing-title"]\')?.textContent === "Alpha 1" && /^00:0[1-9]$/.test(document.querySelector(\'[data-testid="playback-position"]\')?.textContent?.trim() ?? "")', 15000);
      const shown = (await barLog()).filter((s) => s.title === 'Alpha 1');
      assert.ok(shown.length > 0);
      assert.equal(shown[0].position, '00:00', `the new title first stood beside ${shown[0].position}: ${JSON.stringify(shown.slice(0, 3))}`);
    } finally {
      await app.close();
    }
  });
}
