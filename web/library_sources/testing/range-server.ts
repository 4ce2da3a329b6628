// A loopback HTTP server that answers files of one folder the way the SMB proxy does: a single
// byte range as 206 with Content-Range, a range on an empty file as 416, a full GET as 200. It
// counts its requests. Tests read tags through it; the real proxy is the real-program tests' part.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import * as nodePath from 'node:path';
import type { AddressInfo } from 'node:net';

export interface RangeServer {
  baseUrl: string;
  requests: Array<{ url: string; range?: string }>;
  /** Answers a path differently: return true when handled. */
  override?: (req: IncomingMessage, res: ServerResponse) => boolean;
  close(): Promise<void>;
}

export async function startRangeServer(root: string): Promise<RangeServer> {
  const server: RangeServer = { baseUrl: '', requests: [], close: async () => {} };
  const http = createServer(async (req, res) => {
    server.requests.push({ url: req.url ?? '', range: req.headers.range });
    if (server.override?.(req, res)) return;
    const path = nodePath.join(root, decodeURIComponent((req.url ?? '').split('?')[0]));
    let size: number;
    try {
      size = (await stat(path)).size;
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' }).end('File not found');
      return;
    }
    const match = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
    if (!match) {
      res.writeHead(200, { 'content-length': size, 'accept-ranges': 'bytes' }).end(await readFile(path));
      return;
    }
    const start = Number(match[1]);
    const end = Math.min(match[2] === '' ? size - 1 : Number(match[2]), size - 1);
    if (start >= size) {
      res.writeHead(416, { 'content-range': `bytes */${size}` }).end();
      return;
    }
    const bytes = (await readFile(path)).subarray(start, end + 1);
    res.writeHead(206, { 'content-range': `bytes ${start}-${end}/${size}`, 'content-length': bytes.length, 'accept-ranges': 'bytes' }).end(bytes);
  });
  await new Promise<void>((resolve) => http.listen(0, '127.0.0.1', resolve));
  server.baseUrl = `http://127.0.0.1:${(http.address() as AddressInfo).port}`;
  server.close = () => new Promise((resolve) => {
    http.closeAllConnections();
    http.close(() => resolve());
  });
  return server;
}
