// Downloads to a file, the companion process and the secret store in the real program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, writeFileSync, readFileSync, readdirSync, existsSync, copyFileSync, chmodSync, symlinkSync, linkSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { startDesktop, freshProfile, sleep, until } from './lib/desktop.mjs';
import { launch, invokeInPage, PROGRAM } from './lib/webdriver.mjs';
import { startKeyring } from './lib/keyring.mjs';

let desktop;
let app;
let profile;
let server;
let base;
let keyring;
// Large enough to cross the download's file buffer and its write-back steps many times over, and
// not one repeated byte, so a piece written twice, dropped or out of order shows.
const payload = Buffer.from(Array.from({ length: 20 * 1024 * 1024 + 12345 }, (_, i) => (i * 7 + (i >> 16)) % 251));

function listen(s) {
  return new Promise((r) => s.listen(0, '127.0.0.1', () => r(s.address().port)));
}

before(async () => {
  server = createServer((req, res) => {
    if (req.url === '/track') return res.writeHead(200, { 'content-type': 'audio/mpeg', 'content-length': payload.length }).end(payload);
    if (req.url === '/broken') {
      res.writeHead(200, { 'content-type': 'audio/mpeg', 'content-length': 100000 });
      res.write(Buffer.alloc(5000, 1));
      return setTimeout(() => res.destroy(), 100);
    }
    // Sends a part, then nothing more while the connection stays open.
    if (req.url === '/halt') {
      res.writeHead(200, { 'content-type': 'audio/mpeg', 'content-length': 100000 });
      return res.write(Buffer.alloc(5000, 1));
    }
    const typed = /^\/typed\?(.*)$/.exec(req.url);
    if (typed) return res.writeHead(200, typed[1] ? { 'content-type': decodeURIComponent(typed[1]) } : {}).end(payload.subarray(0, 1000));
    res.writeHead(404).end('no');
  });
  base = `http://127.0.0.1:${await listen(server)}`;
  desktop = await startDesktop();
  profile = freshProfile(desktop);
  keyring = startKeyring({ ...desktop.env, ...profile });
  await keyring.ready;
  // The program runs from a folder of its own, beside a stand-in companion that prints its
  // arguments and ends, or (for a configuration that says "wait") waits to be stopped: the real
  // server would announce itself on the network.
  const bin = mkdtempSync(join(desktop.root, 'bin-'));
  linkSync(PROGRAM, join(bin, 'velmar'));
  writeFileSync(join(bin, 'minidlnad'), '#!/bin/sh\necho "started $*"\necho "on stderr" >&2\n[ "$(cat "$2")" = wait ] && exec sleep 600\nexit 3\n');
  chmodSync(join(bin, 'minidlnad'), 0o755);
  app = await launch(desktop, profile, { binary: join(bin, 'velmar'), env: { VELMAR_DOWNLOAD_STALL_TIMEOUT_MS: '1000' } });
  await app.waitForLanding('/app/welcome/desktop');
});

after(async () => {
  server?.close();
  await app?.close();
  keyring?.stop();
  await desktop?.stop();
});

const tracks = () => join(profile.XDG_DATA_HOME, 'org.velmar.app', 'tracks');

test('a download lands whole under its name and reports progress on its channel', async () => {
  mkdirSync(tracks(), { recursive: true });
  const target = join(tracks(), 'track-1');
  const { ok } = await app.evaluate(`
    const messages = [];
    const ipc = window.__VELMAR_IPC__;
    const id = ipc.createChannel((m) => messages.push(m));
    await ipc.invoke('plugin:upload|download', { url: args[0], filePath: args[1], headers: {}, onProgress: { __velmarChannelId: id } });
    // Channel messages and the answer travel separately: wait for the one for the last byte.
    for (const end = Date.now() + 15000; !messages.some((m) => m.progressTotal === args[2]) && Date.now() < end; )
      await new Promise((r) => setTimeout(r, 20));
    return messages;`, `${base}/track`, target, payload.length);
  assert.ok(ok.length >= 1);
  assert.equal(ok.at(-1).progressTotal, payload.length);
  assert.equal(ok.at(-1).total, payload.length);
  // Each message carries the bytes since the one before: together, the whole body.
  assert.equal(ok.reduce((sum, m) => sum + m.progress, 0), payload.length);
  assert.ok(readFileSync(target).equals(payload));
  assert.deepEqual(readdirSync(tracks()), ['track-1']);
});

