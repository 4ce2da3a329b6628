// The program started directly (no WebDriver): for window hints, exit status and standard output.
import { spawn } from 'node:child_process';
import { PROGRAM } from './webdriver.mjs';
import { sleep, x11 } from './desktop.mjs';

export function start(desktop, profile, args = [], env = {}) {
  const child = spawn(PROGRAM, args, { env: { ...desktop.env, ...profile, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  return { child, exited, get stdout() { return stdout; }, get stderr() { return stderr; } };
}

// The X window of the program once it is mapped at its size.
export async function waitForWindow(desktop, pid, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    try {
      const ids = x11(desktop, 'xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^Velmar$']).trim().split('\n');
      for (const id of ids) {
        const geom = x11(desktop, 'xdotool', ['getwindowgeometry', '--shell', id]);
        const w = Number(/WIDTH=(\d+)/.exec(geom)[1]);
        if (w > 100) return id;
      }
    } catch {}
    await sleep(100);
  }
  throw new Error('the window did not appear');
}

export function geometry(desktop, id) {
  const out = x11(desktop, 'xdotool', ['getwindowgeometry', '--shell', id]);
  const get = (k) => Number(new RegExp(`${k}=(-?\\d+)`).exec(out)[1]);
  return { x: get('X'), y: get('Y'), width: get('WIDTH'), height: get('HEIGHT') };
}
