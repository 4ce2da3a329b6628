// Loopback fakes of the MusicBrainz web service and the Cover Art Archive, answering from the
// recorded shapes in tests/fixtures/musicbrainz. Used by Vitest, the page tests, the real-program
// tests and the benchmarks.
//
// One plain HTTP server holds:
//   /ws/2/release-group/<id>, /ws/2/release/<id>   lookups; `inc` decides which parts are answered
//   /ws/2/release-group?query=...&limit&offset      searches, matched by the exact query text
//   /caa/release/<mbid>                              cover listings (404 for an unknown release)
//   /download/<mbid>/<file>                          the archive's own image files
// and one TLS server the image addresses of the listings name: a listing's images are plain
// http:// addresses of it, which the client must ask over https; it answers 307 to /download.
//
// Like the real service, the web service answers 503 with Retry-After to a request arriving less
// than `minGapMs` after the previous one. Every request is logged with its arrival time (ms),
// path, query and headers. Knobs: `stall(fragment)` leaves matching requests unanswered,
// `fail(fragment, status)` answers them with the status, `clear()` removes both.
import http from 'node:http';
import https from 'node:https';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { makeTestCertificates } from './test-ca.mjs';

export const FIXTURES = fileURLToPath(new URL('../fixtures/musicbrainz/', import.meta.url));

const IMAGE_TYPES = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', gif: 'image/gif', html: 'text/html; charset=utf-8' };
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const FILE_NAME = /^[A-Za-z0-9._-]+$/;

function readFixture(...parts) {
  const path = join(FIXTURES, ...parts);
  return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : undefined;
}

function loadSearches() {
  const byQuery = new Map();
  const dir = join(FIXTURES, 'search');
  for (const name of existsSync(dir) ? readdirSync(dir) : []) {
    const { entity, query, answer } = readFixture('search', name);
    byQuery.set(`${entity}\n${query}`, answer);
  }
  return byQuery;
}

const ERRORS = {
  400: { error: 'Invalid request' },
  404: { error: 'Not Found' },
  503: { error: 'Your requests are exceeding the allowable rate limit. Please see https://wiki.musicbrainz.org/XMLWebService for more information.' }
};

/** The lookup answer as the service gives it for these includes. */
function withIncludes(kind, full, inc) {
  const wanted = new Set(inc ? inc.split('+') : []);
  const answer = structuredClone(full);
  if (!wanted.has('artist-credits')) delete answer['artist-credit'];
  if (kind === 'release-group') {
    if (!wanted.has('releases')) delete answer.releases;
    if (!wanted.has('genres')) delete answer.genres;
    if (!wanted.has('tags')) delete answer.tags;
  } else {
    if (!wanted.has('release-groups')) delete answer['release-group'];
    if (!wanted.has('recordings')) for (const medium of answer.media ?? []) delete medium.tracks;
    if (!wanted.has('artist-credits')) delete answer['release-group']?.['artist-credit'];
  }
  return answer;
}

/**
 * Starts both servers on loopback. `minGapMs` 0 gives an instant fake without a rate limit.
 * Answers {webService, coverArchive, endpoints, imageBase, ca, log, stall, fail, clear, close}.
 */
