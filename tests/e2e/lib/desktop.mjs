// A private desktop for real-program tests: Xvfb, a session bus and a window manager,
// each started here and stopped by pid. Nothing outside this process tree is touched.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freeDisplay() {
  for (let n = 90 + Math.floor(Math.random() * 400); ; n++) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return n;
  }
}

export async function startDesktop() {
  const root = mkdtempSync(join(tmpdir(), 'velmar-desktop-'));
  const procs = [];
  const display = freeDisplay();
  const xvfb = spawn('Xvfb', [`:${display}`, '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  procs.push(xvfb);
  for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${display}`); i++) await sleep(50);
  const env = { ...process.env, DISPLAY: `:${display}` };
  delete env.WAYLAND_DISPLAY;

  // A session bus of our own.
  const busOut = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { encoding: 'utf8' });
  const [address, pid] = busOut.trim().split('\n');
  env.DBUS_SESSION_BUS_ADDRESS = address.trim();
  const busPid = Number(pid);

  const wm = spawn('openbox', [], { env, stdio: 'ignore' });
  procs.push(wm);
  await sleep(300);

  return {
    env,
    root,
    display,
    async stop() {
      for (const p of procs.reverse()) p.kill('SIGTERM');
      try { process.kill(busPid, 'SIGTERM'); } catch {}
      await sleep(100);
      // A web process may still be writing its shader cache while it exits.
      try {
        rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch (e) {
        console.error(`desktop: could not remove ${root}: ${e.message}`);
      }
    },
  };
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

export { sleep };
