// Pictures of the program as the X server shows it. The web view draws without compositing, and
// WebDriver's own screenshot waits for a composited frame that never comes (it hangs): tests and
// tools capture the program's window from X instead, here.
import { execFileSync } from 'node:child_process';
import { sleep } from './desktop.mjs';

/** The program's mapped main window (an X window id), once it is shown at its size. */
export async function programWindow(desktop, pid, timeoutMs = 15000) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; await sleep(100)) {
    try {
      const ids = x(desktop, 'xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^Velmar$']).trim().split('\n');
      for (const id of ids) if (windowGeometry(desktop, id).width > 100) return id;
    } catch {} // not mapped yet
  }
  throw new Error('the window did not appear');
}

/** Where the window `id` is on the screen and its size. */
export function windowGeometry(desktop, id) {
  const out = x(desktop, 'xdotool', ['getwindowgeometry', '--shell', id]);
  const get = (k) => Number(new RegExp(`${k}=(-?\\d+)`).exec(out)[1]);
  return { x: get('X'), y: get('Y'), width: get('WIDTH'), height: get('HEIGHT') };
}

/** The window's pixels: {width, height, rgb} with three bytes a pixel, row by row. */
export function captureWindow(desktop, id) {
  return parsePpm(execFileSync('import', ['-window', id, '-depth', '8', 'ppm:-'], { env: desktop.env, maxBuffer: 256 * 1024 * 1024 }));
}

/** The window as a PNG file's bytes. */
export function windowPng(desktop, id) {
  return execFileSync('import', ['-window', id, 'png:-'], { env: desktop.env, maxBuffer: 256 * 1024 * 1024 });
}

const x = (desktop, cmd, args) => execFileSync(cmd, args, { env: desktop.env, encoding: 'utf8', timeout: 30000 });

// A binary PPM (P6, maximum value 255): a text head of magic, width, height and maximum, then the pixels.
function parsePpm(bytes) {
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(bytes[at]))) at++;
    const start = at;
    while (!/\s/.test(String.fromCharCode(bytes[at]))) at++;
    fields.push(bytes.subarray(start, at).toString('latin1'));
  }
  const [magic, width, height, max] = fields;
  if (magic !== 'P6' || max !== '255') throw new Error(`not an 8-bit binary PPM: ${magic} ${max}`);
  return { width: Number(width), height: Number(height), rgb: bytes.subarray(at + 1, at + 1 + Number(width) * Number(height) * 3) };
}