test('a failed download leaves no file, not even a partial one', async () => {
  for (const [path, pattern] of [['/broken', /./], ['/missing', /404 Not Found/], ['/halt', /timed out: no data for 1000 ms/]]) {
    const target = join(tracks(), `failed${path.replace('/', '-')}`);
    const r = await invokeInPage(app, 'plugin:upload|download', { url: base + path, filePath: target, headers: {} });
    assert.match(String(r.err), pattern);
    assert.equal(existsSync(target), false);
  }
  assert.deepEqual(readdirSync(tracks()), ['track-1']);
});

test('an answer of a type the caller refuses fails before anything is written; other types, or none, land', async () => {
  const refuse = ['text/*', 'application/json'];
  const cases = [
    ['text%2Fhtml%3B%20charset%3Dutf-8', false],
    ['TEXT%2FPlain', false],
    ['application%2Fjson', false],
    ['audio%2Fmpeg', true],
    ['application%2Foctet-stream', true],
    ['application%2Fjsonl', true],
    ['', true]
  ];
  for (const [type, lands] of cases) {
    const target = join(tracks(), `typed-${type || 'none'}`);
    const r = await invokeInPage(app, 'plugin:upload|download', { url: `${base}/typed?${type}`, filePath: target, headers: {}, refuseContentTypes: refuse });
    assert.equal(existsSync(target), lands, `${decodeURIComponent(type) || 'no type'}: ${JSON.stringify(r)}`);
    if (lands) assert.ok(readFileSync(target).equals(payload.subarray(0, 1000)));
    else assert.match(String(r.err), new RegExp(`the server answered ${decodeURIComponent(type).split(';')[0].toLowerCase().replace('/', '\\/')}, not the file`));
  }
});

test('a download outside the file scope is refused', async () => {
  const r = await invokeInPage(app, 'plugin:upload|download', { url: `${base}/track`, filePath: '/tmp/velmar-escape', headers: {} });
  assert.match(String(r.err), /^forbidden path: /);
  assert.equal(existsSync('/tmp/velmar-escape'), false);
});

test('a download through a symlink out of the file scope is refused, however it is spelt', async () => {
  const local = join(profile.XDG_DATA_HOME, 'org.velmar.app');
  const away = join(profile.HOME, 'away');
  mkdirSync(away, { recursive: true });
  if (!existsSync(join(local, 'away'))) symlinkSync(away, join(local, 'away'));
  for (const filePath of [`${local}/nonexistent/../away/f`, join(local, 'away', 'f')]) {
    const r = await invokeInPage(app, 'plugin:upload|download', { url: `${base}/track`, filePath, headers: {} });
    assert.match(String(r.err), /^forbidden path: /, filePath);
  }
  assert.deepEqual(readdirSync(away), []);
});

const spawnIn = (program, args, sidecar = true) =>
  app.evaluate(`
    const events = [];
    const ipc = window.__VELMAR_IPC__;
    const id = ipc.createChannel((m) => events.push(m));
    try {
      const pid = await ipc.invoke('plugin:shell|spawn', { program: args[0], args: args[1], options: { sidecar: args[2] }, onEvent: { __velmarChannelId: id } });
      for (const end = Date.now() + 15000; !events.some((e) => e.event === 'Terminated') && Date.now() < end; )
        await new Promise((r) => setTimeout(r, 20));
      return { pid, events };
    } catch (e) { return { refused: String(e) }; }`, program, args, sidecar);

test('spawning anything but the companion program with its arguments is refused with the ACL text', async () => {
  const conf = join(profile.XDG_DATA_HOME, 'org.velmar.app', 'minidlna.conf');
  const cases = [
    ['/bin/sh', ['-c', 'touch /tmp/velmar-pwned']],
    ['binaries/minidlnad', ['-f', conf, '-S', '-R']],
    ['binaries/minidlnad', ['-f', '/etc/passwd', '-S']],
    ['binaries/minidlnad', ['-d']],
    // A configuration reached through a symlink out of the local data folder.
    ['binaries/minidlnad', ['-f', `${join(profile.XDG_DATA_HOME, 'org.velmar.app')}/nonexistent/../away/minidlna.conf`, '-S']],
  ];
  for (const [program, args] of cases) {
    const { ok } = await spawnIn(program, args);
    assert.deepEqual(ok, { refused: 'Command plugin:shell|spawn not allowed by ACL' }, `${program} ${args.join(' ')}`);
  }
  const notSidecar = await spawnIn('binaries/minidlnad', ['-f', conf, '-S'], false);
  assert.deepEqual(notSidecar.ok, { refused: 'Command plugin:shell|spawn not allowed by ACL' });
  assert.equal(existsSync('/tmp/velmar-pwned'), false);
});

