// The interface's HttpClient over the native HTTP facility, against loopback servers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createServer as createTcpServer } from 'node:net';
import { spawn } from 'node:child_process';
import { startDesktop, freshProfile, until } from './lib/desktop.mjs';
import { launch } from './lib/webdriver.mjs';
import { pageBundle } from './lib/page-bundle.mjs';

let desktop;
let app;
let server;
let base;
let stalled;
const seen = [];
const sockets = new Set();
let endless = { written: 0, closed: false };

function listen(s) {
  return new Promise((r) => s.listen(0, '127.0.0.1', () => r(s.address().port)));
}

// A listener whose accept queue is full and never drained: new connections are never established.
function neverAccepting() {
  const py = `
import socket, sys, time
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(0)
fill = []
for _ in range(4):
    c = socket.socket(); c.setblocking(False)
    try: c.connect(s.getsockname())
    except BlockingIOError: pass
    fill.append(c)
print(s.getsockname()[1], flush=True)
time.sleep(600)
`;
  const child = spawn('python3', ['-c', py], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((r) => child.stdout.once('data', (d) => r({ port: Number(String(d).trim()), child })));
}

before(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.url === '/json') return res.writeHead(200, { 'content-type': 'application/json; charset=utf-8' }).end('{"a":[1,2]}');
      if (req.url === '/text') return res.writeHead(200, { 'content-type': 'text/plain' }).end('plain é');
      if (req.url === '/bytes') return res.writeHead(200, { 'content-type': 'image/png' }).end(Buffer.from([137, 80, 78, 71, 0, 255]));
      if (req.url === '/echo') return res.writeHead(201, { 'content-type': 'application/json', 'x-one': 'a' }).end(JSON.stringify({ body, method: req.method }));
      if (req.url === '/slow') return setTimeout(() => res.writeHead(200).end('late'), 3000);
      if (req.url === '/large') {
        // 4 MiB whose bytes tell their own position, written in 64 KiB pieces.
        const body = Buffer.alloc(4 * 1024 * 1024);
        for (let i = 0; i < body.length; i += 4) body.writeUInt32BE(i, i);
        return res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length }).end(body);
      }
      if (req.url === '/endless') {
        endless = { written: 0, closed: false };
        res.writeHead(200, { 'content-type': 'audio/mpeg' });
        const piece = Buffer.alloc(64 * 1024, 7);
        const pump = () => {
          while (!endless.closed && endless.written < 256 * 1024 * 1024) {
            endless.written += piece.length;
            if (!res.write(piece)) return res.once('drain', pump);
          }
          res.end();
        };
        res.on('close', () => (endless.closed = true));
        return pump();
      }
      if (req.url === '/trickle') return res.writeHead(200, { 'content-length': '100' }).write('abcde');
      res.writeHead(404, { 'content-type': 'application/json' }).end('{"error":"not here"}');
    });
  });
  server.on('connection', (socket) => sockets.add(socket));
  base = `http://127.0.0.1:${await listen(server)}`;
  stalled = await neverAccepting();
  desktop = await startDesktop();
  app = await launch(desktop, freshProfile(desktop));
  await app.waitForLanding('/app/welcome/desktop');
  await app.exec(await pageBundle('web/shell/http/index.ts', 'VelmarHttp'));
  await app.exec(await pageBundle('web/shell/native/http.ts', 'VelmarHostHttp'));
});

after(async () => {
  await app?.close();
  await desktop?.stop();
  stalled?.child.kill('SIGTERM');
  for (const socket of sockets) socket.destroy();
  server?.close();
});

// Runs body in the page with `http` = the client; failures come back as plain fields.
const inPage = (body, ...a) =>
  app.evaluate(`const http = window.VelmarHttp.httpClient;
    try { return { value: await (async () => { ${body} })() }; }
    catch (e) { return { failure: { name: e.name, message: e.message, code: e.code, status: e.status ?? e.response?.status, data: e.response?.data } }; }`, ...a);

test('answers are read by content type: JSON, text and bytes', async () => {
  const { ok } = await inPage(`
    const j = await http.get(args[0] + '/json');
    const t = await http.get(args[0] + '/text');
    const b = await http.get(args[0] + '/bytes');
    return [j.data, j.status, j.headers['content-type'], t.data, Array.from(b.data), b.data instanceof Uint8Array];`, base);
  assert.deepEqual(ok.value, [{ a: [1, 2] }, 200, 'application/json; charset=utf-8', 'plain é', [137, 80, 78, 71, 0, 255], true]);
});

test('a record body goes out as JSON with the JSON headers and the caller header', async () => {
  const { ok } = await inPage(`const r = await http.post(args[0] + '/echo', { n: 1 }, { headers: { Authorization: 'Bearer x' } });
    return [r.status, r.data, r.headers['x-one']];`, base);
  assert.deepEqual(ok.value, [201, { body: '{"n":1}', method: 'POST' }, 'a']);
  const last = seen.at(-1);
  assert.equal(last.headers['content-type'], 'application/json');
  assert.equal(last.headers.accept, 'application/json');
  assert.equal(last.headers.authorization, 'Bearer x');
});

test('404 becomes HttpError with the parsed body', async () => {
  const { ok } = await inPage(`return await http.get(args[0] + '/missing');`, base);
  assert.deepEqual(ok.failure, { name: 'HttpError', message: 'HTTP 404', code: null, status: 404, data: { error: 'not here' } });
});

