// The program's native HTTP facility (fetch, fetch_send, fetch_read_chunk, fetch_read_body,
// fetch_cancel, fetch_cancel_body) done in Node, for tests that run the interface outside the
// program: Vitest and the page tests forward the "plugin:http|..." commands here. It keeps the
// native side's behaviour that callers see: "fetch" starts the request and answers its id (or,
// asked for an answer, what "fetch_send" would);
// "fetch_send" answers the head alone (JSON), or framed with the whole body ("whole") or with the
// body received so far ("chunk"); a frame is a 4-byte big-endian length, that much JSON, then the
// bytes. Only the connection set-up is timed (connectTimeout), and a transfer with no byte for
// stallTimeout fails; a request bounded by maxBodyBytes ends once that much body has arrived and
// counts as whole; up to 10 redirects are followed across http and https; failures are texts
// worded like the native ones ("request to <url> failed: ...").
import http from 'node:http';
import https from 'node:https';

const MAX_REDIRECTS = 10;
const DEFAULT_CONNECT_TIMEOUT_MS = 30000;

function failureText(url, error) {
  const prefix = `request to ${url} failed: `;
  switch (error?.code) {
    case 'ECONNREFUSED': return prefix + 'connection refused (os error 111)';
    case 'ENETUNREACH': return prefix + 'network unreachable (os error 101)';
    case 'EHOSTUNREACH': return prefix + 'host unreachable (os error 113)';
    case 'ENOTFOUND': case 'EAI_AGAIN': return prefix + `dns error: could not resolve host ${new URL(url).hostname}`;
    case 'CONNECT_TIMEOUT': return prefix + 'connection timed out: connection set-up took too long';
    case 'STALLED': return prefix + `timed out: no data for ${error.stallTimeout} ms`;
    case 'CANCELLED': return prefix + 'Operation was aborted by an application callback';
    default: return prefix + (error?.message ?? String(error));
  }
}

function frame(head, bytes = new Uint8Array()) {
  const text = Buffer.from(JSON.stringify(head));
  const out = new Uint8Array(4 + text.length + bytes.length);
  new DataView(out.buffer).setUint32(0, text.length);
  out.set(text, 4);
  out.set(bytes, 4 + text.length);
  return out;
}

/**
 * `socketFor(url)` may name a Unix socket that stands for the address's host and port (a test
 * LAN reached from outside its network namespace); requests to other addresses go as they are.
 */
