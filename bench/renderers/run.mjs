// Network renderers in the real program, on a private LAN with a scripted OpenHome renderer, each
// figure beside a baseline measured in the same run:
//   - album click to the renderer's Play, 3 and 100 tracks, beside the bare action sequence
//     (Stop, 200 ms, DeleteAll, the inserts, SeekId, Play) sent straight to the renderer;
//   - requests per second the renderer receives while the state poll runs, beside the nine
//     actions one `info` needs every 750 ms;
//   - the renderer's own advance to the next track until the player bar shows it, beside the
//     750 ms poll period;
//   - a switch from the local player to the renderer until it plays at the position, beside the
//     bare sequence with the seek;
//   - the page's longest pause (a timer's lateness) and the description reads while the state
//     poll runs on a renderer whose description is 3 MiB or 43 MB, beside the local player.
//   node bench/renderers/run.mjs [--runs 5]
import { runScriptInsidePrivateLan } from '../../tests/e2e/lib/private-lan.mjs';

runScriptInsidePrivateLan(import.meta.url);

const { copyFileSync, mkdirSync, mkdtempSync, rmSync } = await import('node:fs');
const { request } = await import('node:http');
const { loadavg, tmpdir } = await import('node:os');
const { join } = await import('node:path');
const { startDesktop, freshProfile } = await import('../../tests/e2e/lib/desktop.mjs');
const { launch } = await import('../../tests/e2e/lib/webdriver.mjs');
const rigLib = await import('../../tests/e2e/lib/renderer-rig.mjs');
const { RENDERER_HREF, RENDERER_PORTS, until, tone, albumOf, seedLibrary, openAlbum, openRendererPicker, clickAt, pageText, clockSeconds } = rigLib;
const { LAN_ADDRESS } = await import('../../tests/e2e/lib/private-lan.mjs');

