// Window geometry survives a restart through ".window-state.json" in the configuration folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, freshProfile, x11, sleep } from './lib/desktop.mjs';
import { start, waitForWindow, geometry } from './lib/program.mjs';

let desktop;

before(async () => {
  desktop = await startDesktop();
});

after(async () => {
  await desktop?.stop();
});

async function waitForGeometry(id, want) {
  for (let i = 0; i < 50; i++) {
    const g = geometry(desktop, id);
    if (g.width === want.width && g.height === want.height) return g;
    await sleep(100);
  }
  return geometry(desktop, id);
}

test('resize and move, close, start again: the same geometry', async () => {
  const profile = freshProfile(desktop);
  const first = start(desktop, profile);
  const id = await waitForWindow(desktop, first.child.pid);
  x11(desktop, 'xdotool', ['windowsize', id, '700', '650']);
  x11(desktop, 'xdotool', ['windowmove', id, '123', '77']);
  const moved = await waitForGeometry(id, { width: 700, height: 650 });
  await sleep(300);
  const before = geometry(desktop, id);
  assert.deepEqual([moved.width, moved.height], [700, 650]);
  x11(desktop, 'wmctrl', ['-i', '-c', id]);
  assert.equal((await first.exited).code, 0);

  const saved = JSON.parse(readFileSync(join(profile.XDG_CONFIG_HOME, 'org.velmar.app', '.window-state.json'), 'utf8'));
  assert.deepEqual(Object.keys(saved.main).sort(), ['decorated', 'fullscreen', 'height', 'maximized', 'visible', 'width', 'x', 'y']);
  assert.deepEqual([saved.main.width, saved.main.height, saved.main.maximized, saved.main.fullscreen], [700, 650, false, false]);

  const second = start(desktop, profile);
  const id2 = await waitForWindow(desktop, second.child.pid);
  const after = await waitForGeometry(id2, { width: 700, height: 650 });
  await sleep(300);
  assert.deepEqual(geometry(desktop, id2), before);
  assert.deepEqual([after.width, after.height], [700, 650]);
  x11(desktop, 'wmctrl', ['-i', '-c', id2]);
  assert.equal((await second.exited).code, 0);
});

test('a maximised window comes back maximised', async () => {
  const profile = freshProfile(desktop, 'max');
  const first = start(desktop, profile);
  const id = await waitForWindow(desktop, first.child.pid);
  x11(desktop, 'wmctrl', ['-i', '-r', id, '-b', 'add,maximized_vert,maximized_horz']);
  await sleep(600);
  x11(desktop, 'wmctrl', ['-i', '-c', id]);
  await first.exited;
  const saved = JSON.parse(readFileSync(join(profile.XDG_CONFIG_HOME, 'org.velmar.app', '.window-state.json'), 'utf8'));
  assert.equal(saved.main.maximized, true);
  const second = start(desktop, profile);
  const id2 = await waitForWindow(desktop, second.child.pid);
  await sleep(600);
  assert.match(x11(desktop, 'xprop', ['-id', id2, '_NET_WM_STATE']), /_NET_WM_STATE_MAXIMIZED_VERT/);
  x11(desktop, 'wmctrl', ['-i', '-c', id2]);
  await second.exited;
});
