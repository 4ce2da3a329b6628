// A private desktop for real-program tests: Xvfb, a session bus and a window manager,
// each started here and stopped by pid. Nothing outside this process tree is touched.
import { spawn, execFileSync } from 'node:child_process';
import { createConnection } from 'node:net';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { stopChild } from '../../shared/processes.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long a desktop's servers may take to start: bounds, generous for a machine under a load of
// a hundred, where a start that takes a second when idle can take a minute.
const START_LIMIT_MS = 120000;

// Polls `check` until it answers a truthy value; throws `what` after `timeoutMs`.
async function until(check, what, timeoutMs = 30000) {
  for (const end = Date.now() + timeoutMs; ; ) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`desktop: timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(25);
  }
}

/** Settles like `promise`, or rejects after `ms` saying what was awaited; the timer holds nothing up. */
function within(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
    timer.unref();
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

const alive = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

// The processes whose environment carries `marker` (pids), and a short description of one.
function processesMarked(marker) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(marker) && alive(Number(name))) found.push(Number(name));
    } catch {} // gone meanwhile, or not ours to read
  }
  return found;
}

function describe(pid) {
  try {
    return `${pid} ${readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0]}`;
  } catch {
    return String(pid);
  }
}

// Whether something accepts connections on the display's socket file. The web process runs in a
// sandbox with a network namespace of its own, where the abstract socket that other clients use is
// not there: it reaches the server by this file only.
const socketAnswers = (display) =>
  new Promise((resolve) => {
    const socket = createConnection({ path: `/tmp/.X11-unix/X${display}` });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });

// The pid written in a display's lock file, or null.
function lockOwner(display) {
  try {
    return Number(readFileSync(`/tmp/.X${display}-lock`, 'latin1').trim());
  } catch {
    return null;
  }
}

// Xvfb on a display number of its own. Xvfb takes the display's lock file itself, atomically, and
// gives up when another server holds it; then another number is tried. (-displayfd would choose a
// number for us, but it takes no lock file, and a server trying a number that is in use replaces
// that server's socket file before it moves on: the sandboxed web process then cannot reach the
// display, and the program ends with "readPIDFromPeer: Unexpected short read".)
// -noreset: by default the server resets whenever its last client leaves, and a client that
// connects during the reset is dropped ("Failed to open display").
async function startXvfb() {
  for (let attempt = 1; ; attempt++) {
    const display = 100 + Math.floor(Math.random() * 900);
    if (lockOwner(display) !== null) continue;
    const xvfb = spawn('Xvfb', [`:${display}`, '-noreset', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    xvfb.stderr.on('data', (d) => (err += d));
    const ready = await until(async () => {
      if (xvfb.exitCode !== null || xvfb.signalCode !== null) return 'ended';
      return lockOwner(display) === xvfb.pid && (await socketAnswers(display)) ? 'ready' : false;
    }, `Xvfb on :${display}`, START_LIMIT_MS);
    if (ready === 'ready') return { xvfb, display };
    if (attempt === 10) throw new Error(`Xvfb did not start: ${err.trim().split('\n').slice(-3).join(' / ')}`);
  }
}

export async function startDesktop() {
  const root = mkdtempSync(join(tmpdir(), 'velmar-desktop-'));
  const procs = [];
  let busPid = null;
  const marker = `VELMAR_TEST_DESKTOP=${root}`;
  const stop = async () => {
    // What the tests started here ends first: a web process outlives its program by a moment
    // (writing its shader cache), and one that hangs must not outlive the test.
    const own = new Set(procs.map((p) => p.pid));
    const started = () => processesMarked(marker).filter((pid) => !own.has(pid));
    await until(() => started().length === 0, 'the processes started on this desktop to end', 15000).catch(() => {
      const left = started();
      console.error(`desktop: ending ${left.map(describe).join(', ')} (still running when the desktop stopped)`);
      for (const pid of left) {
        try { process.kill(pid, 'SIGKILL'); } catch {}
      }
    });
    for (const p of procs.reverse()) await stopChild(p);
    if (busPid !== null) {
      try { process.kill(busPid, 'SIGTERM'); } catch {}
      await until(() => !alive(busPid), 'the session bus to end', 10000).catch((e) => console.error(e.message));
    }
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch (e) {
      console.error(`desktop: could not remove ${root}: ${e.message}`);
    }
  };

  try {
    const { xvfb, display } = await startXvfb();
    procs.push(xvfb);
    // Every process started on this desktop inherits the marker, so that stop() finds them all.
    const env = { ...process.env, DISPLAY: `:${display}`, VELMAR_TEST_DESKTOP: root };
    delete env.WAYLAND_DISPLAY;

    // A session bus of our own.
    const busOut = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { encoding: 'utf8' });
    const [address, pid] = busOut.trim().split('\n');
    env.DBUS_SESSION_BUS_ADDRESS = address.trim();
    busPid = Number(pid);

    // The window manager, with folders of its own (instances of several test files side by side
    // must not share its configuration and cache), is ready once it has announced itself on the
    // root window: windows mapped before that get no focus, activation or close by wmctrl.
    const wmHome = join(root, 'window-manager');
    for (const d of ['.config', '.cache', '.local/share']) mkdirSync(join(wmHome, d), { recursive: true });
    const wmEnv = { ...env, HOME: wmHome, XDG_CONFIG_HOME: join(wmHome, '.config'), XDG_CACHE_HOME: join(wmHome, '.cache'), XDG_DATA_HOME: join(wmHome, '.local/share') };
    const wm = spawn('openbox', ['--sm-disable'], { env: wmEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    procs.push(wm);
    let wmErr = '';
    wm.stdout.on('data', (d) => (wmErr += d));
    wm.stderr.on('data', (d) => (wmErr += d));
    const wmClosed = new Promise((r) => wm.once('close', r));
    await until(async () => {
      if (wm.exitCode !== null) {
        await wmClosed;
        throw new Error(`openbox on :${display} exited with ${wm.exitCode}: ${wmErr.trim()}`);
      }
      try {
        return /window id #/.test(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, encoding: 'utf8', timeout: 10000 }));
      } catch {
        return false;
      }
    }, 'openbox to manage the screen', START_LIMIT_MS);
    return { env, root, display, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

// A fresh profile: HOME and the XDG folders under one temporary folder.
export function freshProfile(desktop, name = 'profile') {
  const home = mkdtempSync(join(desktop.root, `${name}-`));
  for (const d of ['.config', '.local/share', '.cache']) mkdirSync(join(home, d), { recursive: true });
  return {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
  };
}

export function x11(desktop, cmd, args) {
  return execFileSync(cmd, args, { env: desktop.env, encoding: 'utf8' });
}

export { sleep, until, within };
