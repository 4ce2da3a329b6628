// Playback on network renderers in the real program, on a private LAN: a media server with the
// library's files, a scripted OpenHome renderer that fetches, probes and plays what it is sent,
// and the local player sounding into a PulseAudio null sink that the test records. One program
// run plays an album on the renderer, follows it from track to track, moves mid-track to the
// local player, moves back, and falls back while the renderer is silent; a second run starts
// from the queue the first one left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { insidePrivateLan } from './lib/private-lan.mjs';

if (await insidePrivateLan(import.meta.url, { timeout: 300000 })) {
  const { startDesktop, freshProfile } = await import('./lib/desktop.mjs');
  const { launch, invokeInPage } = await import('./lib/webdriver.mjs');
  const rigLib = await import('./lib/renderer-rig.mjs');
  const { RENDERER_HREF, until, tone, stepTone, heardSteps, settledSteps, albumOf, seedLibrary, openAlbum, openRendererPicker, clickAt, pageText, clockSeconds, selectedRendererHref } = rigLib;

  const media = mkdtempSync(join(tmpdir(), 'velmar-renderers-media-'));
  const steps = albumOf('alb-steps', 'Steps', ['1.mp3', '2.mp3', '3.mp3'], 3);
  steps.tracks[2].duration = 40;
  const ten = albumOf('alb-ten', 'Ten', Array.from({ length: 10 }, (_, i) => `${11 + i}.mp3`), 4);
  let rig;
  let desktop;
  let profile;

  before(async () => {
    const items = join(media, 'MediaItems');
    mkdirSync(items);
    tone(join(items, '1.mp3'), 3, 300);
    tone(join(items, '2.mp3'), 3, 350);
    stepTone(join(items, '3.mp3'), 40);
    for (let i = 0; i < 10; i++) tone(join(items, `${11 + i}.mp3`), 4, 500 + 20 * i);
    rig = await rigLib.startRendererRig({ media });
    desktop = await startDesktop();
    profile = freshProfile(desktop);
  });

  after(async () => {
    await rig?.stop();
    await desktop?.stop();
    rmSync(media, { recursive: true, force: true });
  });

  const title = (app, expected) => app.waitFor(`return document.querySelector('[data-testid="now-playing-title"]')?.textContent === ${JSON.stringify(expected)}`, 15000);
  const selection = (app, href) => app.waitFor(`return document.querySelector('[data-testid="renderer-option"].btn-primary')?.dataset.href === ${JSON.stringify(href)}`, 15000);
  const nativeState = async (app) => (await invokeInPage(app, 'get_transport_info')).ok.state;
  /** The local player's playlist ids, current index and state, and what the page stored: said when a check fails. */
  const playerSide = async (app) => ({
    ids: (await invokeInPage(app, 'get_playlist')).ok?.tracks?.map((t) => t.id),
    index: (await invokeInPage(app, 'get_current_track')).ok?.index,
    state: (await invokeInPage(app, 'get_transport_info')).ok?.state,
    stored: await app.exec('const j = (k) => JSON.parse(localStorage.getItem(k) ?? "null"); const r = j("upnp-services"); return { currentTrack: j("player")?.currentTrack, queue: j("queue")?.map((i) => i.title), selected: r?.selectedRendererHref, chosen: r?.userSelectedRendererHref };')
  });
  /** A wait whose failure also says where the local player and the stored state stand. */
  const onPlayer = (app, wait) => wait.catch(async (error) => {
    const side = await playerSide(app).catch((e) => `unreadable: ${e.message.split('\n')[0]}`);
    throw new Error(`${error.message}\n${JSON.stringify(side)}`, { cause: error });
  });

  test('an album on the OpenHome renderer, followed, moved to the local player mid-track and back, and the fallback while the renderer is silent', async () => {
    const app = await launch(desktop, profile, { env: rig.alsaEnv });
    try {
      await app.waitForLanding();
      await seedLibrary(app, { albums: [steps.album, ten.album], tracks: [...steps.tracks, ...ten.tracks] });
      await openAlbum(app, steps.album.albumId, 'Steps');

      // Play: the queue goes to the renderer as chained inserts of the library's addresses.
      assert.ok(await clickAt(app, '[data-testid="album-play"]'));
      const playing = await until('the renderer playing track 1', async () => {
        const s = await rig.rendererState();
        return s.state === 'Playing' && s.fetches.some((f) => f.uri.endsWith('/MediaItems/1.mp3') && f.duration) ? s : undefined;
      });
      assert.deepEqual(playing.entries.map((e) => e.uri), steps.tracks.map((t) => rig.mediaUrl(t.sourceRef)));
      const inserts = rig.log('renderer').filter((l) => l.event === 'ACTION' && l.action === 'Insert');
      assert.deepEqual(inserts.map((l) => l.args.AfterId), ['0', String(playing.entries[0].id), String(playing.entries[1].id)]);
      assert.match(inserts[0].args.Metadata, /protocolInfo="http-get:\*:audio\/mpeg:DLNA\.ORG_OP=01;/);
      assert.ok(rig.log('media').some((l) => l.path === '/MediaItems/1.mp3' && l.method === 'GET' && l.status === 200), 'the renderer fetched track 1 from the media server');
      assert.equal(playing.fetches.find((f) => f.uri.endsWith('/1.mp3')).codec, 'mp3');

      // The player bar shows the renderer's position and follows its own advance.
      await app.waitFor('return document.querySelector(\'[data-testid="now-playing-title"]\')?.textContent === "Steps 1" && /^00:0[1-9]$/.test(document.querySelector(\'[data-testid="playback-position"]\')?.textContent ?? "")', 15000);
      await title(app, 'Steps 2');
      await title(app, 'Steps 3');
      await app.waitFor('const t = document.querySelector(\'[data-testid="playback-position"]\')?.textContent ?? ""; return /^00:\\d\\d$/.test(t) && Number(t.slice(-2)) >= 4', 15000);

      // "Local player" mid-track: the renderer stops, the local player goes on at that track and position.
      await openRendererPicker(app);
      const recording = rig.record('switch');
      const heardFrom = clockSeconds(await pageText(app, 'playback-position'));
      assert.ok(await clickAt(app, '[data-testid="renderer-option"][data-href="local"]'));
      await until('the renderer stopped', async () => ((await rig.rendererState()).state === 'Stopped' ? true : undefined));
      const current = await until('the local player on track 3', async () => {
        const r = await invokeInPage(app, 'get_current_track');
        return r.ok?.index === 2 ? r.ok : undefined;
      });
      assert.equal(current.track.url, rig.mediaUrl('3.mp3'));
      // The switch loads the track, then seeks: the position is the switch's once the seek landed.
      const position = await until('the local player at the switch position', async () => {
        const p = (await invokeInPage(app, 'get_position')).ok.position;
        return p >= heardFrom ? p : undefined;
      });
      assert.ok(position < heardFrom + 5, `local position ${position} from ${heardFrom}`);
      // The sound itself: the recording holds two whole steps (a timeout here leaves the assertion
      // below to say what was heard).
      await until('two steps of sound', async () => (settledSteps(recording.sofar()).length >= 2 ? true : undefined)).catch(() => {});
      const runs = heardSteps(await recording.stop());
      const settled = runs.filter((r) => r.windows >= 5);
      assert.ok(settled.length >= 2, `steps heard: ${JSON.stringify(runs)}`);
      assert.ok(settled[0].step >= heardFrom && settled[0].step <= heardFrom + 1, `first step ${settled[0].step}, switched at ${heardFrom} s: ${JSON.stringify(runs)}`);
      assert.equal(settled[1].step, settled[0].step + 1, JSON.stringify(runs));
      assert.equal(await selectedRendererHref(app), 'local');

      // Back to the renderer, which takes the queue at the position.
      const back = clockSeconds(await pageText(app, 'playback-position'));
      assert.ok(await clickAt(app, `[data-testid="renderer-option"][data-href="${RENDERER_HREF}"]`));
      const resumed = await until('the renderer playing track 3 again', async () => {
        const s = await rig.rendererState();
        return s.state === 'Playing' && s.entries.length === 3 && s.currentId === s.entries[2].id && s.position >= back ? s : undefined;
      });
      assert.ok(resumed.position < back + 10);
      assert.equal(await nativeState(app), 'STOPPED');

      // A silent renderer hands the selection to the local player at the next reachability tick, and gets it back.
      await rig.silenceRenderer();
      await selection(app, 'local');
      await rig.resumeRenderer();
      await selection(app, RENDERER_HREF);

      // Ten tracks on the local player, left at the fourth for the next run.
      assert.ok(await clickAt(app, '[data-testid="renderer-option"][data-href="local"]'));
      await selection(app, 'local');
      await openAlbum(app, ten.album.albumId, 'Ten');
      assert.ok(await clickAt(app, '[data-testid="album-play"]'));
      await title(app, 'Ten 1');
      for (const next of ['Ten 2', 'Ten 3', 'Ten 4']) {
        await app.waitFor('const b = document.querySelector(\'[data-testid="transport-next"]\'); return !!b && !b.disabled', 10000);
        assert.ok(await clickAt(app, '[data-testid="transport-next"]'));
        await title(app, next);
      }
      await app.waitFor('return document.querySelector(\'[data-testid="transport-play-pause"]\')?.getAttribute("aria-label") === "Pause"', 10000);
      assert.ok(await clickAt(app, '[data-testid="transport-play-pause"]'));
      await until('the local player paused', async () => ((await nativeState(app)) === 'PAUSED' ? true : undefined));
      // The ten are on the local player itself, at the fourth: the move to the local player can
      // have left it paused already, so its state alone does not tell where the album went.
      const onLocal = await playerSide(app);
      assert.deepEqual(onLocal.ids, ten.tracks.map((t) => t.trackId), JSON.stringify(onLocal));
      assert.equal(onLocal.index, 3, JSON.stringify(onLocal));
      // The player bar stores the player state every 5 s; the queue is stored half a second after it
      // changed, the renderer choice a second after it changed: what the next run starts from.
      await app.waitFor('const p = JSON.parse(localStorage.getItem("player") ?? "{}"); const q = JSON.parse(localStorage.getItem("queue") ?? "[]"); const r = JSON.parse(localStorage.getItem("upnp-services") ?? "{}"); return p.currentTrack === 3 && q.length === 10 && q[3].title === "Ten 4" && r.selectedRendererHref === "local" && r.userSelectedRendererHref === "local"', 15000);
    } finally {
      await app.close();
    }
  });

  test('after a restart with ten stored tracks at the fourth, Play loads the ten on the local player and plays the fourth', async () => {
    const app = await launch(desktop, profile, { env: rig.alsaEnv });
    try {
      await onPlayer(app, app.waitFor('return !!document.querySelector(\'[data-testid="transport-play-pause"]\') && document.querySelector(\'[data-testid="now-playing-title"]\')?.textContent === "Ten 4"', 30000));
      assert.deepEqual((await invokeInPage(app, 'get_playlist')).ok, { tracks: [] });
      assert.ok(await clickAt(app, '[data-testid="transport-play-pause"]'));
      const loaded = await onPlayer(app, until('the ten tracks on the local player', async () => {
        const r = await invokeInPage(app, 'get_playlist');
        return r.ok?.tracks?.length === 10 ? r.ok : undefined;
      }));
      assert.deepEqual(loaded.tracks.map((t) => t.id), ten.tracks.map((t) => t.trackId));
      const current = (await invokeInPage(app, 'get_current_track')).ok;
      assert.equal(current.index, 3, JSON.stringify(await playerSide(app)));
      assert.equal(current.track.title, 'Ten 4');
      await onPlayer(app, until('the local player playing', async () => ((await nativeState(app)) === 'PLAYING' ? true : undefined)));
    } finally {
      await app.close();
    }
  });
}
