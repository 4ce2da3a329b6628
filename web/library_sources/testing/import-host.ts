// The native side as the import sees it, for unit tests: the fake host of the database tests
// (files, secrets) plus the folder scan over a real folder, an SMB share scan over a real folder
// standing in for a share, the SMB credential commands, progress channels, and the HTTP facility.
// Audio files are real; nothing is mocked away but the native process itself.
import { readdirSync } from 'node:fs';
import * as nodePath from 'node:path';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import type { VelmarIpc } from '$shell/native/ipc';
import { createHttpFacility, httpFacilityCommands } from '../../../tests/fakes/http-facility.mjs';

const AUDIO = new Set(['wv', 'mp3', 'ogg', 'wav', 'm4a', 'aac', 'wma', 'ape', 'flac', 'opus']);
const extension = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};

interface WalkedFolder {
  relative: string;
  absolute: string;
  files: string[];
}

/** Folders holding audio files directly, in pre-order, each with its files in listing order. */
function walk(root: string, relative = ''): WalkedFolder[] {
  const absolute = relative ? nodePath.join(root, relative) : root;
  const entries = readdirSync(absolute, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1));
  const files = entries.filter((e) => e.isFile() && AUDIO.has(extension(e.name))).map((e) => e.name);
  const here = files.length ? [{ relative, absolute, files }] : [];
  return [...here, ...entries.filter((e) => e.isDirectory()).flatMap((e) => walk(root, relative ? `${relative}/${e.name}` : e.name))];
}

export interface SmbShareFake {
  host: string;
  share: string;
  root: string;
}

export interface ImportHost extends FakeNativeHost {
  http: ReturnType<typeof createHttpFacility>;
  /** Shares the SMB scan answers, by "<host>/<share>". */
  shares: Map<string, SmbShareFake>;
  /** What the proxy was told, by library id. */
  registered: Map<string, Record<string, unknown>>;
  proxyUrl: string;
  /** Makes the next calls of a command fail with this value (an AppError object, say). */
  rejections: Map<string, unknown>;
  /** Fails an HTTP request of the facility with the text it answers (a server that errs on one request). */
  refuseRequest?: (config: { url: string; method?: string; data?: unknown }) => string | undefined;
}

export interface ImportHostOptions {
  /** A Unix socket standing for an address's host and port (a test LAN); see tests/fakes/http-facility. */
  socketFor?: (url: URL) => string | undefined;
}

export function installImportHost({ socketFor }: ImportHostOptions = {}): ImportHost {
  const base = installNativeHost();
  const baseIpc = (globalThis as unknown as { window: { __VELMAR_IPC__: VelmarIpc } }).window.__VELMAR_IPC__;
  const http = createHttpFacility({ socketFor });
  const channels = new Map<number, (message: unknown) => void>();
  let nextChannel = 1;
  const host: ImportHost = Object.assign(base, {
    http,
    shares: new Map<string, SmbShareFake>(),
    registered: new Map<string, Record<string, unknown>>(),
    proxyUrl: 'http://10.0.0.5:41236',
    rejections: new Map<string, unknown>()
  });

  const channelOf = (value: unknown) => {
    const id = typeof value === 'string' ? Number(value.replace('__CHANNEL__:', '')) : (value as { __velmarChannelId: number }).__velmarChannelId;
    return channels.get(id) ?? (() => {});
  };

  const httpCommands = httpFacilityCommands(http);
  const handlers: Record<string, (args: any) => unknown> = {
    ...httpCommands,
    'plugin:http|fetch': (args) => {
      const refusal = host.refuseRequest?.(args.clientConfig);
      if (refusal !== undefined) throw refusal;
      return httpCommands['plugin:http|fetch'](args);
    },
    scan_filesystem: async ({ rootPath, onEvent }) => {
      const send = channelOf(onEvent);
      const folders = walk(rootPath);
      for (const f of folders) {
        const path = f.absolute;
        send({ id: path, title: nodePath.basename(path), path, items: f.files.map((name) => ({ id: `${path}/${name}`, title: name, path: `${path}/${name}` })) });
      }
      return { total_folders: folders.length, total_files: folders.reduce((n, f) => n + f.files.length, 0) };
    },
    scan_smb_share: async ({ host: server, share }) => {
      const fake = host.shares.get(`${server}/${share}`);
      if (!fake) throw { message: 'Share not found', source: 'native', context: 'smb_scan' };
      const prefix = `smb://${server}/${share}`;
      return {
        folders: walk(fake.root).map((f) => ({
          id: f.relative ? `${prefix}/${f.relative}` : prefix,
          title: f.relative ? f.relative.split('/').pop() : '.',
          path: f.relative || '.',
          items: f.files.map((name) => {
            const path = f.relative ? `${f.relative}/${name}` : name;
            return { id: path, title: name, path };
          })
        }))
      };
    },
    register_smb_credentials: async (args) => {
      if (typeof args.port === 'number' && (!Number.isInteger(args.port) || args.port < 0 || args.port > 65535)) {
        throw `invalid args \`port\` for command \`register_smb_credentials\`: invalid value: integer \`${args.port}\`, expected u16`;
      }
      host.registered.set(args.libraryId, { ...args });
      return null;
    },
    remove_smb_credentials: async ({ libraryId }) => host.registered.delete(libraryId),
    start_smb_proxy: async () => host.proxyUrl,
    stop_smb_proxy: async () => true
  };

  const ipc: VelmarIpc = {
    ...baseIpc,
    async invoke(cmd, args, options) {
      if (host.rejections.has(cmd)) {
        host.calls.push({ cmd, args });
        throw host.rejections.get(cmd);
      }
      const handler = handlers[cmd];
      if (!handler) return baseIpc.invoke(cmd, args, options);
      host.calls.push({ cmd, args });
      return await handler(args);
    },
    createChannel(onmessage) {
      const id = nextChannel++;
      channels.set(id, onmessage ?? (() => {}));
      return id;
    },
    setChannelHandler(id, onmessage) {
      channels.set(id, onmessage);
    },
    closeChannel(id) {
      channels.delete(id);
    }
  };
  (globalThis as unknown as { window: { __VELMAR_IPC__: VelmarIpc } }).window.__VELMAR_IPC__ = ipc;
  const dispose = base.dispose;
  host.dispose = () => {
    http.close();
    dispose();
  };
  return host;
}