export async function startMetadataServices({ minGapMs = 1000, certificates } = {}) {
  const certs = certificates ?? makeTestCertificates();
  const searches = loadSearches();
  const log = [];
  const knobs = [];
  const open = new Set();
  let lastWebServiceArrival = -Infinity;
  let plainBase = '';
  let imageBase = '';

  const send = (res, status, body, headers = {}) => {
    const isJson = typeof body !== 'string' && !(body instanceof Uint8Array);
    const data = isJson ? JSON.stringify(body) : body;
    res.writeHead(status, { 'content-type': isJson ? 'application/json; charset=utf-8' : 'text/plain; charset=utf-8', ...headers });
    res.end(data);
  };

  const track = (server) => server.on('connection', (socket) => {
    open.add(socket);
    socket.on('close', () => open.delete(socket));
  });

  function knobFor(path) {
    return knobs.find((k) => path.includes(k.fragment));
  }

  function webService(res, url, entry) {
    const arrival = entry.time;
    const tooSoon = arrival - lastWebServiceArrival < minGapMs;
    lastWebServiceArrival = arrival;
    if (tooSoon) return send(res, 503, ERRORS[503], { 'retry-after': '1' });
    if (url.searchParams.get('fmt') !== 'json') return send(res, 400, ERRORS[400]);
    const [, , , kind, id, ...rest] = url.pathname.split('/'); // "", "ws", "2", kind, id
    if (rest.length || (kind !== 'release-group' && kind !== 'release')) return send(res, 400, ERRORS[400]);
    if (id === undefined || id === '') {
      if (kind !== 'release-group' || !url.searchParams.has('query')) return send(res, 400, ERRORS[400]);
      const found = searches.get(`${kind}\n${url.searchParams.get('query')}`);
      const limit = Number(url.searchParams.get('limit') ?? 25);
      const offset = Number(url.searchParams.get('offset') ?? 0);
      const all = found?.['release-groups'] ?? [];
      return send(res, 200, { created: '2024-05-04T10:00:00.000Z', ...found, count: all.length, offset, 'release-groups': all.slice(offset, offset + limit) });
    }
    if (!UUID.test(id)) return send(res, 400, { error: 'Invalid mbid.' });
    const full = readFixture(kind, `${id.toLowerCase()}.json`);
    if (!full) return send(res, 404, ERRORS[404]);
    if (full.$status) return send(res, full.$status, full.$body ?? ERRORS[full.$status] ?? {}, full.$headers);
    return send(res, 200, withIncludes(kind, full, url.searchParams.get('inc')));
  }

  function archive(res, url) {
    const [, , kind, id, ...rest] = url.pathname.split('/'); // "", "caa", "release", id
    if (kind !== 'release' || rest.length || !UUID.test(id ?? '')) return send(res, 400, 'Bad request');
    const listing = readFixture('cover-archive', `${id.toLowerCase()}.json`);
    if (!listing) return send(res, 404, 'No cover art found for release ' + id);
    return send(res, 200, JSON.parse(JSON.stringify(listing).replaceAll('{{images}}', imageBase)));
  }

  function download(res, url) {
    const [, , id, file, ...rest] = url.pathname.split('/'); // "", "download", id, file
    if (rest.length || !UUID.test(id ?? '') || !FILE_NAME.test(file ?? '')) return send(res, 400, 'Bad request');
    const path = join(FIXTURES, 'images', file);
    const type = IMAGE_TYPES[file.slice(file.lastIndexOf('.') + 1)];
    if (!type || !existsSync(path)) return send(res, 404, 'Not found');
    res.writeHead(200, { 'content-type': type });
    res.end(readFileSync(path));
  }

  function handler(service) {
    return (req, res) => {
      const url = new URL(req.url, 'http://fake');
      const entry = { time: Date.now(), service: service(url), method: req.method, path: url.pathname, query: url.search.slice(1), headers: { ...req.headers }, status: null };
      log.push(entry);
      res.on('finish', () => (entry.status = res.statusCode));
      const knob = knobFor(url.pathname + url.search);
      if (entry.service === 'ws' && knob) lastWebServiceArrival = entry.time;
      if (knob?.stall) return; // never answered; the socket is closed at close()
      if (knob?.status) return send(res, knob.status, ERRORS[knob.status] ?? { error: `status ${knob.status}` }, knob.status === 503 ? { 'retry-after': '1' } : {});
      if (req.method !== 'GET') return send(res, 405, 'Method not allowed');
      switch (entry.service) {
        case 'ws': return webService(res, url, entry);
        case 'caa': return archive(res, url);
        case 'download': return download(res, url);
        case 'image': {
          const [, kind, id, file, ...rest] = url.pathname.split('/'); // "", "release", id, file
          if (kind !== 'release' || rest.length || !UUID.test(id ?? '') || !FILE_NAME.test(file ?? '')) return send(res, 404, 'Not found');
          res.writeHead(307, { location: `${plainBase}/download/${id}/${file}`, 'content-type': 'text/plain' });
          return res.end('See the archive');
        }
        default: return send(res, 404, 'Not found');
      }
    };
  }

  const serviceOf = (url) => (url.pathname.startsWith('/ws/2/') ? 'ws' : url.pathname.startsWith('/caa/') ? 'caa' : url.pathname.startsWith('/download/') ? 'download' : 'other');
  const plain = http.createServer(handler(serviceOf));
  const images = https.createServer({ key: certs.key, cert: certs.cert }, handler(() => 'image'));
  track(plain);
  images.on('secureConnection', (socket) => {
    open.add(socket);
    socket.on('close', () => open.delete(socket));
  });
  const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
  plainBase = `http://127.0.0.1:${await listen(plain)}`;
  const imagePort = await listen(images);
  imageBase = `http://127.0.0.1:${imagePort}`;

  return {
    webService: plainBase,
    coverArchive: `${plainBase}/caa`,
    /** The value of the "service-endpoints" setting that points the interface here. */
    endpoints: { musicbrainz: plainBase, coverArchive: `${plainBase}/caa` },
    imageBase,
    ca: certs.ca,
    certificates: certs,
    log,
    /** Sets the rate limit of the web service (0: none); the next request starts a fresh count. */
    setMinGap(ms) {
      minGapMs = ms;
      lastWebServiceArrival = -Infinity;
    },
    /** Web-service requests only, in arrival order. */
    webServiceLog: () => log.filter((e) => e.service === 'ws'),
    stall(fragment) {
      knobs.push({ fragment, stall: true });
    },
    fail(fragment, status) {
      knobs.push({ fragment, status });
    },
    clear() {
      knobs.length = 0;
    },
    async close() {
      for (const socket of open) socket.destroy();
      await Promise.all([plain, images].map((s) => new Promise((resolve) => s.close(resolve))));
      if (!certificates) certs.remove();
    }
  };
}
