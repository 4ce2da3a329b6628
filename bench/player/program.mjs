// The real program playing FLAC on its local player into a PulseAudio null sink, with the window
// and the interface running as a user has them (the interface polls the player every 750 ms):
// CPU and wake-ups per thread of the native process, of its web process and of the sound server,
// beside the same program on the same page not playing, and aplay of the same audio, same run.
//   node bench/player/program.mjs          BENCH_PLAY_SECONDS (default 30) sets each measure
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, freshProfile, sleep, until } from '../../tests/e2e/lib/desktop.mjs';
import { launch, invokeInPage } from '../../tests/e2e/lib/webdriver.mjs';
import { descendants } from '../shell/memory.mjs';

const SECONDS = Number(process.env.BENCH_PLAY_SECONDS ?? 30);
// Time given to start-up work (first polls, a device buffer filling) before a steady figure is taken.
const SETTLE_MS = 3000;
const work = mkdtempSync(join(tmpdir(), 'velmar-program-play-'));
const children = [];

// Per thread: CPU time (ns, the scheduler's own count) and context switches.
function threads(pid) {
  const out = new Map();
  let tids = [];
  try { tids = readdirSync(`/proc/${pid}/task`); } catch { return out; }
  for (const tid of tids) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      const ns = Number(/se\.sum_exec_runtime\s*:\s*([\d.]+)/.exec(readFileSync(`/proc/${pid}/task/${tid}/sched`, 'utf8'))[1]) * 1e6;
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      const switches = [...status.matchAll(/ctxt_switches:\s+(\d+)/g)].reduce((s, m) => s + Number(m[1]), 0);
      out.set(tid, { name, ns, switches });
    } catch {}
  }
  return out;
}
// The program's web process: a descendant of it (WebKit may start it through a helper).
function webProcessOf(pid) {
  return descendants(pid).find((p) => {
    try { return readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; }
  });
}

// Samples the processes over SECONDS; answers total % of a core and the busy threads of each.
async function measure(pids) {
  const before = new Map(pids.map(([label, pid]) => [label, threads(pid)]));
  await sleep(SECONDS * 1000);
  const result = [];
  for (const [label, pid] of pids) {
    const a = before.get(label), b = threads(pid);
    let total = 0;
    const parts = [];
    for (const [tid, t] of b) {
      const t0 = a.get(tid) ?? { ns: 0, switches: 0 };
      const pct = ((t.ns - t0.ns) / 1e9 / SECONDS) * 100;
      const wakes = (t.switches - t0.switches) / SECONDS;
      total += pct;
      if (pct >= 0.01 || wakes >= 1) parts.push({ name: t.name, pct, wakes });
    }
    parts.sort((x, y) => y.pct - x.pct);
    result.push({ label, total, parts });
  }
  return result;
}
function print(title, rows) {
  console.log(`-- ${title}`);
  for (const r of rows) {
    console.log(`   ${r.label.padEnd(22)} ${r.total.toFixed(3).padStart(7)} %`);
    for (const p of r.parts.slice(0, 6)) console.log(`      ${p.name.padEnd(19)} ${p.pct.toFixed(3).padStart(7)} %  ${p.wakes.toFixed(1).padStart(6)} wake-ups/s`);
  }
}
const total = (rows, label) => rows.find((r) => r.label === label)?.total ?? 0;