test('the companion program beside the executable starts and reports its output and its end', async () => {
  const conf = join(profile.XDG_DATA_HOME, 'org.velmar.app', 'minidlna.conf');
  writeFileSync(conf, 'port=1\n');
  const { ok } = await spawnIn('binaries/minidlnad', ['-f', conf, '-S']);
  assert.equal(typeof ok.pid, 'number');
  assert.ok(ok.pid > 0);
  const kinds = ok.events.map((e) => e.event);
  assert.ok(kinds.includes('Stdout') && kinds.includes('Stderr') && kinds.at(-1) === 'Terminated', JSON.stringify(ok.events));
  assert.deepEqual(ok.events.find((e) => e.event === 'Stdout').payload, `started -f ${conf} -S`);
  assert.deepEqual(ok.events.at(-1).payload, { code: 3, signal: null });
  // One that has ended can no longer be stopped.
  assert.match(String((await invokeInPage(app, 'plugin:shell|kill', { pid: ok.pid })).err), /^no running companion process /);
});

test('the secret store keeps a secret in the keyring, not in localStorage', async () => {
  const secret = 'pa55-wörd';
  assert.deepEqual(await invokeInPage(app, 'plugin:secret-store|store', { account: 'llm-api-key', secret }), { ok: null });
  assert.deepEqual(await invokeInPage(app, 'plugin:secret-store|lookup', { account: 'llm-api-key' }), { ok: secret });
  const seen = execFileSync('secret-tool', ['lookup', 'account', 'llm-api-key'], { env: { ...desktop.env, ...profile }, encoding: 'utf8' });
  assert.equal(seen, secret);
  const storage = await app.exec('return JSON.stringify(Object.entries(localStorage))');
  assert.equal(storage.includes(secret), false);
  assert.equal((await app.output()).includes(secret), false);
  assert.deepEqual(await invokeInPage(app, 'plugin:secret-store|clear', { account: 'llm-api-key' }), { ok: null });
  assert.deepEqual(await invokeInPage(app, 'plugin:secret-store|lookup', { account: 'llm-api-key' }), { ok: null });
  assert.deepEqual(await invokeInPage(app, 'plugin:secret-store|lookup', { account: 'never-stored' }), { ok: null });
});

// Last: it ends the program.
const alive = (pid) => existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');

test('a running companion stops on "kill", only a companion can be stopped, and the program stops its companions when it ends', async () => {
  const conf = join(profile.XDG_DATA_HOME, 'org.velmar.app', 'wait.conf');
  writeFileSync(conf, 'wait');
  const started = await app.evaluate(`
    window.__companion = [];
    const ipc = window.__VELMAR_IPC__;
    const id = ipc.createChannel((m) => window.__companion.push(m));
    return await ipc.invoke('plugin:shell|spawn', { program: 'binaries/minidlnad', args: ['-f', args[0], '-S'], options: { sidecar: true }, onEvent: { __velmarChannelId: id } });`, conf);
  const pid = started.ok;
  await app.waitFor('return window.__companion.some((e) => e.event === "Stderr")');
  assert.equal(alive(pid), true);
  assert.deepEqual(await invokeInPage(app, 'plugin:shell|kill', { pid }), { ok: null });
  assert.deepEqual(await app.waitFor('return window.__companion.find((e) => e.event === "Terminated")?.payload'), { code: null, signal: 15 });
  assert.equal(alive(pid), false);
  assert.match(String((await invokeInPage(app, 'plugin:shell|kill', { pid: process.pid })).err), /^no running companion process /);

  // A second one is left running: ending the program ends it.
  const second = await app.evaluate(`
    const ipc = window.__VELMAR_IPC__;
    return await ipc.invoke('plugin:shell|spawn', { program: 'binaries/minidlnad', args: ['-f', args[0], '-S'], options: { sidecar: true }, onEvent: { __velmarChannelId: ipc.createChannel(() => {}) } });`, conf);
  assert.equal(alive(second.ok), true);
  await app.close();
  app = undefined;
  await until(() => !alive(second.ok), 'the companion to end with the program').catch(() => {});
  assert.equal(alive(second.ok), false, 'the companion outlived the program');
});