test('a closed port gives ECONNREFUSED', async () => {
  const closed = createTcpServer();
  const port = await listen(closed);
  await new Promise((r) => closed.close(r));
  const { ok } = await inPage(`return await http.get('http://127.0.0.1:' + args[0] + '/');`, port);
  assert.equal(ok.failure.code, 'ECONNREFUSED');
  assert.match(ok.failure.message, /connection refused/);
});

test('a listener that never accepts hits the connection timeout', async () => {
  const t0 = Date.now();
  const { ok } = await inPage(`return await http.get('http://127.0.0.1:' + args[0] + '/', { timeout: 700 });`, stalled.port);
  const took = Date.now() - t0;
  assert.equal(ok.failure.code, 'ETIMEDOUT');
  // Not before its bound, and long before the library's own connect timeout (minutes).
  assert.ok(took >= 600 && took < 30000, `took ${took} ms`);
  const clarified = await inPage(`return await http.get('http://127.0.0.1:' + args[0] + '/', { timeout: 300, clarifyTimeoutError: true });`, stalled.port);
  assert.deepEqual([clarified.ok.failure.name, clarified.ok.failure.code, clarified.ok.failure.status], ['TimeoutError', 'TIMEOUT', 499]);
});

test('cancellation through the signal gives AbortError', async () => {
  // The answer would come after 3 s, the cancel after 200 ms: a request that was not stopped
  // would end with that answer instead of the failure.
  const { ok } = await inPage(`const ctrl = new AbortController();
    setTimeout(() => ctrl.abort(), 200);
    return await http.get(args[0] + '/slow', { signal: ctrl.signal });`, base);
  assert.equal(ok.failure.code, 'AbortError');
  assert.equal(ok.failure.message, 'Request cancelled');
});

test('ping: true for an answer, false for 404 and for a closed port', async () => {
  const { ok } = await inPage(`return [await http.ping(args[0] + '/text'), await http.ping(args[0] + '/missing'), await http.ping('http://127.0.0.1:9/')];`, base);
  assert.deepEqual(ok.value, [true, false, false]);
  assert.equal(seen.filter((s) => s.method === 'HEAD').length, 2);
});

test('an address on the deny list is refused before any request', async () => {
  const { ok } = await inPage(`return await http.get('https://blocked.velmar.invalid/');`);
  assert.match(ok.failure.message, /not allowed on the configured scope/);
});

// Runs body in the page with `hostFetch` = the facility's own fetch.
const inPageHost = (body, ...a) =>
  app.evaluate(`const hostFetch = window.VelmarHostHttp.hostFetch;
    try { return { value: await (async () => { ${body} })() }; }
    catch (e) { return { failure: typeof e === 'string' ? e : e.message }; }`, ...a);

test('requests to one server reuse one connection', async () => {
  const before = sockets.size;
  const { ok } = await inPageHost(`const texts = [];
    for (let i = 0; i < 10; i++) texts.push(await (await hostFetch(args[0] + '/text')).text());
    return texts;`, base);
  assert.deepEqual(ok.value, Array(10).fill('plain é'));
  assert.ok(sockets.size - before <= 1, `${sockets.size - before} new connections`);
});

test('a streamed body arrives piece by piece, whole and in order', async () => {
  const { ok } = await inPageHost(`const r = await hostFetch(args[0] + '/large', { stream: true });
    const reader = r.body.getReader();
    let pieces = 0, length = 0, inOrder = true;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      const view = new DataView(value.buffer, value.byteOffset, value.byteLength);
      for (let i = (4 - (length % 4)) % 4; i + 4 <= value.length; i += 4) if (view.getUint32(i) !== length + i) inOrder = false;
      pieces++;
      length += value.length;
    }
    return { status: r.status, pieces, length, inOrder, size: r.headers.get('content-length') };`, base);
  assert.deepEqual({ ...ok.value, pieces: ok.value.pieces > 1 }, { status: 200, pieces: true, length: 4194304, inOrder: true, size: '4194304' });
});

test('cancelling a streamed body stops the transfer', async () => {
  const { ok } = await inPageHost(`const r = await hostFetch(args[0] + '/endless', { stream: true });
    const reader = r.body.getReader();
    const { value } = await reader.read();
    await reader.cancel();
    return value.length;`, base);
  assert.ok(ok.value > 0);
  await until(() => endless.closed, 'the server to see the connection closed', 15000).catch(() => {});
  assert.equal(endless.closed, true, 'the server saw the connection closed');
  assert.ok(endless.written < 32 * 1024 * 1024, `${endless.written} bytes written of 256 MiB`);
});

test('a server that stops sending fails the request once the stall bound passes', async () => {
  // The body never completes: only the stall bound can end this request, and its text says so.
  const { ok } = await inPageHost(`const r = await hostFetch(args[0] + '/trickle', { stallTimeout: 500 });
    return await r.text();`, base);
  assert.match(ok.failure, /failed: timed out: no data for 500 ms/);
});

test('a bounded body ends at its bound and counts as whole', async () => {
  const { ok } = await inPageHost(`const whole = await hostFetch(args[0] + '/large', { maxBodyBytes: 1000 });
    const piece = new Uint8Array(await whole.arrayBuffer());
    const streamed = await hostFetch(args[0] + '/endless', { stream: true, maxBodyBytes: 200000 });
    const length = (await new Response(streamed.body).arrayBuffer()).byteLength;
    const exact = await hostFetch(args[0] + '/text', { maxBodyBytes: 8 });
    return { status: whole.status, bytes: piece.length, last: new DataView(piece.buffer).getUint32(996), length, exact: await exact.text() };`, base);
  assert.deepEqual(ok.value, { status: 200, bytes: 1000, last: 996, length: 200000, exact: 'plain é' });
});
