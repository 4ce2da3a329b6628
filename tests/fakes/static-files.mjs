// A small media server for tests: serves the files of one folder by name over HTTP with single
// byte ranges, and writes one JSON line per request (method, path, range, status) on standard
// output, so a test can see what a renderer really fetched. "?delay=<ms>" holds the answer back
// that long (a slow server); "?stall=<bytes>" sends the head and that many bytes of the file, then
// nothing more while the connection stays open (a server that stops sending); "?login" answers
// 200 with an HTML login page in place of the file. "/" answers a status page, as MiniDLNA's
// does: the program's reachability check of a DLNA server asks for it.
//   node static-files.mjs '{"address": "10.78.0.1", "port": 8200, "root": "/tmp/x"}'
import { createReadStream, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const { address, port, root } = JSON.parse(process.argv[2]);
const TYPES = { '.mp3': 'audio/mpeg', '.flac': 'audio/flac', '.ogg': 'audio/ogg', '.opus': 'audio/ogg', '.m4a': 'audio/mp4', '.wav': 'audio/wav' };
const log = (fields) => process.stdout.write(`${JSON.stringify({ at: Date.now(), ...fields })}\n`);

function serve(request, response) {
    const name = decodeURIComponent(new URL(request.url, 'http://files').pathname).replace(/^\/+/, '');
    if (name === '') {
      log({ method: request.method, path: '/', status: 200 });
      response.writeHead(200, { 'content-type': 'text/html' });
      return response.end(request.method === 'HEAD' ? undefined : '<html><body>media server</body></html>');
    }
    const file = path.join(root, name);
    const range = request.headers.range;
    let size;
    try {
      if (!file.startsWith(root + path.sep) || !statSync(file).isFile()) throw new Error('no file');
      size = statSync(file).size;
    } catch {
      log({ method: request.method, path: `/${name}`, range, status: 404 });
      response.writeHead(404, { 'content-type': 'text/plain' });
      return response.end('not found');
    }
    const type = TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream';
    const match = /^bytes=(\d*)-(\d*)$/.exec(range ?? '');
    if (match && (match[1] || match[2])) {
      const startAt = match[1] ? Number(match[1]) : Math.max(0, size - Number(match[2]));
      const endAt = match[1] && match[2] ? Math.min(size - 1, Number(match[2])) : size - 1;
      log({ method: request.method, path: `/${name}`, range, status: 206 });
      response.writeHead(206, { 'content-type': type, 'content-length': endAt - startAt + 1, 'content-range': `bytes ${startAt}-${endAt}/${size}`, 'accept-ranges': 'bytes' });
      if (request.method === 'HEAD') return response.end();
      return createReadStream(file, { start: startAt, end: endAt }).pipe(response);
    }
    const query = new URL(request.url, 'http://files').searchParams;
    if (query.has('login')) {
      log({ method: request.method, path: `/${name}`, range, status: 200, login: true });
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      return response.end(request.method === 'HEAD' ? undefined : '<html><body><form action="/login"><input name="password" type="password"></form></body></html>');
    }
    log({ method: request.method, path: `/${name}`, range, status: 200 });
    response.writeHead(200, { 'content-type': type, 'content-length': size, 'accept-ranges': 'bytes' });
    if (request.method === 'HEAD') return response.end();
    if (query.has('stall')) {
      // The rest never comes; the socket stays open until the client gives up.
      const bytes = Math.min(size, Number(query.get('stall')) || 0);
      if (bytes > 0) createReadStream(file, { start: 0, end: bytes - 1 }).on('data', (chunk) => response.write(chunk));
      request.socket.on('close', () => log({ method: request.method, path: `/${name}`, event: 'CLIENT GONE' }));
      return;
    }
    createReadStream(file).pipe(response);
}

http
  .createServer((request, response) => {
    const delay = Number(new URL(request.url, 'http://files').searchParams.get('delay') ?? 0);
    if (delay > 0) setTimeout(() => serve(request, response), delay);
    else serve(request, response);
  })
  .listen(port, address, () => log({ event: 'READY', port }));
process.on('SIGTERM', () => process.exit(0));
