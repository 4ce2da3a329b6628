// The peers of playback on a private LAN, for real-program tests and benchmarks (run inside
// private-lan.mjs's namespace): a media server serving a folder's "MediaItems/<n>" files on the
// DLNA media port, a scripted OpenHome renderer, and a PulseAudio null sink that the program's
// local player sounds into (through the ALSA configuration `alsaEnv` names). Every service is
// started here and stopped by its pid; each one's output goes to <work>/<name>.log.
import { execFileSync, spawn } from 'node:child_process';
import { createWriteStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { get, request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { LAN_ADDRESS } from './private-lan.mjs';
import { stopChild } from '../../shared/processes.mjs';

const fakes = fileURLToPath(new URL('../../fakes/', import.meta.url));
export const MEDIA_PORT = 8200;
export const OPENHOME_TYPE = 'urn:av-openhome-org:device:Source:1';
export const RENDERER_PORTS = { port: 49520, control: 49521 };
export const RENDERER_HREF = `http://${LAN_ADDRESS}:${RENDERER_PORTS.port}/description.xml`;
export const MEDIA_RENDERER_TYPE = 'urn:schemas-upnp-org:device:MediaRenderer:1';
/** gmediarender, a real UPnP AV media renderer (AVTransport: one address at a time, no queue). */
export const GMEDIARENDER_PORT = 49530;
export const GMEDIARENDER_HREF = `http://${LAN_ADDRESS}:${GMEDIARENDER_PORT}/description.xml`;

export async function until(what, probe, timeoutMs = 30000) {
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
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const ffmpeg = (...args) => execFileSync('ffmpeg', ['-loglevel', 'error', ...args]);
/** An MP3 sine tone. */
export const tone = (file, seconds, hz) => ffmpeg('-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=${seconds}:sample_rate=44100`, '-c:a', 'libmp3lame', '-b:a', '96k', file);

/** Stepped tones climb 40 Hz a second from 400 Hz: what is heard tells which second of which track plays. */
export const STEP_BASE_HZ = 400;
export const STEP_HZ = 40;

/**
 * A track whose second s sounds step `firstStep + s`: tracks of one album given first steps 20
 * apart are told apart by ear too. The codec follows the file's extension (FLAC or MP3).
 */
export function stepTone(file, seconds, firstStep = 0) {
  const codec = file.endsWith('.flac') ? ['-c:a', 'flac'] : ['-c:a', 'libmp3lame', '-b:a', '96k'];
  ffmpeg('-f', 'lavfi', '-i', `aevalsrc=0.5*sin(2*PI*(${STEP_BASE_HZ}+${STEP_HZ}*(${firstStep}+floor(t)))*t):s=44100:d=${seconds}`, ...codec, file);
}

/**
 * The steps heard in a raw 16-bit stereo recording at 44.1 kHz, as runs of 100 ms windows in
 * order ({step, windows, from}: from is the run's first window); silence is left out.
 */
export function heardSteps(raw) {
  const window = 4410;
  const steps = [];
  for (let start = 0; (start + window) * 4 <= raw.length; start += window) {
    let crossings = 0;
    let peak = 0;
    let previous = raw.readInt16LE(start * 4);
    for (let i = 1; i < window; i++) {
      const v = raw.readInt16LE((start + i) * 4);
      peak = Math.max(peak, Math.abs(v));
      if (previous < 0 !== v < 0) crossings++;
      previous = v;
    }
    steps.push(peak < 1000 ? null : Math.round((crossings / 2 / 0.1 - STEP_BASE_HZ) / STEP_HZ));
  }
  const runs = [];
  steps.forEach((step, i) => {
    if (runs.length && runs.at(-1).step === step) runs.at(-1).windows++;
    else runs.push({ step, windows: 1, from: i });
  });
  return runs.filter((r) => r.step !== null);
}

/** The runs of at least half a second: a step that really sounded, not a window across two. */
export const settledSteps = (raw) => heardSteps(raw).filter((r) => r.windows >= 5);

/**
 * Starts the media server on `media` (a folder holding MediaItems/), the renderer and the sink;
 * with `gmediarender`, gmediarender too (silent).
 */
export async function startRendererRig({ media, rendererOptions = {}, gmediarender = false } = {}) {
  const work = mkdtempSync(join(tmpdir(), 'velmar-renderer-rig-'));
  const children = [];

  function service(name, command, args, env = {}) {
    const log = createWriteStream(join(work, `${name}.log`), { flags: 'a' });
    const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.pipe(log);
    child.stderr.pipe(log);
    children.push(child);
    return child;
  }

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

  const startMedia = () => service('media', process.execPath, [join(fakes, 'static-files.mjs'), JSON.stringify({ address: LAN_ADDRESS, port: MEDIA_PORT, root: media })]);
  const mediaAnswers = () => new Promise((ok) => get(`http://${LAN_ADDRESS}:${MEDIA_PORT}/`, (res) => (res.resume(), ok(true))).on('error', () => ok(false)));
  let mediaServer = startMedia();
  const startRenderer = (name, ports, options) =>
    service(name, process.execPath, [join(fakes, 'openhome-renderer.mjs'), JSON.stringify({ address: LAN_ADDRESS, port: ports.port, controlPort: ports.control, work, ...options })]);
  startRenderer('renderer', RENDERER_PORTS, { name: 'Living Room', ...rendererOptions });
  const run = join(work, 'pulse');
  mkdirSync(run);
  const socket = join(run, 'pa.sock');
  const server = `unix:${socket}`;
  service('pulse', 'pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disallow-exit', '-L', 'module-null-sink sink_name=vsink rate=44100 channels=2', '-L', `module-native-protocol-unix auth-anonymous=1 socket=${socket}`], { XDG_RUNTIME_DIR: run, HOME: run, DBUS_SESSION_BUS_ADDRESS: '' });
  if (gmediarender) {
    service('gmediarender', 'gmediarender', ['-I', 'v0', '-p', String(GMEDIARENDER_PORT), '-f', 'Kitchen', '-u', '5c0a7a1e-0000-4000-8000-00000000e0e0', '--gstout-audiopipe', 'audioconvert ! fakesink sync=true']);
  }
  writeFileSync(join(work, 'alsa.conf'), `pcm.!default { type pulse server "${server}" }\nctl.!default { type pulse server "${server}" }\n`);

  const rig = {
    work,
    pulseServer: server,
    /** The program's environment for sounding into the null sink. */
    alsaEnv: { ALSA_CONFIG_PATH: `/usr/share/alsa/alsa.conf:${join(work, 'alsa.conf')}` },
    mediaUrl: (name) => `http://${LAN_ADDRESS}:${MEDIA_PORT}/MediaItems/${name}`,
    rendererState: () => httpJson('GET', RENDERER_PORTS.control, '/state'),
    silenceRenderer: () => httpJson('POST', RENDERER_PORTS.control, '/silence'),
    resumeRenderer: () => httpJson('POST', RENDERER_PORTS.control, '/resume'),
    /**
     * Another scripted OpenHome renderer (options as openhome-renderer.mjs takes them), its log
     * under `name`: answers {href, state()} once it answers.
     */
    async startRenderer(name, ports, options) {
      startRenderer(name, ports, options);
      const state = () => httpJson('GET', ports.control, '/state');
      await until(name, state);
      return { href: `http://${LAN_ADDRESS}:${ports.port}/description.xml`, state };
    },
    /** Stops the media server (its address then refuses connections) and starts it again. */
    async stopMedia() {
      mediaServer.kill('SIGTERM');
      await new Promise((r) => (mediaServer.exitCode !== null || mediaServer.signalCode !== null ? r() : mediaServer.on('exit', r)));
    },
    async startMedia() {
      mediaServer = startMedia();
      await until('the media server', mediaAnswers);
    },
    /** The JSON lines a service wrote so far. */
    log(name) {
      const file = join(work, `${name}.log`);
      return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)) : [];
    },
    /** The null sink's monitor as raw 16-bit stereo at 44.1 kHz, from now until stop(). */
    record(name) {
      const file = join(work, `${name}.raw`);
      const child = spawn('parec', ['-s', server, '-d', 'vsink.monitor', '--raw', '--format=s16le', '--rate=44100', '--channels=2', '--latency-msec=20'], { stdio: ['ignore', 'pipe', 'pipe'] });
      const out = createWriteStream(file);
      // The process can exit before the pipe is drained and the file written: stop() waits for both.
      const written = new Promise((r) => out.on('close', r));
      child.stdout.pipe(out);
      children.push(child);
      return {
        /** What reached the file so far (the recording goes on). */
        sofar: () => readFileSync(file),
        async stop() {
          child.kill('SIGTERM');
          await written;
          return readFileSync(file);
        }
      };
    },
    async stop() {
      await Promise.all([...children].reverse().map((child) => stopChild(child)));
      rmSync(work, { recursive: true, force: true });
    }
  };

  try {
    await until('PulseAudio', async () => existsSync(socket) && execFileSync('pactl', ['-s', server, 'info'], { stdio: 'ignore' }) !== undefined);
    await until('the renderer', () => rig.rendererState());
    await until('the media server', mediaAnswers);
    if (gmediarender) await until('gmediarender', () => new Promise((ok) => get(GMEDIARENDER_HREF, (res) => (res.resume(), ok(res.statusCode === 200))).on('error', () => ok(false))));
  } catch (error) {
    await rig.stop();
    throw error;
  }
  return rig;
}

/** A registry record of a renderer on the LAN. */
export const rendererRecord = (id, friendlyName, deviceType, href) => ({ id, ip: LAN_ADDRESS, friendlyName, deviceType, href, server: 'Linux UPnP/1.0', enabled: true, available: true });

/**
 * A DLNA library at the LAN address, its albums and tracks, and the renderer in the registry
 * (selected when `select`), then the `renderers` given (records of rendererRecord).
 */
export async function seedLibrary(app, { albums, tracks, select = true, renderers = [] }) {
  const registry = {
    renderers: [
      { id: 'local-renderer', friendlyName: 'Local player', href: 'local', available: true },
      rendererRecord('renderer-0e2e0001', 'Living Room', OPENHOME_TYPE, RENDERER_HREF),
      ...renderers
    ],
    selectedRendererHref: select ? RENDERER_HREF : 'local',
    userSelectedRendererHref: select ? RENDERER_HREF : 'local'
  };
  const library = { libraryId: 'dlna-lan', type: 'dlna', enabled: true, friendlyName: 'LAN Library', ip: LAN_ADDRESS, lanAvailable: true, tailscaleAvailable: false };
  await seedRecords(app, { library, registry, albums, tracks });
}

/** A library record, the renderer registry, and album and track rows written into the program's storage. */
export async function seedRecords(app, { library, registry, albums, tracks }) {
  const r = await app.evaluate(`
    const [library, registry, albums, tracks] = args;
    localStorage.setItem('library:' + library.libraryId, JSON.stringify(library));
    localStorage.setItem('upnp-services', JSON.stringify(registry));
    const db = await new Promise((ok, fail) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
    const put = (store, rows) => new Promise((ok, fail) => { const tx = db.transaction(store, 'readwrite'); for (const row of rows) tx.objectStore(store).put(row); tx.oncomplete = ok; tx.onerror = () => fail(tx.error); });
    await put('albums', albums);
    await put('tracks', tracks);
    db.close();
    return true;`, library, registry, albums, tracks);
  if (r.err) throw new Error(`seeding failed: ${r.err}`);
}

/** An album record of the LAN library and its tracks, one per MediaItems file name. */
export function albumOf(albumId, title, files, duration) {
  const tracks = files.map((file, i) => ({
    trackId: `${albumId}-${i + 1}`, indexType: 'track', albumId, title: `${title} ${i + 1}`, album: title, artist: 'Tones', artists: ['Tones'],
    track: { no: i + 1, of: files.length }, disk: { no: 1, of: 1 }, duration, codec: 'MPEG 1 Layer 3', container: 'MPEG', sourceRef: file
  }));
  const album = { albumId, indexType: 'album', title, albumartist: 'Tones', albumartists: ['Tones'], libraryId: 'dlna-lan', libraryIds: ['dlna-lan'], tracks: files.length };
  return { album, tracks };
}

// The pages, through the program's own document.
export const pageText = (app, testId) => app.exec(`return document.querySelector('[data-testid="${testId}"]')?.textContent?.trim() ?? null`);
/** Clicks an enabled element; answers the page's time of the click, or false. */
export const clickAt = (app, css) => app.exec('const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; const at = Date.now(); el.click(); return at;', css);
export const selectedRendererHref = (app) => app.exec('return document.querySelector(\'[data-testid="renderer-option"].btn-primary\')?.dataset.href ?? null');
export const clockSeconds = (clock) => clock.split(':').reduce((s, p) => s * 60 + Number(p), 0);

/** Loads the album's page anew (a fresh start of the interface's modules). */
export async function openAlbum(app, albumId, title) {
  // The old document answers until it is gone: wait for one without the mark.
  await app.exec('window.__leaving = true; location.href = arguments[0]', `/app/album/${albumId}`);
  await app.waitFor(`return !window.__leaving && document.querySelector('[data-testid="album-title"]')?.textContent === ${JSON.stringify(title)} && document.querySelector('[data-testid="album-action-bar"]')?.dataset.canPlay === 'true'`, 30000);
}

/** The renderer picker of the settings page, reached through the dock (no page load). */
export async function openRendererPicker(app, count = 2) {
  await clickAt(app, '[data-testid="dock-settings"]');
  await app.waitFor(`return document.querySelectorAll('[data-testid="renderer-option"]').length === ${count}`, 15000);
}
