// Second launches and deep links on a private session bus: the hand-over, the events the page
// receives, the current link of a first launch, and the desktop registration of the scheme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, mkdirSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { startDesktop, freshProfile, x11, until } from './lib/desktop.mjs';
import { launch, invokeInPage } from './lib/webdriver.mjs';
import { start, waitForWindow } from './lib/program.mjs';

const LINK = 'velmar://import?src=http%3A%2F%2F127.0.0.1%3A9%2Fdownload%2Fdb';
let desktop;
let app;
let profile;

const recordEvents = `
  window.__seen = [];
  for (const name of ['deep-link://new-url', 'spotify-callback'])
    window.__VELMAR_IPC__.listen(name, (e) => window.__seen.push([e.event, e.payload]));
  return true;`;

before(async () => {
  desktop = await startDesktop();
  profile = freshProfile(desktop);
  app = await launch(desktop, profile, { args: [LINK] });
  await app.waitForLanding('/app/welcome/desktop');
  await app.exec(recordEvents);
});

after(async () => {
  await app?.close();
  await desktop?.stop();
});

test('the first instance serves the hand-over method on the session bus', () => {
  const out = execFileSync('gdbus', ['introspect', '--session', '--dest', 'org.velmar.app.SingleInstance',
    '--object-path', '/org/velmar/app/SingleInstance'], { env: desktop.env, encoding: 'utf8' });
  assert.match(out, /interface org\.SingleInstance\.DBus/);
  assert.match(out, /ExecuteCallback\(in {2}as argv,\s+in {2}s cwd\)/);
});

test('a link given to the first launch is kept as the current link', async () => {
  assert.deepEqual(await invokeInPage(app, 'plugin:deep-link|get_current'), { ok: [LINK] });
});

test('the setup step registered the scheme with a desktop entry', async () => {
  const entry = readFileSync(join(profile.XDG_DATA_HOME, 'applications', 'org.velmar.app-handler.desktop'), 'utf8');
  assert.match(entry, /^MimeType=x-scheme-handler\/velmar;$/m);
  assert.match(entry, /^Exec=".*velmar" %u$/m);
  const handler = execFileSync('xdg-mime', ['query', 'default', 'x-scheme-handler/velmar'], { env: { ...desktop.env, ...profile }, encoding: 'utf8' });
  assert.equal(handler.trim(), 'org.velmar.app-handler.desktop');
  assert.deepEqual(await invokeInPage(app, 'plugin:deep-link|is_registered', { protocol: 'velmar' }), { ok: true });
});

test('a second launch with an import link hands it over and ends with 0 during its start-up', async () => {
  const link = 'velmar://import?src=http%3A%2F%2F127.0.0.1%3A9%2Fsecond';
  // Minimised first, so that coming to the front shows.
  const win = x11(desktop, 'xdotool', ['search', '--onlyvisible', '--name', '^Velmar$']).trim();
  x11(desktop, 'xdotool', ['windowminimize', '--sync', win]);
  const second = start(desktop, profile, [link]);
  const { code } = await second.exited;
  assert.equal(code, 0);
  // It ended before any window or interface of its own: no boot line of the interface.
  assert.doesNotMatch(second.stdout, /HOOK BOOT|ROOT LAYOUT/);
  const seen = await app.waitFor('return window.__seen.length >= 2 && window.__seen');
  assert.deepEqual(seen, [['deep-link://new-url', [link]], ['spotify-callback', link]]);
  assert.match(await app.output(), new RegExp(`^Forwarding deep link to running instance: ${link.replace(/[?%.]/g, '\\$&')}$`, 'm'));
  assert.deepEqual(await invokeInPage(app, 'plugin:deep-link|get_current'), { ok: [link] });
  let active = '';
  await until(() => {
    try { active = x11(desktop, 'xdotool', ['getactivewindow']).trim(); } catch {}
    return active === win;
  }, 'the first window to come to the front', 15000).catch(() => {});
  assert.equal(active, win);
  assert.doesNotMatch(x11(desktop, 'xprop', ['-id', win, '_NET_WM_STATE']), /HIDDEN/);
  // One program process is left: the first.
  const pids = x11(desktop, 'xdotool', ['search', '--onlyvisible', '--name', '^Velmar$']).trim().split('\n');
  assert.equal(pids.length, 1);
});

