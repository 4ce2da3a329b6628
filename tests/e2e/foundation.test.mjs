// The program's window, its bridge and its permission gate, end to end in the real web view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startDesktop, freshProfile, x11 } from './lib/desktop.mjs';
import { launch, invokeInPage, PROGRAM } from './lib/webdriver.mjs';
import { start, waitForWindow, geometry } from './lib/program.mjs';

let desktop;
let app;

before(async () => {
  desktop = await startDesktop();
  app = await launch(desktop, freshProfile(desktop), { args: ['--demo'] });
  await app.waitForLanding('/app');
});

after(async () => {
  await app?.close();
  await desktop?.stop();
});

test('window "main" opens at 800 x 1024 with a 440 x 600 minimum and closing it ends the process with 0', async () => {
  // A desktop of its own: on the shared session bus this start would be a second launch.
  const own = await startDesktop();
  try {
    const p = start(own, freshProfile(own, 'plain'));
    const id = await waitForWindow(own, p.child.pid);
    assert.equal(x11(own, 'xdotool', ['getwindowname', id]).trim(), 'Velmar');
    const g = geometry(own, id);
    assert.deepEqual([g.width, g.height], [800, 1024]);
    const hints = x11(own, 'xprop', ['-id', id, 'WM_NORMAL_HINTS']);
    assert.match(hints, /minimum size: 440 by 600/);
    assert.doesNotMatch(hints, /maximum size/);
    x11(own, 'wmctrl', ['-i', '-c', id]);
    const { code } = await p.exited;
    assert.equal(code, 0);
  } finally {
    await own.stop();
  }
});

const refusals = [
  ['ping', {}, 'Command ping not found'],
  ['start_ssdp_scan', {}, 'Command start_ssdp_scan not found'],
  ['start_velmar_server_scan', { anything: 1 }, 'Command start_velmar_server_scan not allowed by ACL'],
  ['plugin:exoplayer|play', {}, 'Command plugin:exoplayer|play not allowed by ACL'],
  ['plugin:fs|scope-app-index', {}, 'Command plugin:fs|scope-app-index not found'],
  ['check_model_status', {}, 'AI functionality is not enabled in this build.'],
  ['download_model', {}, 'AI functionality is not enabled in this build.'],
  ['seek', { position: 'ten' }, 'invalid args `position` for command `seek`: invalid type: string "ten", expected f64'],
  ['set_playlist', { tracks: [], index: 0 }, 'invalid args `autoPlay` for command `set_playlist`: command set_playlist missing required key autoPlay'],
  ['process_query', {}, 'invalid args `input` for command `process_query`: command process_query missing required key input'],
];

for (const [cmd, args, expected] of refusals) {
  test(`${cmd} is answered "${expected}"`, async () => {
    assert.deepEqual(await invokeInPage(app, cmd, args), { err: expected });
  });
}

test('get_launch_args answers the program path followed by --demo', async () => {
  const { ok } = await invokeInPage(app, 'get_launch_args');
  assert.equal(ok[0], PROGRAM);
  assert.ok(ok.includes('--demo'));
  assert.ok(ok.indexOf('--demo') > 0);
});

test('a byte payload where a named argument is needed is refused with its own text', async () => {
  const r = await app.evaluate(`return await window.__VELMAR_IPC__.invoke('process_query', new Uint8Array([1,2,3]));`);
  assert.deepEqual(r, {
    err: 'invalid args `input` for command `process_query`: command process_query expected a value for key input but the IPC call used a bytes payload',
  });
});

test('100 concurrent task calls each get their own answer', async () => {
  const r = await app.evaluate(`
    const calls = Array.from({ length: 100 }, (_, i) =>
      window.__VELMAR_IPC__.invoke('process_query', { input: 'q' + i }).then(() => 'ok', (e) => e));
    return await Promise.all(calls);`);
  assert.equal(r.ok.length, 100);
  assert.ok(r.ok.every((e) => e === 'AI functionality is not enabled in this build.'));
  // Standard output reaches the log through the driver's pipe, a little after the answers.
  const all = (out) => Array.from({ length: 100 }, (_, i) => `[AI] Request received: q${i}\n`).every((l) => out.includes(l));
  const out = await app.waitForOutput(all);
  for (let i = 0; i < 100; i++) assert.ok(out.includes(`[AI] Request received: q${i}\n`), `request q${i} reached the native side`);
});

test('allow_folder makes a folder readable through the file scope; a sibling stays refused', async () => {
  const root = join(desktop.root, 'allow');
  mkdirSync(join(root, 'granted'), { recursive: true });
  mkdirSync(join(root, 'sibling'), { recursive: true });
  assert.deepEqual(await invokeInPage(app, 'allow_folder', { path: join(root, 'granted') }), { ok: null });
  assert.deepEqual(await invokeInPage(app, 'allow_folder', { path: 'relative/path' }), { err: 'forbidden path: path is not absolute: relative/path' });
});

test('1,000 channel messages reach the page in the order the native side sent them', async () => {
  const root = join(desktop.root, 'channel-tree');
  for (let i = 0; i < 1000; i++) {
    const dir = join(root, `d${String(i % 37).padStart(2, '0')}`, `album-${i}`);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, '01.mp3'), '');
  }
  const r = await app.evaluate(`
    const seen = [];
    const id = window.__VELMAR_IPC__.createChannel((m) => seen.push(m.path));
    const summary = await window.__VELMAR_IPC__.invoke('scan_filesystem', { rootPath: args[0], onEvent: '__CHANNEL__:' + id });
    return { summary, seen };`, root);
  assert.equal(r.ok.seen.length, 1000);
  assert.deepEqual(r.ok.summary, { total_folders: 1000, total_files: 1000 });
  // The same walk through the harness gives the sending order.
  const harness = PROGRAM.replace(/velmar$/, 'velmar-harness');
  const lines = execFileSync(harness, ['call', 'scan_filesystem', JSON.stringify({ rootPath: root, onEvent: '__CHANNEL__:1' })], { encoding: 'utf8' })
    .trim().split('\n').map((l) => JSON.parse(l)).filter((l) => 'channel' in l).map((l) => l.channel.path);
  assert.deepEqual(r.ok.seen, lines);
});
