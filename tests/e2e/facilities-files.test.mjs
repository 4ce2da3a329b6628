// File access, paths and the app namespace of the real program, through the page's bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, symlinkSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, freshProfile } from './lib/desktop.mjs';
import { launch, invokeInPage } from './lib/webdriver.mjs';

let desktop;
let app;
let profile;
let outside;

before(async () => {
  desktop = await startDesktop();
  profile = freshProfile(desktop);
  outside = join(profile.HOME, 'outside');
  mkdirSync(join(outside, 'music'), { recursive: true });
  mkdirSync(join(outside, 'sibling'), { recursive: true });
  writeFileSync(join(outside, 'music', 'a.txt'), 'inside the granted folder');
  writeFileSync(join(outside, 'sibling', 'b.txt'), 'secret');
  symlinkSync(join(outside, 'sibling'), join(outside, 'music', 'link'));
  app = await launch(desktop, profile);
  await app.waitForLanding('/app/welcome/desktop');
});

after(async () => {
  await app?.close();
  await desktop?.stop();
});

test('the app namespace answers name, version and identifier', async () => {
  assert.deepEqual(await invokeInPage(app, 'plugin:app|name'), { ok: 'Velmar' });
  assert.deepEqual(await invokeInPage(app, 'plugin:app|version'), { ok: '0.9.2' });
  assert.deepEqual(await invokeInPage(app, 'plugin:app|identifier'), { ok: 'org.velmar.app' });
});

test('paths: the local data folder and join', async () => {
  const local = join(profile.XDG_DATA_HOME, 'org.velmar.app');
  assert.deepEqual(await invokeInPage(app, 'plugin:path|resolve_directory', { directory: 'AppLocalData' }), { ok: local });
  assert.deepEqual(await invokeInPage(app, 'plugin:path|join', { paths: [local, 'covers', 'x.jpg'] }), { ok: join(local, 'covers', 'x.jpg') });
});

test('inside the local data folder: mkdir, write, read, read_dir, exists, remove', async () => {
  const local = join(profile.XDG_DATA_HOME, 'org.velmar.app');
  const covers = join(local, 'covers');
  assert.deepEqual(await invokeInPage(app, 'plugin:fs|mkdir', { path: covers, options: { recursive: true } }), { ok: null });
  assert.deepEqual(await invokeInPage(app, 'plugin:fs|write_text_file', { path: 'covers/note.txt', data: 'héllo', options: { baseDir: 'AppLocalData' } }), { ok: null });
  assert.equal(readFileSync(join(covers, 'note.txt'), 'utf8'), 'héllo');
  assert.deepEqual(await invokeInPage(app, 'plugin:fs|read_text_file', { path: join(covers, 'note.txt') }), { ok: 'héllo' });
  // Bytes both ways: the write carries its path in the call's headers.
  const bytes = await app.evaluate(`
    const data = new Uint8Array([0, 1, 2, 254, 255]);
    await window.__VELMAR_IPC__.invoke('plugin:fs|write_file', data, { headers: { path: args[0] } });
    const back = await window.__VELMAR_IPC__.invoke('plugin:fs|read_file', { path: args[0] });
    return Array.from(back);`, join(covers, 'a-cover.png'));
  assert.deepEqual(bytes, { ok: [0, 1, 2, 254, 255] });
  const listing = await invokeInPage(app, 'plugin:fs|read_dir', { path: covers });
  assert.deepEqual(listing.ok.map((e) => [e.name, e.isFile]).sort(), [['a-cover.png', true], ['note.txt', true]]);
  assert.deepEqual(await invokeInPage(app, 'plugin:fs|exists', { path: join(covers, 'note.txt') }), { ok: true });
  assert.deepEqual(await invokeInPage(app, 'plugin:fs|remove', { path: join(covers, 'note.txt') }), { ok: null });
  assert.deepEqual(await invokeInPage(app, 'plugin:fs|exists', { path: join(covers, 'note.txt') }), { ok: false });
  const missing = await invokeInPage(app, 'plugin:fs|remove', { path: join(covers, 'note.txt') });
  assert.match(missing.err, /No such file or directory/);
});

test('mkdir of the local data folder itself is refused', async () => {
  const local = join(profile.XDG_DATA_HOME, 'org.velmar.app');
  const r = await invokeInPage(app, 'plugin:fs|mkdir', { path: local, options: { recursive: true } });
  assert.equal(r.err, `forbidden path: ${local}`);
});

