// A stand-in for the native side in unit tests: the fs, path and secret-store facilities over a
// real temporary folder, and an in-memory secret store. Files are real; nothing is mocked away.
import { mkdtempSync, rmSync } from 'node:fs';
import * as fsp from 'node:fs/promises';
import { tmpdir } from 'node:os';
import * as nodePath from 'node:path';
import type { VelmarIpc } from '$shell/native/ipc';

const APP_LOCAL_DATA = 'AppLocalData';

export interface FakeNativeHost {
  root: string;
  appLocalData: string;
  secrets: Map<string, string>;
  calls: Array<{ cmd: string; args: unknown }>;
  /** Makes the next calls of a command fail with this text. */
  failures: Map<string, string>;
  /** Answers a command (of the program or a facility) with this handler from now on. */
  handle(cmd: string, handler: Handler): void;
  /** The host's own handler of a command, for a test's handler to pass a call on to. */
  builtIn(cmd: string): Handler;
  /** Delivers a native event to the page's listeners, as the program emits one. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  dispose(): void;
}

type Handler = (args: any, headers?: Record<string, string>) => unknown;

const SPECIAL_FILES: Array<[(s: import('node:fs').Stats) => boolean, string]> = [
  [(s) => s.isFIFO(), 'a named pipe'],
  [(s) => s.isSocket(), 'a socket'],
  [(s) => s.isCharacterDevice(), 'a character device'],
  [(s) => s.isBlockDevice(), 'a block device']
];

/** As the native facility: regular files only, the whole file or its first maxBytes. */
async function readRegularFile(file: string, maxBytes?: number): Promise<Uint8Array> {
  // A path that cannot be looked at fails as its read would.
  const stats = await fsp.stat(file).catch(() => undefined);
  if (!stats) return new Uint8Array(await fsp.readFile(file));
  const special = SPECIAL_FILES.find(([is]) => is(stats));
  if (special) throw `failed to read file ${file}: not a regular file (${special[1]})`;
  if (stats.isDirectory()) throw `failed to read file ${file}: not a regular file (a folder)`;
  if (maxBytes === undefined) return new Uint8Array(await fsp.readFile(file));
  const handle = await fsp.open(file);
  try {
    const buffer = new Uint8Array(Math.min(maxBytes, stats.size));
    const { bytesRead } = await handle.read(buffer, 0, buffer.length, 0);
    return buffer.subarray(0, bytesRead);
  } finally {
    await handle.close();
  }
}

/** `extra` adds commands of other facilities (the HTTP facility of tests/fakes, for one). */
export function installNativeHost({ extra = {} }: { extra?: Record<string, Handler> } = {}): FakeNativeHost {
  const root = mkdtempSync(nodePath.join(tmpdir(), 'velmar-db-'));
  const appLocalData = nodePath.join(root, 'app-local-data');
  const secrets = new Map<string, string>();
  const calls: FakeNativeHost['calls'] = [];
  const failures = new Map<string, string>();
  const handled = new Map<string, Handler>();
  const listeners = new Map<string, Map<number, (event: { event: string; id: number; payload: unknown }) => void>>();
  let nextListener = 1;
  const resolve = (path: string, options?: { baseDir?: string }) =>
    options?.baseDir === APP_LOCAL_DATA ? nodePath.join(appLocalData, path) : path;

  const handlers: Record<string, (args: any, headers?: Record<string, string>) => Promise<unknown>> = {
    'plugin:path|resolve_directory': async ({ directory, path }) => {
      if (directory !== APP_LOCAL_DATA) throw `unsupported directory ${directory}`;
      return path ? nodePath.join(appLocalData, path) : appLocalData;
    },
    'plugin:path|join': async ({ paths }) => nodePath.join(...paths),
    'plugin:fs|mkdir': async ({ path, options }) => { await fsp.mkdir(resolve(path, options), { recursive: !!options?.recursive }); return null; },
    'plugin:fs|exists': async ({ path, options }) => fsp.access(resolve(path, options)).then(() => true, () => false),
    'plugin:fs|read_file': async ({ path, options }) => readRegularFile(resolve(path, options), options?.maxBytes),
    'plugin:fs|read_text_file': async ({ path, options }) => fsp.readFile(resolve(path, options), 'utf8'),
    'plugin:fs|remove': async ({ path, options }) => { await fsp.rm(resolve(path, options), { recursive: !!options?.recursive }); return null; },
    'plugin:fs|read_dir': async ({ path, options }) => (await fsp.readdir(resolve(path, options), { withFileTypes: true }))
      .map((d) => ({ name: d.name, isDirectory: d.isDirectory(), isFile: d.isFile(), isSymlink: d.isSymbolicLink() })),
    'plugin:fs|write_file': async (bytes: Uint8Array, headers) => {
      const { path, options } = headers as unknown as { path: string; options?: { baseDir?: string; append?: boolean; position?: number } };
      if (options?.position !== undefined) {
        const file = await fsp.open(resolve(path, options), 'a+').then((f) => f.close()).then(() => fsp.open(resolve(path, options), 'r+'));
        try { await file.write(bytes, 0, bytes.length, options.position); } finally { await file.close(); }
        return null;
      }
      await fsp.writeFile(resolve(path, options), bytes, { flag: options?.append ? 'a' : 'w' });
      return null;
    },
    'plugin:fs|write_text_file': async ({ path, data, options }) => {
      if (typeof data !== 'string') throw 'missing text data';
      await fsp.writeFile(resolve(path, options), data, { encoding: 'utf8', flag: options?.append ? 'a' : 'w' });
      return null;
    },
    'plugin:fs|rename': async ({ oldPath, newPath }) => { await fsp.rename(oldPath, newPath); return null; },
    'plugin:secret-store|store': async ({ account, secret }) => { secrets.set(account, secret); return null; },
    'plugin:secret-store|lookup': async ({ account }) => secrets.get(account) ?? null,
    'plugin:secret-store|clear': async ({ account }) => { secrets.delete(account); return null; },
    'plugin:opener|open_path': async () => null,
    // As the native facility: http(s) only, written under a temporary name renamed on success,
    // and a status of 400 or more fails without leaving a file.
    'plugin:upload|download': async ({ url, filePath }) => {
      if (!/^https?:\/\//.test(url)) throw `failed to download ${url}: unsupported protocol`;
      const answer = await fetch(url);
      if (answer.status >= 400) throw `failed to download ${url}: HTTP ${answer.status}`;
      const temporary = `${filePath}.part`;
      await fsp.writeFile(temporary, new Uint8Array(await answer.arrayBuffer()));
      await fsp.rename(temporary, filePath);
      return null;
    }
  };
  const ipc: VelmarIpc = {
    async invoke(cmd, args, options) {
      calls.push({ cmd, args });
      const failure = failures.get(cmd);
      if (failure !== undefined) throw failure;
      const handler = handled.get(cmd) ?? extra[cmd] ?? handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      try {
        return await handler(args, options?.headers);
      } catch (error) {
        throw typeof error === 'string' ? error : (error as Error).message;
      }
    },
    listen(event, callback) {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, callback);
      return id;
    },
    unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
    createChannel: () => 0,
    setChannelHandler: () => {},
    closeChannel: () => {}
  };
  const g = globalThis as unknown as { window?: { __VELMAR_IPC__?: VelmarIpc } };
  if (!g.window) g.window = globalThis as never;
  g.window.__VELMAR_IPC__ = ipc;
  return {
    root, appLocalData, secrets, calls, failures,
    handle: (cmd, handler) => void handled.set(cmd, handler),
    builtIn: (cmd) => handlers[cmd],
    emit(event, payload) {
      for (const [id, callback] of [...(listeners.get(event) ?? [])]) callback({ event, id, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    dispose() {
      delete g.window!.__VELMAR_IPC__;
      rmSync(root, { recursive: true, force: true });
    }
  };
}
