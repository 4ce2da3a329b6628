// The program started directly (no WebDriver): for window hints, exit status and standard output.
import { spawn } from 'node:child_process';
import { PROGRAM } from './webdriver.mjs';
import { sleep } from './desktop.mjs';

// The line the root layout writes once it is mounted, that is once the boot has landed on its
// first page (every boot step, the global shortcuts among them, is done by then).
export const LANDED_LINE = /^Velmar \| \[INFO\] ROOT LAYOUT \|/m;

export function start(desktop, profile, args = [], env = {}) {
  const child = spawn(PROGRAM, args, { env: { ...desktop.env, ...profile, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  // The exit status once the output has been read to its end too ('exit' can come before the
  // last output). A web process that outlives the program holds the pipes a little longer: its
  // end is not waited for beyond 10 s.
  const ended = (stream) => new Promise((r) => (stream.readableEnded ? r() : stream.once('end', r)));
  const exited = new Promise((r) =>
    child.once('exit', (code, signal) => {
      const cap = setTimeout(() => r({ code, signal }), 10000);
      cap.unref();
      Promise.all([ended(child.stdout), ended(child.stderr)]).then(() => {
        clearTimeout(cap);
        r({ code, signal });
      });
    })
  );
  return {
    child,
    exited,
    get stdout() { return stdout; },
    get stderr() { return stderr; },
    /** Waits until standard output matches `pattern`; throws if the program ends first. */
    async waitForOutput(pattern, timeoutMs = 30000) {
      for (const end = Date.now() + timeoutMs; !pattern.test(stdout); ) {
        if (child.exitCode !== null || child.signalCode !== null) throw new Error(`the program ended (${child.exitCode ?? child.signalCode}) before writing ${pattern}: ${stderr.trim().split('\n').slice(-5).join(' / ')}`);
        if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${pattern}; output ends: ${stdout.trim().split('\n').slice(-5).join(' / ')}`);
        await sleep(50);
      }
      return stdout;
    },
  };
}

// The X window of the program once it is mapped at its size, and its geometry.
export { programWindow as waitForWindow, windowGeometry as geometry } from './x-capture.mjs';