test('after allow_folder a file in it reads, and every way out of it is refused', async () => {
  const music = join(outside, 'music');
  const before = await invokeInPage(app, 'plugin:fs|read_text_file', { path: join(music, 'a.txt') });
  assert.match(before.err, /^forbidden path: /);
  assert.deepEqual(await invokeInPage(app, 'allow_folder', { path: music }), { ok: null });
  assert.deepEqual(await invokeInPage(app, 'plugin:fs|read_text_file', { path: join(music, 'a.txt') }), { ok: 'inside the granted folder' });
  const escapes = [
    join(outside, 'sibling', 'b.txt'),
    `${music}/../sibling/b.txt`,
    join(music, 'link', 'b.txt'),
    `file://${music}/%2e%2e/sibling/b.txt`,
    `file://${music}/..%2Fsibling%2Fb.txt`,
  ];
  for (const path of escapes) {
    const r = await invokeInPage(app, 'plugin:fs|read_text_file', { path });
    assert.match(String(r.err), /^forbidden path: /, path);
  }
  const write = await invokeInPage(app, 'plugin:fs|write_text_file', { path: `${music}/../sibling/c.txt`, data: 'x' });
  assert.match(String(write.err), /^forbidden path: /);
  assert.equal(existsSync(join(outside, 'sibling', 'c.txt')), false);
});

test('no spelling of the local data folder removes or makes it', async () => {
  const local = join(profile.XDG_DATA_HOME, 'org.velmar.app');
  mkdirSync(join(local, 'covers'), { recursive: true });
  writeFileSync(join(local, 'covers', 'keep.jpg'), 'cover');
  for (const path of [`${local}/x/..`, `${local}/covers/..`, `${local}/x/../covers/..`]) {
    const removed = await invokeInPage(app, 'plugin:fs|remove', { path, options: { recursive: true } });
    assert.match(String(removed.err), /^forbidden path: /, path);
    const made = await invokeInPage(app, 'plugin:fs|mkdir', { path, options: { recursive: true } });
    assert.match(String(made.err), /^forbidden path: /, path);
  }
  assert.equal(readFileSync(join(local, 'covers', 'keep.jpg'), 'utf8'), 'cover');
});

test('a part that does not exist followed by ".." does not lead through a symlink out of a granted folder', async () => {
  const music = join(outside, 'music');
  assert.deepEqual(await invokeInPage(app, 'allow_folder', { path: music }), { ok: null });
  for (const path of [`${music}/nonexistent/../link/c.txt`, join(music, 'link', 'c.txt')]) {
    const write = await invokeInPage(app, 'plugin:fs|write_text_file', { path, data: 'x' });
    assert.match(String(write.err), /^forbidden path: /, path);
    const made = await invokeInPage(app, 'plugin:fs|mkdir', { path });
    assert.match(String(made.err), /^forbidden path: /, path);
  }
  assert.equal(existsSync(join(outside, 'sibling', 'c.txt')), false);
});

test('twenty writes of one file at once each answer success and the file holds one of them whole', async () => {
  const local = join(profile.XDG_DATA_HOME, 'org.velmar.app');
  mkdirSync(join(local, 'exports'), { recursive: true });
  const path = join(local, 'exports', 'same.json');
  const texts = Array.from({ length: 20 }, (_, i) => String.fromCharCode(97 + i).repeat(50000 + i));
  const answers = await app.evaluate(`
    const ipc = window.__VELMAR_IPC__;
    return Promise.all(args[1].map((data) => ipc.invoke('plugin:fs|write_text_file', { path: args[0], data }).then(() => 'ok', (e) => String(e))));`,
  path, texts);
  assert.deepEqual(answers.ok, texts.map(() => 'ok'));
  assert.ok(texts.includes(readFileSync(path, 'utf8')));
});

test('stat is not a granted command', async () => {
  assert.deepEqual(await invokeInPage(app, 'plugin:fs|stat', { path: '/' }), { err: 'Command plugin:fs|stat not allowed by ACL' });
});

test('the opener refuses addresses outside its scope and paths outside the local data folder', async () => {
  const r = await invokeInPage(app, 'plugin:opener|open_url', { url: 'file:///etc/passwd' });
  assert.equal(r.err, 'Not allowed to open url file:///etc/passwd');
  const p = await invokeInPage(app, 'plugin:opener|open_path', { path: '/etc' });
  assert.equal(p.err, 'Not allowed to open path /etc');
});