test('a web address is not a deep link but still reaches the page as the callback', async () => {
  await app.exec('window.__seen = []; return true;');
  const second = start(desktop, profile, ['https://example.org/callback?code=1']);
  assert.equal((await second.exited).code, 0);
  // A link event would be sent before the callback of the same launch, so none can follow it.
  await app.waitFor('return window.__seen.some(([name]) => name === "spotify-callback")');
  assert.deepEqual(await app.exec('return window.__seen'), [['spotify-callback', 'https://example.org/callback?code=1']]);
});

test('a second launch without arguments changes nothing', async () => {
  await app.exec('window.__seen = []; return true;');
  const lines = (await app.output()).split('\n').length;
  const win = x11(desktop, 'xdotool', ['search', '--onlyvisible', '--name', '^Velmar$']).trim();
  x11(desktop, 'xdotool', ['windowminimize', '--sync', win]);
  const second = start(desktop, profile, []);
  assert.equal((await second.exited).code, 0);
  // The first instance answers the hand-over and then handles it in the same turn of its main
  // loop; a command from the page, served by that loop afterwards, comes back only after it,
  // and after any event it would have sent to the page.
  assert.deepEqual(await invokeInPage(app, 'plugin:app|name'), { ok: 'Velmar' });
  assert.match(x11(desktop, 'xprop', ['-id', win, '_NET_WM_STATE']), /_NET_WM_STATE_HIDDEN/);
  assert.deepEqual(await app.exec('return window.__seen'), []);
  assert.equal((await app.output()).split('\n').filter((l) => l.startsWith('Forwarding')).length, 2);
  assert.ok((await app.output()).split('\n').length >= lines);
});

// A PATH where only the named desktop tools are missing.
function pathWithout(dir, missing) {
  mkdirSync(dir, { recursive: true });
  for (const tool of ['update-desktop-database', 'xdg-mime']) {
    if (missing.includes(tool)) continue;
    const real = execFileSync('sh', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).trim();
    if (!existsSync(join(dir, tool))) symlinkSync(real, join(dir, tool));
  }
  for (const tool of ['sh', 'sed', 'grep', 'cat', 'mkdir', 'which', 'dirname', 'basename', 'env', 'cut', 'tr', 'ls', 'touch', 'mv', 'head', 'tail', 'awk', 'readlink', 'printf']) {
    try {
      const real = execFileSync('sh', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).trim();
      if (real && !existsSync(join(dir, tool))) symlinkSync(real, join(dir, tool));
    } catch {}
  }
  return dir;
}

test('without update-desktop-database start-up fails with the OS-command message', async () => {
  const p2 = freshProfile(desktop, 'nodb');
  const bin = pathWithout(join(p2.HOME, 'bin'), ['update-desktop-database']);
  // Another identity on the bus would be needed to start beside the first instance: use a bus of its own.
  const bus = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { encoding: 'utf8' }).trim().split('\n');
  try {
    const p = start(desktop, p2, [], { PATH: bin, DBUS_SESSION_BUS_ADDRESS: bus[0] });
    const { code } = await p.exited;
    assert.notEqual(code, 0);
    assert.match(p.stderr, /Failed to setup app: error encountered during setup hook: Failed to run OS command `update-desktop-database`: /);
  } finally {
    process.kill(Number(bus[1]), 'SIGTERM');
  }
});

test('with SNAP set nothing is registered and start-up succeeds without xdg-mime', async () => {
  const p3 = freshProfile(desktop, 'snap');
  const bin = pathWithout(join(p3.HOME, 'bin'), ['update-desktop-database', 'xdg-mime']);
  const bus = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { encoding: 'utf8' }).trim().split('\n');
  try {
    const p = start(desktop, p3, [], { PATH: bin, SNAP: '/snap/velmar/1', DBUS_SESSION_BUS_ADDRESS: bus[0] });
    const id = await waitForWindow(desktop, p.child.pid);
    assert.equal(existsSync(join(p3.XDG_DATA_HOME, 'applications')), false);
    x11(desktop, 'wmctrl', ['-i', '-c', id]);
    assert.equal((await p.exited).code, 0);
  } finally {
    process.kill(Number(bus[1]), 'SIGTERM');
  }
});
