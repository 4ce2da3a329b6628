// Playback on network renderers in the real program, on a private LAN: a media server with the
// library's files, a scripted OpenHome renderer that fetches, probes and plays what it is sent,
// and the local player sounding into a PulseAudio null sink that the test records. One program
// run plays an album on the renderer, follows it from track to track, moves mid-track to the
// local player, moves back, and falls back while the renderer is silent; a second run starts
// from the queue the first one left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createWriteStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { get, request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { insidePrivateLan, LAN_ADDRESS } from './lib/private-lan.mjs';

const fakes = fileURLToPath(new URL('../fakes/', import.meta.url));
const MEDIA_PORT = 8200;
const RENDERER = { port: 49520, control: 49521 };
const RENDERER_HREF = `http://${LAN_ADDRESS}:${RENDERER.port}/description.xml`;
const OPENHOME = 'urn:av-openhome-org:device:Source:1';
/** The long track climbs 40 Hz a second from 400 Hz: its sound tells where it plays. */
const STEP_BASE_HZ = 400;
const STEP_HZ = 40;

if (await insidePrivateLan(import.meta.url, { timeout: 300000 })) {
  const { startDesktop, freshProfile } = await import('./lib/desktop.mjs');
  const { launch, invokeInPage } = await import('./lib/webdriver.mjs');

  const work = mkdtempSync(join(tmpdir(), 'velmar-renderers-'));
  const media = join(work, 'media');
  const children = [];
  let desktop;
  let profile;
  let pulse;

  const ffmpeg = (...args) => execFileSync('ffmpeg', ['-loglevel', 'error', ...args]);
  const tone = (file, seconds, hz) => ffmpeg('-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=${seconds}:sample_rate=44100`, '-c:a', 'libmp3lame', '-b:a', '96k', file);

  function service(name, command, args, env = {}) {
    const log = createWriteStream(join(work, `${name}.log`));
    const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.pipe(log);
    child.stderr.pipe(log);
    children.push(child);
    return child;
  }
  const logLines = (name) => (existsSync(join(work, `${name}.log`)) ? readFileSync(join(work, `${name}.log`), 'utf8').split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)) : []);

  const httpJson = (method, port, path) => new Promise((resolve, reject) => {
    const req = request({ host: LAN_ADDRESS, port, path, method }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve(JSON.parse(body)));
    });
    req.on('error', reject);
    req.setTimeout(5000, () => req.destroy(new Error(`no answer from ${path}`)));
    req.end();
  });
  const rendererState = () => httpJson('GET', RENDERER.control, '/state');

  async function until(what, probe, timeoutMs = 30000) {
    const end = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        const value = await probe();
        if (value) return value;
      } catch (e) {
        last = e;
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  /** The PulseAudio null sink's monitor as raw 16-bit stereo at 44.1 kHz, from now on. */
  function record(name) {
    const file = join(work, `${name}.raw`);
    const child = spawn('parec', ['-s', pulse.server, '-d', 'vsink.monitor', '--raw', '--format=s16le', '--rate=44100', '--channels=2', '--latency-msec=20'], { stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.pipe(createWriteStream(file));
    children.push(child);
    return {
      async stop() {
        child.kill('SIGTERM');
        await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
        return readFileSync(file);
      }
    };
  }

  /** The steps of the long track heard in a recording, as runs of 100 ms windows. */
  function heardSteps(raw) {
    const frames = Math.floor(raw.length / 4);
    const window = 4410;
    const steps = [];
    for (let start = 0; start + window <= frames; start += window) {
      let crossings = 0;
      let peak = 0;
      let previous = raw.readInt16LE(start * 4);
      for (let i = 1; i < window; i++) {
        const v = raw.readInt16LE((start + i) * 4);
        peak = Math.max(peak, Math.abs(v));
        if ((previous < 0) !== (v < 0)) crossings++;
        previous = v;
      }
      steps.push(peak < 1000 ? null : Math.round((crossings / 2 / 0.1 - STEP_BASE_HZ) / STEP_HZ));
    }
    const runs = [];
    for (const step of steps) {
      if (runs.length && runs.at(-1).step === step) runs.at(-1).windows++;
      else runs.push({ step, windows: 1 });
    }
    return runs.filter((r) => r.step !== null);
  }

  const page = (app, script, ...args) => app.exec(script, ...args);
  const text = (app, testId) => page(app, `return document.querySelector('[data-testid="${testId}"]')?.textContent?.trim() ?? null`);
  const click = (app, css) => page(app, `const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; el.click(); return true;`, css);
  const seconds = (clock) => clock.split(':').reduce((s, p) => s * 60 + Number(p), 0);
  const selected = (app) => page(app, 'return document.querySelector(\'[data-testid="renderer-option"].btn-primary\')?.dataset.href ?? null');

  const ALBUM = { albumId: 'alb-renderers-a', libraryId: 'dlna-lan', title: 'Steps' };
  const TEN = { albumId: 'alb-renderers-b', libraryId: 'dlna-lan', title: 'Ten' };
  const trackOf = (album, n, file, duration, count) => ({
    trackId: `${album.albumId}-${n}`, indexType: 'track', albumId: album.albumId, title: `${album.title} ${n}`, album: album.title, artist: 'Tones', artists: ['Tones'],
    track: { no: n, of: count }, disk: { no: 1, of: 1 }, duration, codec: 'MPEG 1 Layer 3', container: 'MPEG', sourceRef: file
  });
  const tracksA = [trackOf(ALBUM, 1, '1.mp3', 3, 3), trackOf(ALBUM, 2, '2.mp3', 3, 3), trackOf(ALBUM, 3, '3.mp3', 40, 3)];
  const tracksB = Array.from({ length: 10 }, (_, i) => trackOf(TEN, i + 1, `${11 + i}.mp3`, 4, 10));
  const albumRow = (album, count) => ({ albumId: album.albumId, indexType: 'album', title: album.title, albumartist: 'Tones', albumartists: ['Tones'], libraryId: album.libraryId, libraryIds: [album.libraryId], tracks: count });

  async function seed(app) {
    const r = await app.evaluate(`
      const [library, renderers, albums, tracks] = args;
      localStorage.setItem('library:' + library.libraryId, JSON.stringify(library));
      localStorage.setItem('upnp-services', JSON.stringify(renderers));
      const db = await new Promise((ok, fail) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
      const put = (store, rows) => new Promise((ok, fail) => { const tx = db.transaction(store, 'readwrite'); for (const row of rows) tx.objectStore(store).put(row); tx.oncomplete = ok; tx.onerror = () => fail(tx.error); });
      await put('albums', albums);
      await put('tracks', tracks);
      db.close();
      return true;`,
      { libraryId: 'dlna-lan', type: 'dlna', enabled: true, friendlyName: 'LAN Library', ip: LAN_ADDRESS, lanAvailable: true, tailscaleAvailable: false },
      {
        renderers: [
          { id: 'local-renderer', friendlyName: 'Local player', href: 'local', available: true },
          { id: 'renderer-0e2e0001', ip: LAN_ADDRESS, friendlyName: 'Living Room', deviceType: OPENHOME, href: RENDERER_HREF, server: 'Linux UPnP/1.0', enabled: true, available: true }
        ],
        selectedRendererHref: RENDERER_HREF,
        userSelectedRendererHref: RENDERER_HREF
      },
      [albumRow(ALBUM, 3), albumRow(TEN, 10)],
      [...tracksA, ...tracksB]
    );
    assert.equal(r.err, undefined, r.err);
  }

  const openAlbum = async (app, album) => {
    await page(app, 'location.href = arguments[0]', `/app/album/${album.albumId}`);
    await app.waitFor(`return document.querySelector('[data-testid="album-title"]')?.textContent === ${JSON.stringify(album.title)} && document.querySelector('[data-testid="album-action-bar"]')?.dataset.canPlay === 'true'`, 30000);
  };
  const openPicker = async (app) => {
    await click(app, '[data-testid="dock-settings"]');
    await app.waitFor('return document.querySelectorAll(\'[data-testid="renderer-option"]\').length === 2', 15000);
  };

  before(async () => {
    mkdirSync(join(media, 'MediaItems'), { recursive: true });
    tone(join(media, 'MediaItems', '1.mp3'), 3, 300);
    tone(join(media, 'MediaItems', '2.mp3'), 3, 350);
    ffmpeg('-f', 'lavfi', '-i', `aevalsrc=0.5*sin(2*PI*(${STEP_BASE_HZ}+${STEP_HZ}*floor(t))*t):s=44100:d=40`, '-c:a', 'libmp3lame', '-b:a', '96k', join(media, 'MediaItems', '3.mp3'));
    for (let i = 0; i < 10; i++) tone(join(media, 'MediaItems', `${11 + i}.mp3`), 4, 500 + 20 * i);

    service('media', process.execPath, [join(fakes, 'static-files.mjs'), JSON.stringify({ address: LAN_ADDRESS, port: MEDIA_PORT, root: media })]);
    service('renderer', process.execPath, [join(fakes, 'openhome-renderer.mjs'), JSON.stringify({ address: LAN_ADDRESS, port: RENDERER.port, controlPort: RENDERER.control, name: 'Living Room', work })]);

    const run = join(work, 'pulse');
    mkdirSync(run);
    const socket = join(run, 'pa.sock');
    service('pulse', 'pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disallow-exit', '-L', 'module-null-sink sink_name=vsink rate=44100 channels=2', '-L', `module-native-protocol-unix auth-anonymous=1 socket=${socket}`], { XDG_RUNTIME_DIR: run, HOME: run, DBUS_SESSION_BUS_ADDRESS: '' });
    pulse = { server: `unix:${socket}` };
    await until('PulseAudio', async () => existsSync(socket) && execFileSync('pactl', ['-s', pulse.server, 'info'], { stdio: 'ignore' }) !== undefined);
    writeFileSync(join(work, 'alsa.conf'), `pcm.!default { type pulse server "${pulse.server}" }\nctl.!default { type pulse server "${pulse.server}" }\n`);
    await until('the renderer and the media server', async () => (await rendererState()) && (await new Promise((ok) => get(`http://${LAN_ADDRESS}:${MEDIA_PORT}/MediaItems/1.mp3`, (res) => (res.resume(), ok(res.statusCode === 200))).on('error', () => ok(false)))));

    desktop = await startDesktop();
    profile = freshProfile(desktop);
  });

  after(async () => {
    for (const child of children.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
    await Promise.all(children.map((c) => new Promise((r) => (c.exitCode !== null || c.signalCode !== null ? r() : c.on('exit', r)))));
    await desktop?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  const env = () => ({ ALSA_CONFIG_PATH: `/usr/share/alsa/alsa.conf:${join(work, 'alsa.conf')}` });

  test('an album on the OpenHome renderer, followed, moved to the local player mid-track and back, and the fallback while the renderer is silent', async () => {
    const app = await launch(desktop, profile, { env: env() });
    try {
      await app.waitFor('return document.readyState === "complete" && (location.pathname.startsWith("/app/welcome") || !!document.querySelector("[data-testid=app-layout]"))', 30000);
      await seed(app);
      await openAlbum(app, ALBUM);

      // Play: the queue goes to the renderer as chained inserts of the library's addresses.
      assert.ok(await click(app, '[data-testid="album-play"]'));
      const playing = await until('the renderer playing track 1', async () => {
        const s = await rendererState();
        return s.state === 'Playing' && s.fetches.some((f) => f.uri.endsWith('/MediaItems/1.mp3') && f.duration) ? s : undefined;
      });
      assert.deepEqual(playing.entries.map((e) => e.uri), tracksA.map((t) => `http://${LAN_ADDRESS}:${MEDIA_PORT}/MediaItems/${t.sourceRef}`));
      const inserts = logLines('renderer').filter((l) => l.event === 'ACTION' && l.action === 'Insert');
      assert.deepEqual(inserts.map((l) => l.args.AfterId), ['0', String(playing.entries[0].id), String(playing.entries[1].id)]);
      assert.match(inserts[0].args.Metadata, /protocolInfo="http-get:\*:audio\/mpeg:DLNA\.ORG_OP=01;/);
      assert.ok(logLines('media').some((l) => l.path === '/MediaItems/1.mp3' && l.method === 'GET' && l.status === 200), 'the renderer fetched track 1 from the media server');
      assert.equal(playing.fetches.find((f) => f.uri.endsWith('/1.mp3')).codec, 'mp3');

      // The player bar shows the renderer's position and follows its own advance.
      await app.waitFor('return document.querySelector(\'[data-testid="now-playing-title"]\')?.textContent === "Steps 1" && /^00:00:0[1-9]$/.test(document.querySelector(\'[data-testid="playback-position"]\')?.textContent ?? "")', 15000);
      await app.waitFor('return document.querySelector(\'[data-testid="now-playing-title"]\')?.textContent === "Steps 2"', 15000);
      await app.waitFor('return document.querySelector(\'[data-testid="now-playing-title"]\')?.textContent === "Steps 3"', 15000);
      await app.waitFor('const t = document.querySelector(\'[data-testid="playback-position"]\')?.textContent ?? ""; return /^00:00:\\d\\d$/.test(t) && Number(t.slice(-2)) >= 4', 15000);

      // "Local player" mid-track: the renderer stops, the local player goes on at that track and position.
      await openPicker(app);
      const recording = record('switch');
      const heardFrom = seconds(await text(app, 'playback-position'));
      assert.ok(await click(app, '[data-testid="renderer-option"][data-href="local"]'));
      await until('the renderer stopped', async () => ((await rendererState()).state === 'Stopped' ? true : undefined));
      const current = await until('the local player on track 3', async () => {
        const r = await invokeInPage(app, 'get_current_track');
        return r.ok?.index === 2 ? r.ok : undefined;
      });
      assert.equal(current.track.url, `http://${LAN_ADDRESS}:${MEDIA_PORT}/MediaItems/3.mp3`);
      const position = (await invokeInPage(app, 'get_position')).ok.position;
      assert.ok(position >= heardFrom && position < heardFrom + 5, `local position ${position} from ${heardFrom}`);
      await until('two steps of sound', async () => ((await invokeInPage(app, 'get_position')).ok.position >= position + 2.5 ? true : undefined));
      const runs = heardSteps(await recording.stop());
      const settled = runs.filter((r) => r.windows >= 5);
      assert.ok(settled.length >= 2, `steps heard: ${JSON.stringify(runs)}`);
      assert.ok(settled[0].step >= heardFrom && settled[0].step <= heardFrom + 1, `first step ${settled[0].step}, switched at ${heardFrom} s: ${JSON.stringify(runs)}`);
      assert.equal(settled[1].step, settled[0].step + 1, JSON.stringify(runs));
      assert.equal(await selected(app), 'local');

      // Back to the renderer, which takes the queue at the position.
      const back = seconds(await text(app, 'playback-position'));
      assert.ok(await click(app, `[data-testid="renderer-option"][data-href="${RENDERER_HREF}"]`));
      const resumed = await until('the renderer playing track 3 again', async () => {
        const s = await rendererState();
        return s.state === 'Playing' && s.entries.length === 3 && s.currentId === s.entries[2].id && s.position >= back ? s : undefined;
      });
      assert.ok(resumed.position < back + 10);
      assert.equal((await invokeInPage(app, 'get_transport_info')).ok.state, 'STOPPED');

      // A silent renderer hands the selection to the local player at the next reachability tick, and gets it back.
      await httpJson('POST', RENDERER.control, '/silence');
      await app.waitFor('return document.querySelector(\'[data-testid="renderer-option"].btn-primary\')?.dataset.href === "local"', 15000);
      await httpJson('POST', RENDERER.control, '/resume');
      await app.waitFor(`return document.querySelector('[data-testid="renderer-option"].btn-primary')?.dataset.href === ${JSON.stringify(RENDERER_HREF)}`, 15000);

      // Ten tracks on the local player, left at the fourth for the next run.
      assert.ok(await click(app, '[data-testid="renderer-option"][data-href="local"]'));
      await app.waitFor('return document.querySelector(\'[data-testid="renderer-option"].btn-primary\')?.dataset.href === "local"', 15000);
      await openAlbum(app, TEN);
      assert.ok(await click(app, '[data-testid="album-play"]'));
      await app.waitFor('return document.querySelector(\'[data-testid="now-playing-title"]\')?.textContent === "Ten 1"', 15000);
      for (const title of ['Ten 2', 'Ten 3', 'Ten 4']) {
        await app.waitFor('const b = document.querySelector(\'[data-testid="transport-next"]\'); return !!b && !b.disabled', 10000);
        assert.ok(await click(app, '[data-testid="transport-next"]'));
        await app.waitFor(`return document.querySelector('[data-testid="now-playing-title"]')?.textContent === ${JSON.stringify(title)}`, 15000);
      }
      await app.waitFor('return document.querySelector(\'[data-testid="transport-play-pause"]\')?.getAttribute("aria-label") === "Pause"', 10000);
      assert.ok(await click(app, '[data-testid="transport-play-pause"]'));
      await until('the local player paused', async () => ((await invokeInPage(app, 'get_transport_info')).ok.state === 'PAUSED' ? true : undefined));
      // The player bar stores the player state every 5 s; the queue is stored half a second after it changed.
      await app.waitFor('const p = JSON.parse(localStorage.getItem("player") ?? "{}"); const q = JSON.parse(localStorage.getItem("queue") ?? "[]"); return p.currentTrack === 3 && q.length === 10 && q[3].title === "Ten 4"', 15000);
    } finally {
      await app.close();
    }
  });

  test('after a restart with ten stored tracks at the fourth, Play loads the ten on the local player and plays the fourth', async () => {
    const app = await launch(desktop, profile, { env: env() });
    try {
      await app.waitFor('return !!document.querySelector(\'[data-testid="transport-play-pause"]\') && document.querySelector(\'[data-testid="now-playing-title"]\')?.textContent === "Ten 4"', 30000);
      assert.deepEqual((await invokeInPage(app, 'get_playlist')).ok, { tracks: [] });
      assert.ok(await click(app, '[data-testid="transport-play-pause"]'));
      const loaded = await until('the ten tracks on the local player', async () => {
        const r = await invokeInPage(app, 'get_playlist');
        return r.ok?.tracks?.length === 10 ? r.ok : undefined;
      });
      assert.deepEqual(loaded.tracks.map((t) => t.id), tracksB.map((t) => t.trackId));
      const current = (await invokeInPage(app, 'get_current_track')).ok;
      assert.equal(current.index, 3);
      assert.equal(current.track.title, 'Ten 4');
      await until('the local player playing', async () => ((await invokeInPage(app, 'get_transport_info')).ok.state === 'PLAYING' ? true : undefined));
    } finally {
      await app.close();
    }
  });
}