const run = join(work, 'pulse');
const socket = join(run, 'pa.sock');
execFileSync('mkdir', ['-p', run]);
const pulse = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '-L', 'module-null-sink sink_name=vsink rate=44100 channels=2', '-L', `module-native-protocol-unix auth-anonymous=1 socket=${socket}`], { env: { ...process.env, XDG_RUNTIME_DIR: run, HOME: run }, stdio: 'ignore' });
children.push(pulse);
let desktop;
try {
  await until(() => {
    try { execFileSync('pactl', ['-s', `unix:${socket}`, 'info'], { stdio: 'ignore' }); return true; } catch { return false; }
  }, 'the sound server answering');
  const conf = join(work, 'asound.conf');
  writeFileSync(conf, `pcm.!default { type pulse server "unix:${socket}" }\nctl.!default { type pulse server "unix:${socket}" }\n`);
  const alsa = `/usr/share/alsa/alsa.conf:${conf}`;
  const flac = join(work, 'play.flac');
  const wav = join(work, 'play.wav');
  const seconds = 3 * SECONDS + 20;
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}:sample_rate=44100`, '-f', 'lavfi', '-i', `sine=frequency=660:duration=${seconds}:sample_rate=44100`, '-filter_complex', '[0:a][1:a]amerge=inputs=2[a]', '-map', '[a]', '-c:a', 'flac', flac]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', flac, '-c:a', 'pcm_s16le', wav]);

  desktop = await startDesktop();
  const app = await launch(desktop, freshProfile(desktop), { env: { ALSA_CONFIG_PATH: alsa } });
  try {
    await app.waitForLanding();
    // The player page, where the interface polls the local player.
    await app.exec('location.href = "/app/player"');
    await until(() => app.exec('return !!document.querySelector(\'[data-testid="player-page"]\')'), 'the player page');
    // The page's first polls and drawing settle before the quiet figure is taken.
    await sleep(SETTLE_MS);
    const web = webProcessOf(app.pid);
    const processes = [['velmar', app.pid], ...(web ? [['web process', web]] : []), ['sound server', pulse.pid]];
    const idle = await measure(processes);
    const item = { url: flac, id: 't', title: 'Tone', artist: '', album: '', artwork: '' };
    const r = await invokeInPage(app, 'set_playlist', { tracks: [item], index: 0, autoPlay: true });
    if (r.err) throw new Error(`set_playlist: ${r.err}`);
    await until(async () => (await invokeInPage(app, 'get_transport_info')).ok?.state === 'PLAYING', 'the local player playing');
    // The device buffer fills at the start; the steady rhythm is what is measured.
    await sleep(SETTLE_MS);
    const playing = await measure(processes);
    await invokeInPage(app, 'stop');
    const p = spawn('aplay', ['-q', wav], { env: { ...process.env, ALSA_CONFIG_PATH: alsa }, stdio: 'ignore' });
    children.push(p);
    await until(() => threads(p.pid).size > 0, 'aplay running');
    await sleep(SETTLE_MS);
    const aplay = await measure([['aplay', p.pid], ['sound server', pulse.pid]]);
    p.kill();
    print('the program on the player page, not playing', idle);
    print(`the program playing ${SECONDS} s of FLAC`, playing);
    print('aplay of the same audio as WAV', aplay);
    const ours = total(playing, 'velmar') - total(idle, 'velmar');
    const row = (name, v, base, baseName) => console.log(`${name.padEnd(52)} ${v.toFixed(3).padStart(8)} % | ${baseName.padEnd(36)} ${base.toFixed(3).padStart(8)} %`);
    row('program: native process playing minus not playing', ours, total(aplay, 'aplay'), 'aplay of the same audio');
    row('program: web process playing minus not playing', total(playing, 'web process') - total(idle, 'web process'), total(idle, 'web process'), 'web process not playing');
    row('program: native process not playing (the page polls)', total(idle, 'velmar'), total(aplay, 'aplay'), 'aplay of the same audio');
    row('program: sound server while it plays', total(playing, 'sound server'), total(aplay, 'sound server'), 'sound server while aplay plays');
  } finally {
    await app.close();
  }
} finally {
  await desktop?.stop();
  const ended = children.filter((c) => c.exitCode === null && c.signalCode === null);
  for (const c of ended) c.kill();
  await Promise.all(ended.map((c) => new Promise((r) => (c.exitCode !== null || c.signalCode !== null ? r() : c.once('exit', r)))));
  rmSync(work, { recursive: true, force: true });
}
