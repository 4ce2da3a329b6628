// Moving playback in the real program, on a private LAN: a media server with stepped FLAC tones
// (what sounds tells which second of which track plays), scripted OpenHome renderers,
// gmediarender, and the local player sounding into a PulseAudio null sink that the test records.
// Between outputs: each move keeps the track and the position, playing or paused; a move to a
// renderer that cannot take the queue, does not answer or sends a description too large to read
// leaves the current output playing; only one output sounds at a time, also after a fallback.
// Within a track: steps add up however fast they come, and a step past the end moves on once.
// And what a renderer is sent is XML its parser takes, whatever the titles hold.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { insidePrivateLan, LAN_ADDRESS } from './lib/private-lan.mjs';

if (await insidePrivateLan(import.meta.url, { timeout: 400000 })) {
  const { startDesktop, freshProfile } = await import('./lib/desktop.mjs');
  const { launch, invokeInPage } = await import('./lib/webdriver.mjs');
  const rigLib = await import('./lib/renderer-rig.mjs');
  const { RENDERER_HREF, GMEDIARENDER_HREF, MEDIA_RENDERER_TYPE, OPENHOME_TYPE, until, stepTone, heardSteps, settledSteps, albumOf, rendererRecord, seedLibrary, openAlbum, openRendererPicker, clickAt, pageText, clockSeconds, selectedRendererHref } = rigLib;

  // Three 10 s FLAC tracks: track n sounds steps 20(n-1) to 20(n-1)+9, one a second.
  const TRACK_SECONDS = 10;
  const firstStepOf = (index) => 20 * index;
  const media = mkdtempSync(join(tmpdir(), 'velmar-switch-media-'));
  const flac = (album) => (album.tracks.forEach((t) => Object.assign(t, { codec: 'FLAC', container: 'FLAC' })), album);
  const steps = flac(albumOf('alb-steps', 'Steps', ['s1.flac', 's2.flac', 's3.flac'], TRACK_SECONDS));
  // Played on the local player while the renderer is away: first steps 60 and 80.
  const other = flac(albumOf('alb-other', 'Other', ['o1.flac', 'o2.flac'], 20));
  // A minute, then two tracks of 20 s: first steps 0, 60 and 80.
  const long = flac(albumOf('alb-long', 'Long', ['l1.flac', 'l2.flac', 'l3.flac'], 60));
  long.tracks[1].duration = long.tracks[2].duration = 20;
  // Titles holding what XML cannot carry, as broken taggers write them.
  const odd = flac(albumOf('alb-odd', 'Odd', ['s1.flac', 's2.flac'], TRACK_SECONDS));
  odd.tracks[0].title = 'Intro\u0001\u001b[0m';
  odd.tracks[1].title = 'Side\u0000B\uFFFE';
  const albums = [steps, other, long, odd];
  const SILENT_PORT = 49540;
  const SILENT_HREF = `http://${LAN_ADDRESS}:${SILENT_PORT}/description.xml`;
  // Two more scripted renderers: one whose description is 3 MiB and slow to come, one whose is 43 MB.
  const BIG_PORTS = { port: 49550, control: 49551 };
  const HUGE_PORTS = { port: 49552, control: 49553 };
  const BIG_HREF = `http://${LAN_ADDRESS}:${BIG_PORTS.port}/description.xml`;
  const HUGE_HREF = `http://${LAN_ADDRESS}:${HUGE_PORTS.port}/description.xml`;
  const renderers = [
    rendererRecord('renderer-0e2e0002', 'Kitchen', MEDIA_RENDERER_TYPE, GMEDIARENDER_HREF),
    rendererRecord('renderer-0e2e0003', 'Attic', OPENHOME_TYPE, SILENT_HREF),
    rendererRecord('renderer-0e2e0004', 'Cellar', OPENHOME_TYPE, BIG_HREF),
    rendererRecord('renderer-0e2e0005', 'Garage', OPENHOME_TYPE, HUGE_HREF)
  ];
  const OPTIONS = renderers.length + 2;
  let big;
  let rig;
  let desktop;
  let profile;
  // A renderer that accepts connections and never answers them.
  const held = new Set();
  const silent = createServer((socket) => (held.add(socket), socket.on('close', () => held.delete(socket))));

  before(async () => {
    const items = join(media, 'MediaItems');
    mkdirSync(items);
    steps.tracks.forEach((t, i) => stepTone(join(items, t.sourceRef), TRACK_SECONDS, firstStepOf(i)));
    other.tracks.forEach((t, i) => stepTone(join(items, t.sourceRef), 20, 60 + 20 * i));
    stepTone(join(items, 'l1.flac'), 60, 0);
    stepTone(join(items, 'l2.flac'), 20, 60);
    stepTone(join(items, 'l3.flac'), 20, 80);
    rig = await rigLib.startRendererRig({ media, gmediarender: true });
    big = await rig.startRenderer('big', BIG_PORTS, { name: 'Cellar', descriptionPadding: 3 * 1024 * 1024, descriptionDelayMs: 300 });
    await rig.startRenderer('huge', HUGE_PORTS, { name: 'Garage', descriptionPadding: 43 * 1000 * 1000 });
    await new Promise((ok) => silent.listen(SILENT_PORT, LAN_ADDRESS, ok));
    desktop = await startDesktop();
    profile = freshProfile(desktop);
  });

  after(async () => {
    for (const socket of held) socket.destroy();
    await new Promise((ok) => silent.close(ok));
    await rig?.stop();
    await desktop?.stop();
    rmSync(media, { recursive: true, force: true });
  });

  const testId = (id) => `[data-testid="${id}"]`;
  const title = (app, expected) => app.waitFor(`return document.querySelector('${testId('now-playing-title')}')?.textContent === ${JSON.stringify(expected)}`, 15000);
  const playPauseLabel = (app, label) => app.waitFor(`const b = document.querySelector('${testId('transport-play-pause')}'); return b?.getAttribute('aria-label') === ${JSON.stringify(label)} && !b.disabled`, 15000);
  const native = async (app) => ({
    state: (await invokeInPage(app, 'get_transport_info')).ok?.state,
    index: (await invokeInPage(app, 'get_current_track')).ok?.index,
    position: (await invokeInPage(app, 'get_position')).ok?.position
  });
  const choose = async (app, href) => assert.ok(await clickAt(app, `${testId('renderer-option')}[data-href="${href}"]`), `the option ${href}`);
  const barSeconds = async (app) => clockSeconds(await pageText(app, 'playback-position'));
  const toasts = (app) => app.exec('return [...document.querySelectorAll(\'[data-testid="toast-message"]\')].map((t) => t.textContent.trim())');
  /** Whether the renderer is on the entry of the queue's index n (of the three-track album). */
  const onEntry = (s, n) => s.entries.length === 3 && s.currentId === s.entries[n].id;
  /** The library seeded (the renderer selected with `select`), the album's page open and its Play pressed. */
  async function playAlbum(app, album, { select = true } = {}) {
    await app.waitForLanding();
    await seedLibrary(app, { albums: albums.map((a) => a.album), tracks: albums.flatMap((a) => a.tracks), renderers, select });
    await openAlbum(app, album.album.albumId, album.album.title);
    assert.ok(await clickAt(app, testId('album-play')));
  }
  /** At least three steps in the recording, one after the other: the sound went on without a break. Answers them. */
  async function soundsOn(recording, what) {
    await until('three steps of sound', async () => (settledSteps(recording.sofar()).length >= 3 ? true : undefined)).catch(() => {});
    const runs = heardSteps(await recording.stop());
    const settled = runs.filter((r) => r.windows >= 5);
    assert.ok(settled.length >= 3, `${what}: steps heard ${JSON.stringify(runs)}`);
    for (let i = 1; i < settled.length; i++) assert.equal(settled[i].step, settled[i - 1].step + 1, `${what}: a gap in ${JSON.stringify(runs)}`);
    return settled;
  }

  test('a move keeps the track and the position, playing or paused, in both directions', async () => {
    const app = await launch(desktop, profile, { env: rig.alsaEnv });
    try {
      // On the renderer, 3 s into the second track (fetched whole over HTTP), to the local player:
      // the local player sounds the second track from there.
      await playAlbum(app, steps);
      await title(app, 'Steps 1');
      await openRendererPicker(app, OPTIONS);
      await app.waitFor(`const b = document.querySelector('${testId('transport-next')}'); return !!b && !b.disabled`, 15000);
      assert.ok(await clickAt(app, testId('transport-next')));
      await until('the renderer playing the second track', async () => {
        const s = await rig.rendererState();
        return s.state === 'Playing' && onEntry(s, 1) ? s : undefined;
      });
      await app.waitFor(`return document.querySelector('${testId('now-playing-title')}')?.textContent === 'Steps 2' && /^00:0[3-5]$/.test(document.querySelector('${testId('playback-position')}')?.textContent ?? '')`, 20000);
      let recording = rig.record('to-local-playing');
      const fromRenderer = await barSeconds(app);
      await choose(app, 'local');
      await until('the local player on the second track', async () => {
        const n = await native(app);
        return n.state === 'PLAYING' && n.index === 1 ? n : undefined;
      });
      assert.equal((await rig.rendererState()).state, 'Stopped');
      await until('two steps of sound', async () => (settledSteps(recording.sofar()).length >= 2 ? true : undefined)).catch(() => {});
      let runs = heardSteps(await recording.stop());
      let settled = runs.filter((r) => r.windows >= 5);
      assert.ok(settled.length >= 2, `steps heard: ${JSON.stringify(runs)}`);
      const expected = firstStepOf(1) + fromRenderer;
      assert.ok(settled[0].step >= expected && settled[0].step <= expected + 1, `first step ${settled[0].step}, moved at ${fromRenderer} s of the second track (step ${expected}): ${JSON.stringify(runs)}`);

      // Paused on the local player, to the renderer: it holds the second track, and Play goes on from there.
      await playPauseLabel(app, 'Pause');
      assert.ok(await clickAt(app, testId('transport-play-pause')));
      const paused = await until('the local player paused', async () => {
        const n = await native(app);
        return n.state === 'PAUSED' ? n : undefined;
      });
      await playPauseLabel(app, 'Play');
      await choose(app, RENDERER_HREF);
      await until('the queue on the renderer', async () => ((await rig.rendererState()).entries.length === 3 ? true : undefined));
      await app.waitFor(`return document.querySelector('${testId('renderer-option')}.btn-primary')?.dataset.href === ${JSON.stringify(RENDERER_HREF)}`, 15000);
      assert.equal((await native(app)).state, 'STOPPED');
      assert.notEqual((await rig.rendererState()).state, 'Playing');
      await title(app, 'Steps 2');
      await playPauseLabel(app, 'Play');
      // The bar shows the last poll, at most a poll period before the pause.
      assert.ok(Math.abs(await barSeconds(app) - paused.position) <= 1.5, `bar at ${await barSeconds(app)} s, paused at ${paused.position} s`);
      assert.ok(await clickAt(app, testId('transport-play-pause')));
      const resumed = await until('the renderer playing the second track from where it was paused', async () => {
        const s = await rig.rendererState();
        return s.state === 'Playing' && onEntry(s, 1) ? s : undefined;
      });
      assert.ok(resumed.position >= paused.position - 1 && resumed.position < paused.position + 2, `renderer at ${resumed.position} s, paused at ${paused.position} s; ${(await app.output()).split('\n').filter((l) => /Switch \||SEEK|Seek/.test(l)).join(' / ')}`);

      // Paused on the renderer, to the local player: it holds the second track paused there, and Play sounds it from there.
      await playPauseLabel(app, 'Pause');
      await app.waitFor(`return /^00:0[6-8]$/.test(document.querySelector('${testId('playback-position')}')?.textContent ?? '')`, 15000);
      assert.ok(await clickAt(app, testId('transport-play-pause')));
      const held = await until('the renderer paused', async () => {
        const s = await rig.rendererState();
        return s.state === 'Paused' ? s : undefined;
      });
      await playPauseLabel(app, 'Play');
      await choose(app, 'local');
      const holding = await until('the local player paused on the second track', async () => {
        const n = await native(app);
        return n.state === 'PAUSED' && n.index === 1 && n.position > 0 ? n : undefined;
      });
      assert.ok(Math.abs(holding.position - held.position) < 1, `local at ${holding.position} s, renderer paused at ${held.position} s`);
      assert.equal((await rig.rendererState()).state, 'Stopped');
      // Held paused: nothing sounds until Play (two state polls' worth of listening).
      const hold = rig.record('held-paused');
      await until('two state polls', async () => (hold.sofar().length >= 2 * 0.75 * 44100 * 4 ? true : undefined));
      runs = heardSteps(await hold.stop());
      assert.deepEqual(runs, [], `sound while held paused: ${JSON.stringify(runs)}`);
      recording = rig.record('to-local-paused');
      await playPauseLabel(app, 'Play');
      assert.ok(await clickAt(app, testId('transport-play-pause')));
      await until('two steps of sound', async () => (settledSteps(recording.sofar()).length >= 2 ? true : undefined)).catch(() => {});
      runs = heardSteps(await recording.stop());
      settled = runs.filter((r) => r.windows >= 5);
      assert.ok(settled.length >= 1, `steps heard: ${JSON.stringify(runs)}`);
      const from = firstStepOf(1) + Math.floor(held.position);
      assert.ok(settled[0].step >= from && settled[0].step <= from + 1, `first step ${settled[0].step}, paused at ${held.position} s (step ${from}): ${JSON.stringify(runs)}`);
      assert.equal(await selectedRendererHref(app), 'local');
    } finally {
      await app.close();
    }
  });

  test('a move to a renderer that cannot take the queue, does not answer or sends a description too large leaves the current output playing; a large one is read once', async () => {
    const app = await launch(desktop, profile, { env: rig.alsaEnv });
    try {
      await playAlbum(app, long, { select: false });
      await until('the local player playing', async () => ((await native(app)).state === 'PLAYING' ? true : undefined));
      await openRendererPicker(app, OPTIONS);

      const refused = async (href, name, pattern) => {
        const before = (await toasts(app)).length;
        await choose(app, href);
        await app.waitFor(`return document.querySelectorAll('${testId('toast-message')}').length > ${before}`, 20000);
        const message = (await toasts(app)).at(-1);
        assert.match(message, pattern, `${name}: ${message}`);
        await app.exec('document.querySelectorAll(\'[data-testid="toast-row"] button[title="Dismiss"]\').forEach((b) => b.click())');
      };
      for (const [href, name, pattern] of [
        [GMEDIARENDER_HREF, 'gmediarender', /^Renderer switch failed: Not supported by AVTransport renderer: setPlaylist/],
        [SILENT_HREF, 'a renderer that never answers', /^Renderer switch failed: Attic did not answer within 3 s/]
      ]) {
        const recording = rig.record(`refused-${href === SILENT_HREF ? 'silent' : 'avtransport'}`);
        await refused(href, name, pattern);
        assert.equal(await selectedRendererHref(app), 'local', name);
        // The local player never stopped: it sounds on, second after second.
        await soundsOn(recording, name);
        assert.equal((await native(app)).state, 'PLAYING', name);
      }

      // A renderer whose description is 3 MiB and slow to come: it takes the queue, and the state
      // poll reads its description once, not at every tick.
      await choose(app, BIG_HREF);
      await until('Cellar playing', async () => ((await big.state()).state === 'Playing' ? true : undefined));
      await app.waitFor(`return document.querySelector('${testId('renderer-option')}.btn-primary')?.dataset.href === ${JSON.stringify(BIG_HREF)}`, 15000);
      const ticks = (log) => log.filter((l) => l.event === 'ACTION' && l.action === 'TransportState').length;
      const from = ticks(rig.log('big'));
      await until('twenty state polls of Cellar', async () => (ticks(rig.log('big')) >= from + 20 ? true : undefined), 60000);
      const descriptions = rig.log('big').filter((l) => l.event === 'GET' && l.method === 'GET' && l.path === '/description.xml');
      assert.equal(descriptions.length, 1, `the description was read ${descriptions.length} times in ${ticks(rig.log('big'))} state polls`);
      assert.equal((await native(app)).state, 'STOPPED');

      // One whose description is 43 MB is refused with the reason, and Cellar plays on.
      await refused(HUGE_HREF, 'a 43 MB description', /^Renderer switch failed: The answer of http:\/\/10\.78\.0\.1:49552\/description\.xml is larger than 4 MiB: not read/);
      assert.equal(await selectedRendererHref(app), BIG_HREF);
      assert.equal((await big.state()).state, 'Playing');
    } finally {
      await app.close();
    }
  });

  /** The album's page through the interface's own router: no new start of the page. */
  const albumInPage = async (app, album) => {
    await app.exec('const a = document.createElement("a"); a.href = arguments[0]; document.body.append(a); a.click(); a.remove();', `/app/album/${album.album.albumId}`);
    await app.waitFor(`return document.querySelector('${testId('album-title')}')?.textContent === ${JSON.stringify(album.album.title)} && document.querySelector('[data-testid="album-action-bar"]')?.dataset.canPlay === 'true'`, 30000);
  };

  test('after a fallback and the renderer\'s return, one output sounds: the local player keeps what was started meanwhile', async () => {
    const app = await launch(desktop, profile, { env: rig.alsaEnv });
    try {
      await playAlbum(app, long);
      await until('the renderer playing', async () => ((await rig.rendererState()).state === 'Playing' ? true : undefined));
      await openRendererPicker(app, OPTIONS);

      // The renderer goes away: the local player takes over, and the user plays another album there.
      await rig.silenceRenderer();
      await app.waitFor(`return document.querySelector('${testId('renderer-option')}.btn-primary')?.dataset.href === 'local'`, 20000);
      await albumInPage(app, other);
      assert.ok(await clickAt(app, testId('album-play')));
      await until('the local player playing the other album', async () => {
        const n = await native(app);
        return n.state === 'PLAYING' && n.position > 1 ? n : undefined;
      });
      await title(app, 'Other 1');
      assert.equal((await rig.rendererState()).state, 'Playing', 'the renderer, unreachable, went on with its own playlist');

      // It comes back while still playing its own playlist. One output sounds: the local player
      // keeps the album it plays, and the renderer is stopped.
      const recording = rig.record('renderer-back');
      const resumedAt = Date.now();
      await rig.resumeRenderer();
      const pinged = () => rig.log('renderer').some((l) => l.at > resumedAt && l.event === 'GET' && l.method === 'HEAD');
      await until('the reachability poll seeing the renderer again', async () => (pinged() ? true : undefined), 20000);
      await until('one output', async () => ((await rig.rendererState()).state === 'Stopped' || (await app.exec('return JSON.parse(localStorage.getItem("upnp-services") ?? "{}").selectedRendererHref')) === RENDERER_HREF ? true : undefined), 20000);
      const settled = await soundsOn(recording, 'the other album');
      assert.equal((await rig.rendererState()).state, 'Stopped', 'the returned renderer still sounds its own playlist');
      await openRendererPicker(app, OPTIONS);
      assert.equal(await selectedRendererHref(app), 'local');
      assert.equal((await native(app)).state, 'PLAYING');
      await title(app, 'Other 1');
      assert.ok(settled.every((r) => r.step >= 60 && r.step < 80), `the other album sounds on: ${JSON.stringify(settled)}`);
      // The local player is the user's choice from now on (stored a second after the change).
      await app.waitFor('const r = JSON.parse(localStorage.getItem("upnp-services") ?? "{}"); return r.selectedRendererHref === "local" && r.userSelectedRendererHref === "local"', 10000);
    } finally {
      await app.close();
    }
  });

  test('steps add up however fast they come, and a step past the end moves on once', async () => {
    const app = await launch(desktop, profile, { env: rig.alsaEnv });
    try {
      await playAlbum(app, long, { select: false });
      await until('the local player playing', async () => {
        const n = await native(app);
        return n.state === 'PLAYING' && n.position > 2 ? n : undefined;
      });
      await app.waitFor(`const b = document.querySelector('${testId('transport-play-pause')}'); return b?.getAttribute('aria-label') === 'Pause'`, 15000);

      /** Presses "Seek forward 10s" n times, `gapMs` apart (the page's clock); answers the native position before the first press and the page's time of it. */
      const press = async (n, gapMs) => {
        const before = (await native(app)).position;
        const at = await app.evaluate(`
          const [n, gap] = args;
          const button = () => document.querySelector('[data-testid="playback-duration"]');
          const first = Date.now();
          for (let i = 0; i < n; i++) {
            if (i) await new Promise((r) => setTimeout(r, Math.max(0, first + gap * i - Date.now())));
            button().click();
          }
          return first;`, n, gapMs);
        return { before, at: at.ok };
      };
      /** Waits until the native position, less the time since `at`, stands `ahead` seconds past `from`. */
      const landed = (what, from, at, ahead) => until(what, async () => {
        const p = (await native(app)).position;
        const gone = (Date.now() - at) / 1000;
        return Math.abs(p - gone - (from + ahead)) < 1.5 ? p : undefined;
      }, 10000).catch(async (error) => {
        const p = (await native(app)).position;
        throw new Error(`${error.message}: at ${p.toFixed(1)} s, ${(p - (Date.now() - at) / 1000 - from).toFixed(1)} s ahead instead of ${ahead}`);
      });

      // Three presses 700 ms apart, faster than the state poll: +30 s, each from the last target.
      let runs;
      let recording = rig.record('steps');
      let { before, at } = await press(3, 700);
      let p = await landed('three steps', before, at, 30);
      // What sounds is where the player says it is (the sink hears it some hundred milliseconds later).
      const heardThere = async () => {
        const last = settledSteps(recording.sofar()).at(-1);
        return last && Math.abs(last.step - Math.floor((await native(app)).position)) <= 1 ? true : undefined;
      };
      await until('the sound at the position', heardThere).catch(() => {});
      runs = heardSteps(await recording.stop());
      p = (await native(app)).position;
      assert.ok(Math.abs(runs.filter((r) => r.windows >= 5).at(-1).step - Math.floor(p)) <= 1, `heard ${JSON.stringify(runs)} at ${p} s`);
      // Two more: past 50 s, within 10 s of the end.
      ({ before, at } = await press(2, 700));
      p = await landed('two steps', before, at, 20);
      assert.ok(p > 50 && p < 58, `at ${p} s`);

      // Twice 400 ms apart near the end: the first moves on to the second track, and that is all.
      recording = rig.record('past-the-end');
      await press(2, 400);
      await until('the second track', async () => ((await native(app)).index === 1 ? true : undefined));
      await until('two steps of the second track', async () => (settledSteps(recording.sofar()).filter((r) => r.step >= 60).length >= 2 ? true : undefined)).catch(() => {});
      const indexAfter = (await native(app)).index;
      runs = heardSteps(await recording.stop());
      const second = runs.filter((r) => r.windows >= 5 && r.step >= 60 && r.step < 80);
      assert.equal(indexAfter, 1, `the player is at entry ${indexAfter}: ${JSON.stringify(runs)}`);
      assert.ok(second.length >= 2, `the second track sounds: ${JSON.stringify(runs)}`);
      assert.ok(runs.every((r) => r.step < 80), `the third track sounded: ${JSON.stringify(runs)}`);
      await title(app, 'Long 2');
    } finally {
      await app.close();
    }
  });

  test('titles holding what XML cannot carry reach the renderer as XML its parser takes, and play', async () => {
    const app = await launch(desktop, profile, { env: rig.alsaEnv });
    try {
      const since = Date.now();
      await playAlbum(app, odd);
      const playing = await until('the renderer playing the first track', async () => {
        const s = await rig.rendererState();
        return s.state === 'Playing' && s.entries.length === 2 && s.currentId === s.entries[0].id ? s : undefined;
      }).catch(async (error) => {
        const malformed = rig.log('renderer').filter((l) => l.at > since && l.event === 'MALFORMED');
        throw new Error(`${error.message}; refused as malformed: ${JSON.stringify(malformed.map((l) => l.complaint))}; toasts ${JSON.stringify(await toasts(app))}`);
      });
      assert.equal(playing.entries[0].uri, rig.mediaUrl('s1.flac'));
      const inserts = rig.log('renderer').filter((l) => l.at > since && l.event === 'ACTION' && l.action === 'Insert');
      assert.deepEqual(inserts.map((l) => /<dc:title>([^<]*)<\/dc:title>/.exec(l.args.Metadata)?.[1]), ['Intro[0m', 'SideB']);
      assert.deepEqual(rig.log('renderer').filter((l) => l.at > since && l.event === 'MALFORMED'), []);
      await title(app, 'Intro\u0001\u001b[0m');
    } finally {
      await app.close();
    }
  });
}