export function createHttpFacility({ ca, socketFor } = {}) {
  const pending = new Map();
  let nextRid = 1;

  /** One request's state; `changed` wakes whoever waits for news. */
  function newEntry(rid, config) {
    const data = config.data;
    const entry = {
      rid,
      url: config.url,
      method: String(config.method ?? 'GET').toUpperCase(),
      headers: config.headers ?? [],
      body: data === null || data === undefined ? null : typeof data === 'string' ? data : Buffer.from(data),
      connectTimeout: config.connectTimeout ?? DEFAULT_CONNECT_TIMEOUT_MS,
      stallTimeout: config.stallTimeout ?? null,
      maxBodyBytes: config.maxBodyBytes ?? null,
      received: 0,
      head: null,
      chunks: [],
      done: false,
      error: '',
      cancelled: false,
      current: null,
      waiters: [],
      changed() {
        for (const wake of entry.waiters.splice(0)) wake();
      },
      until(ready) {
        return ready() ? Promise.resolve() : new Promise((resolve) => entry.waiters.push(() => (ready() ? resolve() : entry.until(ready).then(resolve))));
      },
      fail(text) {
        if (entry.done) return;
        entry.error = text;
        entry.done = true;
        entry.changed();
      },
      take() {
        const bytes = new Uint8Array(Buffer.concat(entry.chunks));
        entry.chunks = [];
        return bytes;
      }
    };
    return entry;
  }

  function start(entry, url, redirectsLeft) {
    let target;
    try {
      target = new URL(url);
    } catch {
      return entry.fail('invalid args `url`: URL rejected: Malformed input to a URL function');
    }
    if (target.protocol !== 'http:' && target.protocol !== 'https:') return entry.fail(`invalid args \`url\`: Protocol "${target.protocol.slice(0, -1)}" not supported`);
    const lib = target.protocol === 'https:' ? https : http;
    const headers = {};
    for (const [name, value] of entry.headers) headers[name] = value;
    const socketPath = socketFor?.(target);
    const request = socketPath
      ? http.request({ socketPath, path: `${target.pathname}${target.search}`, method: entry.method, headers: { host: target.host, ...headers }, agent: false })
      : lib.request(target, { method: entry.method, headers, agent: false, ...(target.protocol === 'https:' && ca ? { ca } : {}) });
    entry.current = request;
    const failWith = (error) => entry.fail(failureText(entry.url, entry.cancelled ? { code: 'CANCELLED' } : error));
    const connectTimer = setTimeout(() => request.destroy(Object.assign(new Error('connect'), { code: 'CONNECT_TIMEOUT' })), entry.connectTimeout);
    let stallTimer = null;
    const armStall = () => {
      if (!entry.stallTimeout) return;
      clearTimeout(stallTimer);
      stallTimer = setTimeout(() => request.destroy(Object.assign(new Error('stall'), { code: 'STALLED', stallTimeout: entry.stallTimeout })), entry.stallTimeout);
    };
    request.on('socket', (socket) => {
      const connected = () => {
        clearTimeout(connectTimer);
        armStall();
      };
      if (!socket.connecting) connected();
      socket.once(target.protocol === 'https:' ? 'secureConnect' : 'connect', connected);
    });
    request.on('error', (error) => {
      clearTimeout(connectTimer);
      clearTimeout(stallTimer);
      failWith(error);
    });
    request.on('response', (response) => {
      clearTimeout(connectTimer);
      armStall();
      const status = response.statusCode ?? 0;
      const location = response.headers.location;
      if ([301, 302, 303, 307, 308].includes(status) && location) {
        response.resume();
        clearTimeout(stallTimer);
        if (redirectsLeft === 0) return entry.fail(failureText(entry.url, { message: `Maximum (${MAX_REDIRECTS}) redirects followed` }));
        if (status === 303 || ((status === 301 || status === 302) && entry.method === 'POST')) {
          entry.method = 'GET';
          entry.body = null;
        }
        return start(entry, new URL(location, target).href, redirectsLeft - 1);
      }
      const pairs = [];
      for (let i = 0; i < response.rawHeaders.length; i += 2) pairs.push([response.rawHeaders[i], response.rawHeaders[i + 1]]);
      entry.head = { status, statusText: response.statusMessage ?? '', url: target.href, headers: pairs, rid: entry.rid };
      entry.changed();
      response.on('data', (chunk) => {
        armStall();
        if (entry.maxBodyBytes && entry.received + chunk.length > entry.maxBodyBytes) {
          entry.chunks.push(chunk.subarray(0, entry.maxBodyBytes - entry.received));
          entry.received = entry.maxBodyBytes;
          clearTimeout(stallTimer);
          entry.done = true;
          entry.changed();
          response.destroy();
          return;
        }
        entry.received += chunk.length;
        entry.chunks.push(chunk);
        entry.changed();
      });
      response.on('end', () => {
        clearTimeout(stallTimer);
        entry.done = true;
        entry.changed();
      });
      response.on('error', failWith);
      response.on('aborted', () => failWith({ message: 'Connection died' }));
    });
    if (entry.body !== null && entry.body !== undefined) request.end(entry.body);
    else request.end();
  }

  const find = (rid) => {
    const entry = pending.get(rid);
    if (!entry) throw `invalid args \`rid\`: no request with id ${rid}`;
    return entry;
  };
  const stop = (entry) => {
    entry.cancelled = true;
    entry.current?.destroy(Object.assign(new Error('cancelled'), { code: 'CANCELLED' }));
  };

  return {
    /** With `answer` ("whole" or "chunk") it waits and answers as fetch_send does, in one call. */
    fetch({ clientConfig, answer }) {
      const rid = nextRid++;
      const entry = newEntry(rid, clientConfig);
      pending.set(rid, entry);
      start(entry, entry.url, MAX_REDIRECTS);
      return answer ? this.fetch_send({ rid, body: answer }) : rid;
    },
    async fetch_send({ rid, body: mode = '' }) {
      if (mode !== '' && mode !== 'whole' && mode !== 'chunk') throw 'invalid args `body`: expected "whole" or "chunk"';
      const entry = find(rid);
      await entry.until(() => (mode === 'whole' ? entry.done : mode === 'chunk' ? entry.done || (entry.head && entry.chunks.length > 0) : entry.head || entry.done));
      if (!entry.head || (mode === 'whole' && entry.error)) {
        pending.delete(rid);
        throw entry.error;
      }
      if (mode === '') return entry.head;
      if (mode === 'chunk' && entry.done && entry.error && entry.chunks.length === 0) {
        pending.delete(rid);
        throw entry.error;
      }
      const done = entry.done && !entry.error;
      const bytes = entry.take();
      if (done) pending.delete(rid);
      return frame({ ...entry.head, done }, bytes);
    },
    async fetch_read_chunk({ rid }) {
      const entry = find(rid);
      await entry.until(() => entry.done || entry.chunks.length > 0);
      if (entry.chunks.length === 0 && entry.error) {
        pending.delete(rid);
        throw entry.error;
      }
      const done = entry.done && !entry.error;
      const bytes = entry.take();
      if (done) pending.delete(rid);
      return frame({ done }, bytes);
    },
    async fetch_read_body({ rid }) {
      const entry = find(rid);
      await entry.until(() => entry.done);
      pending.delete(rid);
      if (entry.error) throw entry.error;
      return entry.take();
    },
    fetch_cancel({ rid }) {
      const entry = pending.get(rid);
      if (entry) stop(entry);
      return null;
    },
    fetch_cancel_body({ rid }) {
      const entry = pending.get(rid);
      if (entry) {
        stop(entry);
        pending.delete(rid);
      }
      return null;
    },
    /** Every request still open is stopped (a test's end). */
    close() {
      for (const entry of pending.values()) stop(entry);
      pending.clear();
    }
  };
}

/** The facility's commands under the names the interface invokes. */
export function httpFacilityCommands(facility) {
  const names = ['fetch', 'fetch_send', 'fetch_read_chunk', 'fetch_read_body', 'fetch_cancel', 'fetch_cancel_body'];
  return Object.fromEntries(names.map((name) => [`plugin:http|${name}`, (args) => facility[name](args)]));
}