const args = process.argv.slice(2);
const RUNS = args.includes('--runs') ? Number(args[args.indexOf('--runs') + 1]) : 5;
const POLL_MS = 750;
const INFO_ACTIONS = 9;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const show = (xs) => `median ${median(xs).toFixed(0)} ms (runs ${xs.map((x) => x.toFixed(0)).join(', ')})`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the bare sequence, straight to the renderer --------------------------------------------
const PLAYLIST_TYPE = 'urn:av-openhome-org:service:Playlist:1';
const escapeXml = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
function soap(action, values = {}) {
  const body = `<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:${action} xmlns:u="${PLAYLIST_TYPE}">${Object.entries(values).map(([k, v]) => `<${k}>${escapeXml(v)}</${k}>`).join('')}</u:${action}></s:Body></s:Envelope>`;
  return new Promise((resolve, reject) => {
    const req = request({ host: LAN_ADDRESS, port: RENDERER_PORTS.port, path: '/ctl/Playlist', method: 'POST', headers: { 'content-type': 'text/xml; charset="utf-8"', soapaction: `"${PLAYLIST_TYPE}#${action}"` } }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => (res.statusCode === 200 ? resolve(text) : reject(new Error(`${action}: ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end(body);
  });
}
const didl = (href, title) => `<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/"><item id="0" parentID="-1" restricted="false"><upnp:class>object.item.audioItem.musicTrack</upnp:class><res protocolInfo="http-get:*:audio/mpeg:*">${href}</res><dc:title>${title}</dc:title></item></DIDL-Lite>`;

/** Stop, 200 ms, DeleteAll, the inserts chained, SeekId of the entry at `index`, Play (and the seek). */
async function bareSequence(hrefs, index = 0, seekSeconds) {
  await soap('Stop');
  await sleep(200);
  await soap('DeleteAll');
  const ids = [];
  let after = 0;
  for (const [i, href] of hrefs.entries()) {
    after = Number(/<NewId>(\d+)<\/NewId>/.exec(await soap('Insert', { AfterId: after, Uri: href, Metadata: didl(href, `Bare ${i + 1}`) }))[1]);
    ids.push(after);
  }
  await soap('SeekId', { Value: ids[index] });
  await soap('Play');
  if (seekSeconds !== undefined) await soap('SeekSecondAbsolute', { Value: seekSeconds, StreamId: 0 });
}

// ---- the rig -------------------------------------------------------------------------------------
const media = mkdtempSync(join(tmpdir(), 'velmar-renderers-bench-'));
const items = join(media, 'MediaItems');
mkdirSync(items);
tone(join(items, 'short.mp3'), 2, 440);
tone(join(items, 'long.mp3'), 120, 330);
for (let i = 1; i <= 100; i++) copyFileSync(join(items, 'short.mp3'), join(items, `h${i}.mp3`));
for (let i = 1; i <= 8; i++) copyFileSync(join(items, 'short.mp3'), join(items, `a${i}.mp3`));
for (let i = 1; i <= 3; i++) copyFileSync(join(items, 'long.mp3'), join(items, `l${i}.mp3`));

const three = albumOf('alb-three', 'Three', ['h1.mp3', 'h2.mp3', 'h3.mp3'], 2);
const hundred = albumOf('alb-hundred', 'Hundred', Array.from({ length: 100 }, (_, i) => `h${i + 1}.mp3`), 2);
const advancing = albumOf('alb-advance', 'Advance', Array.from({ length: 8 }, (_, i) => `a${i + 1}.mp3`), 2);
const long = albumOf('alb-long', 'Long', ['l1.mp3', 'l2.mp3', 'l3.mp3'], 120);

const rig = await rigLib.startRendererRig({ media });
const large = {
  '3 MiB': await rig.startRenderer('big', { port: 49550, control: 49551 }, { name: 'Cellar', descriptionPadding: 3 * 1024 * 1024 }),
  '43 MB': await rig.startRenderer('huge', { port: 49552, control: 49553 }, { name: 'Garage', descriptionPadding: 43 * 1000 * 1000 })
};
const desktop = await startDesktop();
const lines = [];
try {
  const app = await launch(desktop, freshProfile(desktop), { env: rig.alsaEnv });
  try {
    await app.waitForLanding();
    const all = [three, hundred, advancing, long];
    await seedLibrary(app, { albums: all.map((a) => a.album), tracks: all.flatMap((a) => a.tracks) });
    const actionsAfter = (t, action) => rig.log('renderer').find((l) => l.event === 'ACTION' && l.action === action && l.at >= t);

    // Album click → the renderer's Play, beside the bare sequence.
    for (const album of [three, hundred]) {
      const clicked = [];
      const bare = [];
      for (let run = 0; run < RUNS; run++) {
        await openAlbum(app, album.album.albumId, album.album.title);
        const t0 = await clickAt(app, '[data-testid="album-play"]');
        if (!t0) throw new Error('the album\'s Play button could not be pressed');
        const play = await until('the renderer\'s Play', async () => actionsAfter(t0, 'Play'), 60000);
        clicked.push(play.at - t0);
        await until('the renderer playing', async () => ((await rig.rendererState()).state === 'Playing' ? true : undefined));
        const b0 = Date.now();
        await bareSequence(album.tracks.map((t) => rig.mediaUrl(t.sourceRef)));
        bare.push((await until('the bare Play', async () => actionsAfter(b0, 'Play'))).at - b0);
      }
      lines.push(`click → renderer Play, ${album.tracks.length} tracks: ${show(clicked)}   baseline bare sequence: ${show(bare)}`);
    }

    // Requests per second at the renderer while the state poll runs on it.
    await openAlbum(app, long.album.albumId, long.album.title);
    await clickAt(app, '[data-testid="album-play"]');
    await until('the renderer playing', async () => ((await rig.rendererState()).state === 'Playing' ? true : undefined));
    await sleep(2000);
    const windowMs = 15000;
    const start = await rig.rendererState();
    await sleep(windowMs);
    const end = await rig.rendererState();
    const perSecond = (n) => (n / windowMs) * 1000;
    lines.push(`renderer requests while polling: ${perSecond(end.requests - start.requests).toFixed(1)}/s (${perSecond(end.actions - start.actions).toFixed(1)} actions/s, ${perSecond(end.gets - start.gets).toFixed(1)} description reads/s)   baseline the ${INFO_ACTIONS} actions of one info per ${POLL_MS} ms: ${((INFO_ACTIONS / POLL_MS) * 1000).toFixed(1)}/s`);

    // The renderer's own advance → the player bar.
    await openAlbum(app, advancing.album.albumId, advancing.album.title);
    await app.exec(`window.__titles = [];
      const seen = () => { const t = document.querySelector('[data-testid="now-playing-title"]')?.textContent; if (t && window.__titles.at(-1)?.title !== t) window.__titles.push({ title: t, at: Date.now() }); };
      new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    const a0 = await clickAt(app, '[data-testid="album-play"]');
    await until('the last track shown', async () => (await pageText(app, 'now-playing-title')) === 'Advance 8', 60000);
    const titles = await app.exec('return window.__titles');
    const advances = rig.log('renderer').filter((l) => l.event === 'ADVANCE' && l.at >= a0 && l.to !== null);
    const follow = advances.slice(0, 7).map((advance, i) => {
      const shown = titles.find((t) => t.title === `Advance ${i + 2}`);
      return shown.at - advance.at;
    });
    lines.push(`renderer's own advance → player bar: ${show(follow)}, max ${Math.max(...follow).toFixed(0)} ms   baseline the poll period: ${POLL_MS} ms`);

    // Local player → renderer, until the renderer plays at the position.
    const switched = [];
    const bareSwitch = [];
    for (let run = 0; run < Math.min(RUNS, 3); run++) {
      await openRendererPicker(app);
      await clickAt(app, '[data-testid="renderer-option"][data-href="local"]');
      await app.waitFor('return document.querySelector(\'[data-testid="renderer-option"].btn-primary\')?.dataset.href === "local"', 15000);
      await openAlbum(app, long.album.albumId, long.album.title);
      await clickAt(app, '[data-testid="album-play"]');
      await until('the local player playing past 5 s', async () => {
        const text = await pageText(app, 'playback-position');
        return text && clockSeconds(text) >= 5 && text;
      }, 30000);
      await openRendererPicker(app);
      const target = clockSeconds(await pageText(app, 'playback-position'));
      const t0 = await clickAt(app, `[data-testid="renderer-option"][data-href="${RENDERER_HREF}"]`);
      const done = await until('the renderer playing at the position', async () => {
        const log = rig.log('renderer').filter((l) => l.at >= t0);
        const seek = log.find((l) => l.event === 'SEEK' && l.seconds >= target);
        const playing = log.find((l) => l.event === 'PLAYING');
        return seek && playing ? Math.max(seek.at, playing.at) : undefined;
      }, 30000);
      switched.push(done - t0);
      await until('the renderer playing', async () => ((await rig.rendererState()).state === 'Playing' ? true : undefined));
      const b0 = Date.now();
      await bareSequence(long.tracks.map((t) => rig.mediaUrl(t.sourceRef)), 0, target);
      const bareDone = await until('the bare sequence playing at the position', async () => {
        const log = rig.log('renderer').filter((l) => l.at >= b0);
        const seek = log.find((l) => l.event === 'SEEK');
        const playing = log.find((l) => l.event === 'PLAYING');
        return seek && playing ? Math.max(seek.at, playing.at) : undefined;
      });
      bareSwitch.push(bareDone - b0);
    }
    lines.push(`local → renderer switch, playing at the position: ${show(switched)}   baseline bare sequence with the seek: ${show(bareSwitch)}`);

    // The page while the state poll runs on a renderer with a large description, chosen before a
    // start (as a restored choice is), beside the local player.
    const pauses = async (href) => {
      await app.exec(`const r = JSON.parse(localStorage.getItem('upnp-services')); r.renderers = r.renderers.filter((x) => x.href === 'local' || x.href === ${JSON.stringify(RENDERER_HREF)});
        for (const [name, href] of ${JSON.stringify(Object.entries(large).map(([n, r]) => [n, r.href]))}) r.renderers.push({ id: 'renderer-' + name.replace(/\W/g, ''), friendlyName: name, deviceType: 'urn:av-openhome-org:device:Source:1', href, enabled: true, available: true });
        r.selectedRendererHref = r.userSelectedRendererHref = ${JSON.stringify(href)}; localStorage.setItem('upnp-services', JSON.stringify(r));`);
      await openAlbum(app, three.album.albumId, three.album.title);
      await sleep(3000);
      const reads = (log) => log.filter((l) => l.event === 'GET' && l.method === 'GET' && l.path === '/description.xml').length;
      const before = Object.fromEntries(Object.keys(large).map((n) => [n, reads(rig.log(n === '3 MiB' ? 'big' : 'huge'))]));
      await app.exec('window.__lateness = 0; let due = Date.now() + 20; window.__lateTimer = setInterval(() => { const now = Date.now(); window.__lateness = Math.max(window.__lateness, now - due); due = now + 20; }, 20);');
      await sleep(10000);
      const lateness = await app.exec('clearInterval(window.__lateTimer); return window.__lateness');
      const readsPerSecond = Object.fromEntries(Object.keys(large).map((n) => [n, (reads(rig.log(n === '3 MiB' ? 'big' : 'huge')) - before[n]) / 10]));
      return { lateness, readsPerSecond };
    };
    const local = await pauses('local');
    for (const [name, renderer] of Object.entries(large)) {
      const { lateness, readsPerSecond } = await pauses(renderer.href);
      lines.push(`state poll on a renderer with a ${name} description: the page's longest pause ${lateness} ms, ${readsPerSecond[name].toFixed(1)} description reads/s   baseline the local player: ${local.lateness} ms`);
    }
  } finally {
    await app.close();
  }
  console.log(`RENDERERS BENCH | the program against a scripted OpenHome renderer on a private LAN (load average ${loadavg()[0].toFixed(1)})`);
  for (const line of lines) console.log(`  ${line}`);
} finally {
  await rig.stop();
  await desktop.stop();
  rmSync(media, { recursive: true, force: true });
}
