// A private LAN for tests: a network namespace of its own holding the test's services (a media
// server, a renderer) at a LAN address, reached from the test through Unix sockets. Nothing it
// carries leaves the namespace, and its services end with it.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createHttpClient, mapNativeHttpError, type HttpClient, type Transport } from '$shell/http';

export const LAN_ADDRESS = '10.78.0.1';

export interface LanService {
  name: string;
  command: string;
  args: string[];
}

export interface LanRig {
  address: string;
  folder: string;
  /** Requests into the namespace, answered like the native HTTP facility answers (failures as texts). */
  transport: Transport;
  http: HttpClient;
  /** A service's standard output and error so far. */
  log(name: string): string;
  stop(): Promise<void>;
}

const NULL_BODY = new Set([101, 204, 205, 304]);

/** Only the namespace's own address is reachable; any other request is refused as the facility would. */
function socketTransport(folder: string): Transport {
  return (url, init) =>
    new Promise<Response>((resolve, reject) => {
      const target = new URL(url);
      if (target.hostname !== LAN_ADDRESS) return reject(`request to ${url} failed: Connection refused (outside the test LAN)`);
      const signal = init.signal as AbortSignal | null | undefined;
      if (signal?.aborted) return reject('Request cancelled');
      const request = http.request({
        socketPath: path.join(folder, `${target.port || 80}.sock`),
        agent: false,
        method: init.method,
        path: `${target.pathname}${target.search}`,
        headers: { host: target.host, ...init.headers }
      });
      const connectTimer = setTimeout(() => request.destroy(new Error('connection timed out')), init.connectTimeout);
      request.on('socket', (socket) => socket.once('connect', () => clearTimeout(connectTimer)));
      const cancel = () => request.destroy(new Error('Request cancelled'));
      signal?.addEventListener('abort', cancel, { once: true });
      request.on('error', (e) => {
        clearTimeout(connectTimer);
        signal?.removeEventListener('abort', cancel);
        reject(e.message === 'Request cancelled' ? e.message : `request to ${url} failed: ${e.message}`);
      });
      request.on('response', (response) => {
        const chunks: Buffer[] = [];
        response.on('data', (chunk: Buffer) => chunks.push(chunk));
        response.on('error', (e) => reject(`request to ${url} failed: ${e.message}`));
        response.on('end', () => {
          signal?.removeEventListener('abort', cancel);
          const headers = new Headers();
          for (const [name, value] of Object.entries(response.headers)) {
            if (value !== undefined) headers.append(name, Array.isArray(value) ? value.join(', ') : value);
          }
          const status = response.statusCode ?? 200;
          const body = Buffer.concat(chunks);
          resolve(new Response(NULL_BODY.has(status) || body.length === 0 ? null : body, { status, headers }));
        });
      });
      request.end(init.body ?? undefined);
    });
}

function waitForReady(child: ChildProcess): Promise<void> {
  return new Promise((resolve, reject) => {
    let seen = '';
    const onData = (chunk: Buffer) => {
      seen += chunk.toString();
      if (seen.includes('READY\n')) {
        child.stdout!.off('data', onData);
        resolve();
      }
    };
    child.stdout!.on('data', onData);
    child.once('exit', (code) => reject(new Error(`The test LAN ended before it was ready (${code}): ${seen}`)));
  });
}

/** Starts the namespace with its services; forwards the given TCP ports of the LAN address. */
export async function startLanRig({ ports, services }: { ports: number[]; services: (folder: string) => LanService[] }): Promise<LanRig> {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'velmar-lan-'));
  const config = JSON.stringify({ folder, address: LAN_ADDRESS, ports, services: services(folder) });
  const script = fileURLToPath(new URL('./lan-rig-inside.mjs', import.meta.url));
  const child = spawn('unshare', ['-n', process.execPath, script, config], { stdio: ['pipe', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr!.on('data', (chunk: Buffer) => (errors += chunk.toString()));
  await waitForReady(child).catch((e) => {
    throw new Error(`${(e as Error).message}\n${errors}`);
  });
  const transport = socketTransport(folder);
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  return {
    address: LAN_ADDRESS,
    folder,
    transport,
    http: createHttpClient(transport, mapNativeHttpError),
    log: (name) => {
      try {
        return readFileSync(path.join(folder, `${name}.log`), 'utf8');
      } catch {
        return '';
      }
    },
    async stop() {
      child.stdin!.end();
      await exited;
      rmSync(folder, { recursive: true, force: true });
    }
  };
}

/** Calls `probe` until it answers something other than undefined; each failure or miss is retried. */
export async function until<T>(what: string, probe: () => Promise<T | undefined>, attempts = 400): Promise<T> {
  let last: unknown;
  for (let i = 0; i < attempts; i++) {
    try {
      const answer = await probe();
      if (answer !== undefined) return answer;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`Gave up waiting for ${what}: ${last instanceof Error ? last.message : String(last ?? 'no answer')}`);
}
