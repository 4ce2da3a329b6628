// Window geometry survives a restart through ".window-state.json" in the configuration folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, freshProfile, x11, until } from './lib/desktop.mjs';
import { start, waitForWindow, geometry } from './lib/program.mjs';

let desktop;

before(async () => {
  desktop = await startDesktop();
});

after(async () => {
  await desktop?.stop();
});

// Waits until the window's geometry satisfies `check`; answers the last geometry read either way,
// so that the assertion that follows shows what the window really had.
async function geometryWhen(id, check) {
  let g = geometry(desktop, id);
  await until(() => check((g = geometry(desktop, id))), 'the window geometry', 15000).catch(() => {});
  return g;
}

const maximised = (id) => /_NET_WM_STATE_MAXIMIZED_VERT.*_NET_WM_STATE_MAXIMIZED_HORZ|_NET_WM_STATE_MAXIMIZED_HORZ.*_NET_WM_STATE_MAXIMIZED_VERT/.test(x11(desktop, 'xprop', ['-id', id, '_NET_WM_STATE']));

test('resize and move, close, start again: the same geometry', async () => {
  const profile = freshProfile(desktop);
  const first = start(desktop, profile);
  const id = await waitForWindow(desktop, first.child.pid);
  const placed = geometry(desktop, id);
  x11(desktop, 'xdotool', ['windowsize', id, '700', '650']);
  x11(desktop, 'xdotool', ['windowmove', id, '123', '77']);
  // Both requests have been carried out once the size is the new one and the window has left
  // the place it was given (the reported position includes the frame, so it is not 123,77).
  const before = await geometryWhen(id, (g) => g.width === 700 && g.height === 650 && (g.x !== placed.x || g.y !== placed.y));
  assert.deepEqual([before.width, before.height], [700, 650]);
  assert.notDeepEqual([before.x, before.y], [placed.x, placed.y]);
  x11(desktop, 'wmctrl', ['-i', '-c', id]);
  assert.equal((await first.exited).code, 0);

  const saved = JSON.parse(readFileSync(join(profile.XDG_CONFIG_HOME, 'org.velmar.app', '.window-state.json'), 'utf8'));
  assert.deepEqual(Object.keys(saved.main).sort(), ['decorated', 'fullscreen', 'height', 'maximized', 'visible', 'width', 'x', 'y']);
  assert.deepEqual([saved.main.width, saved.main.height, saved.main.maximized, saved.main.fullscreen], [700, 650, false, false]);

  const second = start(desktop, profile);
  const id2 = await waitForWindow(desktop, second.child.pid);
  assert.deepEqual(await geometryWhen(id2, (g) => JSON.stringify(g) === JSON.stringify(before)), before);
  x11(desktop, 'wmctrl', ['-i', '-c', id2]);
  assert.equal((await second.exited).code, 0);
});

test('a maximised window comes back maximised', async () => {
  const profile = freshProfile(desktop, 'max');
  const first = start(desktop, profile);
  const id = await waitForWindow(desktop, first.child.pid);
  x11(desktop, 'wmctrl', ['-i', '-r', id, '-b', 'add,maximized_vert,maximized_horz']);
  // The window manager's state change reaches the program before the close that follows it.
  await until(() => maximised(id), 'the window manager to maximise the window', 15000);
  x11(desktop, 'wmctrl', ['-i', '-c', id]);
  await first.exited;
  const saved = JSON.parse(readFileSync(join(profile.XDG_CONFIG_HOME, 'org.velmar.app', '.window-state.json'), 'utf8'));
  assert.equal(saved.main.maximized, true);
  const second = start(desktop, profile);
  const id2 = await waitForWindow(desktop, second.child.pid);
  await until(() => maximised(id2), 'the restored window to be maximised', 15000);
  x11(desktop, 'wmctrl', ['-i', '-c', id2]);
  await second.exited;
});
