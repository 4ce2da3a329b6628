// The real program driven through Debian's WebKitWebDriver (W3C WebDriver over HTTP).
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import { createWriteStream, existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { sleep } from './desktop.mjs';
import { programWindow, windowPng } from './x-capture.mjs';
import { LANDED_SCRIPT, expectLanding } from '../../shared/boot-landing.mjs';
import { stopChild } from '../../shared/processes.mjs';

export const PROGRAM = resolve(process.env.VELMAR_BINARY ?? 'build/velmar');

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
    s.on('error', rej);
  });
}

// Bounds of the driver's own steps, generous for a machine under a heavy load (a load of a hundred
// on fifteen cores makes a start of the program that takes a second when idle take a minute): the
// driver's first answer, the session (the program's start), and any command.
const DRIVER_START_MS = 120000;
const SESSION_START_MS = 180000;
const COMMAND_MS = 120000;

async function request(base, method, path, body, timeoutMs = COMMAND_MS) {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), timeoutMs);
  try {
    const res = await fetch(base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: ctrl.signal,
    });
    const json = await res.json();
    if (!res.ok) throw Object.assign(new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value)}`), { code: json.value?.error });
    return json.value;
  } finally {
    clearTimeout(timer);
  }
}

// Runs in the page: the element's box once the element (arguments[0]) can take a click, else why
// not yet. It must be in the page, enabled, shown with a size, not moving (a finite animation of
// it or of a folder around it, such as a dialog sliding in), and, when arguments[1], the topmost
// element at its centre must be it or inside it, as the driver itself checks. An element out of
// view is scrolled to the centre first, as the driver would. When it can, a press of the pointer
// on it is noted from then on (window.__velmarPressed), so that a click that the page moved away
// from the element (content shown above it meanwhile) is told from one it took.
const READY_FOR_INPUT = `
  const [el, hit] = arguments;
  if (!el.isConnected) return 'it is no longer in the page';
  if (el.disabled || el.closest('fieldset[disabled], [inert]')) return 'it is disabled';
  const style = getComputedStyle(el);
  if (style.visibility !== 'visible' || style.pointerEvents === 'none') return 'it is hidden';
  let box = el.getBoundingClientRect();
  if (box.width < 1 || box.height < 1) return 'it has no size';
  const inView = (b) => b.top >= 0 && b.left >= 0 && b.bottom <= innerHeight && b.right <= innerWidth;
  if (!inView(box)) {
    el.scrollIntoView({ block: 'center', inline: 'center' });
    box = el.getBoundingClientRect();
  }
  const moving = document.getAnimations().find((a) => a.playState === 'running' && a.effect?.target instanceof Element
    && a.effect.target.contains(el) && a.effect.getComputedTiming().endTime !== Infinity);
  if (moving) return 'it is moving (' + (moving.animationName ?? moving.transitionProperty ?? 'an animation') + ')';
  if (hit) {
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    if (!top || (top !== el && !el.contains(top))) return 'another element covers it: ' + (top ? top.outerHTML.slice(0, 120) : 'nothing at its centre');
    window.__velmarPressed = false;
    const pressed = () => (window.__velmarPressed = true);
    for (const type of ['pointerdown', 'mousedown', 'click']) el.addEventListener(type, pressed, { capture: true, once: true });
  }
  return [box.left, box.top, box.width, box.height].map(Math.round).join(',');`;

// After a click: true once the element took the press, false while it has not, null when the
// document is another one (the click led to a new page).
const PRESS_TAKEN = 'return window.__velmarPressed === undefined ? null : window.__velmarPressed';

// How long an element may take to become ready for a click or for keys.
const READY_MS = 60000;
// How long a click may take to reach the page after the driver answered.
const PRESS_MS = 2000;
// What the driver answers for an element that was not ready after all (it moved, or was covered).
const NOT_READY = new Set(['element not interactable', 'element click intercepted']);

/**
 * Starts the program under WebDriver. Its standard output and error go to <profile HOME>/program.log
 * (read it with `output()`). `wrap` is a command line the driver (and so the program) runs under,
 * such as a private mount namespace; `binary` another build of the program; `cwd` its working folder.
 */
export async function launch(desktop, profile, { args = [], env = {}, wrap = [], binary = PROGRAM, cwd } = {}) {
  const port = await freePort();
  const logPath = join(profile.HOME, 'program.log');
  const log = createWriteStream(logPath);
  const driverLine = [...wrap, 'WebKitWebDriver', `--port=${port}`, '--host=127.0.0.1'];
  const driver = spawn(driverLine[0], driverLine.slice(1), {
    env: { ...desktop.env, ...profile, ...env },
    cwd,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driver.stdout.pipe(log);
  driver.stderr.pipe(log);
  const base = `http://127.0.0.1:${port}`;
  const driverExited = new Promise((r) => driver.on('exit', (code, signal) => r(`WebKitWebDriver exited (${signal ?? code})`)));
  for (const end = Date.now() + DRIVER_START_MS; ; ) {
    try {
      await request(base, 'GET', '/status', undefined, 1000);
      break;
    } catch (e) {
      if (driver.exitCode !== null || Date.now() > end) throw new Error(`WebKitWebDriver did not answer: ${e.message}`);
      await Promise.race([sleep(50), driverExited]);
    }
  }

  // The program is the driver's child; when a command fails, say whether it is still running and
  // what it wrote last (a lost connection is answered "unknown error" with no message).
  let programPid = null;
  const explain = async (e) => {
    let state = 'not started';
    if (programPid !== null) {
      const stat = existsSync(`/proc/${programPid}/stat`) ? readFileSync(`/proc/${programPid}/stat`, 'utf8') : '';
      state = stat && !/^\d+ \(.*\) Z/.test(stat) ? `running (pid ${programPid})` : `ended (pid ${programPid})`;
    }
    const tail = readFileSync(logPath, 'utf8').trimEnd().split('\n').slice(-15).join('\n  ');
    return new Error(`${e.message}\nprogram ${state}; last lines of its output:\n  ${tail}`, { cause: e });
  };

  // The driver starts the program when the session is asked for: the process's start time.
  const startedAt = Date.now();
  const session = await request(base, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } } },
  }, SESSION_START_MS).catch(async (e) => { throw await explain(e); });
  try {
    programPid = Number(execFileSync('pgrep', ['-P', String(driver.pid), '-n'], { encoding: 'utf8' }).trim()) || null;
  } catch {}
  const sid = session.sessionId;
  const s = (method, path, body, t) =>
    request(base, method, `/session/${sid}${path}`, body, t).catch(async (e) => { throw await explain(e); });
  // Waits until the element is ready for input and its box has stayed where it was for a look,
  // then acts. A driver that still finds it not ready (it moved or was covered between the look and
  // the act) is answered by waiting again, and so is a click that the element never took because
  // the page moved it from under the pointer (the press went to whatever took its place).
  const whenReady = async (el, hit, act) => {
    let box = null;
    for (const end = Date.now() + READY_MS; ; await sleep(50)) {
      const ready = await s('POST', '/execute/sync', { script: READY_FOR_INPUT, args: [el, hit] });
      const still = typeof ready === 'string' && /^-?\d+,/.test(ready) && ready === box;
      box = typeof ready === 'string' && /^-?\d+,/.test(ready) ? ready : null;
      if (still) {
        try {
          await act();
        } catch (e) {
          if (!NOT_READY.has(e.cause?.code) || Date.now() > end) throw e;
          continue;
        }
        if (!hit) return;
        let taken = await s('POST', '/execute/sync', { script: PRESS_TAKEN, args: [] }).catch(() => null);
        for (const until = Date.now() + PRESS_MS; taken === false && Date.now() < until; ) {
          await sleep(50);
          taken = await s('POST', '/execute/sync', { script: PRESS_TAKEN, args: [] }).catch(() => null);
        }
        if (taken !== false) return;
        if (Date.now() > end) throw await explain(new Error('a click never reached its element: the page kept moving it'));
        console.error(`webdriver: a click at ${box} went to another element (the page moved this one meanwhile); clicking again`);
        box = null;
      } else if (box === null && Date.now() > end) {
        throw await explain(new Error(`timed out after ${READY_MS} ms waiting for an element to take input: ${ready}`));
      } else if (Date.now() > end) {
        throw await explain(new Error(`timed out after ${READY_MS} ms waiting for an element to stay where it is`));
      }
    }
  };
  await s('POST', '/timeouts', { script: 300000 });

  return {
    sessionId: sid,
    pid: programPid,
    logPath,
    startedAt,
    async output() {
      return readFileSync(logPath, 'utf8');
    },
    // Standard output reaches the log through the driver's pipe, a little after the page acted.
    // `pattern`: a RegExp, or a function of the whole output.
    async waitForOutput(pattern, timeoutMs = 15000) {
      const end = Date.now() + timeoutMs;
      const matches = typeof pattern === 'function' ? pattern : (out) => pattern.test(out);
      while (!matches(readFileSync(logPath, 'utf8'))) {
        if (Date.now() > end) throw await explain(new Error(`timed out after ${timeoutMs} ms waiting for ${pattern} in the program's output`));
        await sleep(50);
      }
      return readFileSync(logPath, 'utf8');
    },
    exec: (script, ...a) => s('POST', '/execute/sync', { script, args: a }),
    // script receives its arguments and a final `done` callback.
    execAsync: (script, ...a) => s('POST', '/execute/async', { script, args: a }, 300000),
    // Runs an async function body in the page and answers its resolved value (or {__error}).
    evaluate: (body, ...a) =>
      s('POST', '/execute/async', {
        script: `const done = arguments[arguments.length - 1]; const args = Array.from(arguments).slice(0, -1);
                 (async (...args) => { ${body} })(...args).then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: e instanceof Error ? e.message : e }));`,
        args: a,
      }, 300000),
    url: () => s('GET', '/url'),
    navigate: (url) => s('POST', '/url', { url }),
    // The program's window as X shows it (PNG bytes): WebDriver's own screenshot hangs, since the
    // web view never draws a composited frame.
    screenshot: async () => windowPng(desktop, await programWindow(desktop, programPid)),
    findCss: (css) => s('POST', '/element', { using: 'css selector', value: css }),
    /** Clicks the element as a user would, once it can take the click (READY_FOR_INPUT). */
    click: (el) => whenReady(el, true, () => s('POST', `/element/${Object.values(el)[0]}/click`, {})),
    /**
     * Clicks the element `css` selects once it is there and can take the click; one that the page
     * replaced meanwhile (a stale reference) is looked up again.
     */
    async clickCss(css) {
      for (const end = Date.now() + READY_MS; ; await sleep(50)) {
        try {
          return await this.click(await s('POST', '/element', { using: 'css selector', value: css }));
        } catch (e) {
          if (!['no such element', 'stale element reference'].includes(e.cause?.code) || Date.now() > end) throw e;
        }
      }
    },
    // Types into the element as a user would (key by key, in the element that has the focus), once
    // it is shown and enabled.
    type: (el, text) => whenReady(el, false, () => s('POST', `/element/${Object.values(el)[0]}/value`, { text })),
    text: (el) => s('GET', `/element/${Object.values(el)[0]}/text`),
    async waitFor(body, timeoutMs = 15000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const v = await s('POST', '/execute/sync', { script: body, args: [] });
        if (v) return v;
        if (Date.now() > end) throw await explain(new Error(`timed out after ${timeoutMs} ms waiting for: ${body}`));
        await sleep(100);
      }
    },
    /**
     * Waits until the boot has landed (its first page is rendered) and answers the path; with
     * `expected`, throws unless it landed there. Run it before reading the address, opening
     * another page or counting rows: until then the boot is still routing.
     */
    async waitForLanding(expected, timeoutMs = 120000) {
      return expectLanding(await this.waitFor(LANDED_SCRIPT, timeoutMs), expected);
    },
    async close() {
      try { await request(base, 'DELETE', `/session/${sid}`, undefined, 10000); } catch {}
      await stopChild(driver);
      // A session that could not be ended leaves the program running without its driver: it would
      // keep the single-instance name, and the next start on this desktop would hand over to it.
      if (programPid !== null && (await outlives(programPid, PROGRAM))) console.error(`webdriver: program ${programPid} outlived its session; ended`);
      log.end();
    },
  };
}

/** Whether the program `pid` (still the process of `binary`) was running after its driver ended; it is stopped by pid then. */
async function outlives(pid, binary) {
  const ours = () => {
    try {
      return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8')) && readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0] === binary;
    } catch {
      return false;
    }
  };
  if (!ours()) return false;
  for (const [signal, waitMs] of [['SIGTERM', 5000], ['SIGKILL', 5000]]) {
    try { process.kill(pid, signal); } catch {}
    for (const end = Date.now() + waitMs; ours() && Date.now() < end; ) await sleep(20);
    if (!ours()) break;
  }
  return true;
}

// Calls a native command from the page: {ok} or {err} exactly as the interface sees them.
export function invokeInPage(app, cmd, args) {
  return app.evaluate(`return await window.__VELMAR_IPC__.invoke(args[0], args[1]);`, cmd, args ?? {});
}
