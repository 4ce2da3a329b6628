// The file facility: scoped reads and writes below the granted folders.
import { facilityCommand, invoke } from './ipc';
import { BaseDirectory } from './path';

export interface FsOptions {
  baseDir?: BaseDirectory;
}

export interface MkdirOptions extends FsOptions {
  recursive?: boolean;
}

export interface WriteOptions extends FsOptions {
  /** Adds to the end of the file (made when missing) instead of replacing it. */
  append?: boolean;
  /** Writes at this byte offset of the file (made when missing), leaving the rest of it as it is. */
  position?: number;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

const fs = (command: string) => facilityCommand('fs', command);

/** Answers may come back as raw bytes or as a JSON list of byte values. */
function toBytes(reply: unknown): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (Array.isArray(reply)) return Uint8Array.from(reply as number[]);
  throw new Error('Unexpected answer of the file facility');
}

/** Bytes go as the message body; the path and options travel as its named values. */
function bodyHeaders(path: string, options: FsOptions | undefined) {
  return { headers: { path, options: options ?? {} } as unknown as Record<string, string> };
}

export async function readFile(path: string, options?: FsOptions): Promise<Uint8Array> {
  return toBytes(await invoke(fs('read_file'), { path, options }));
}

/** The first `maxBytes` bytes of a file (all of a shorter one), without reading the rest. */
export async function readFileHead(path: string, maxBytes: number, options?: FsOptions): Promise<Uint8Array> {
  return toBytes(await invoke(fs('read_file'), { path, options: { ...options, maxBytes } }));
}

export async function readTextFile(path: string, options?: FsOptions): Promise<string> {
  const reply = await invoke(fs('read_text_file'), { path, options });
  return typeof reply === 'string' ? reply : new TextDecoder().decode(toBytes(reply));
}

export async function writeFile(path: string, data: Uint8Array, options?: WriteOptions): Promise<void> {
  await invoke(fs('write_file'), data, bodyHeaders(path, options));
}

export async function writeTextFile(path: string, text: string, options?: WriteOptions): Promise<void> {
  await invoke(fs('write_text_file'), { path, data: text, options });
}

export async function mkdir(path: string, options?: MkdirOptions): Promise<void> {
  await invoke(fs('mkdir'), { path, options });
}

export async function exists(path: string, options?: FsOptions): Promise<boolean> {
  return (await invoke<boolean>(fs('exists'), { path, options })) === true;
}

/** Moves a file over another in one step: a reader sees the old file or the new, never part of one. */
export async function rename(oldPath: string, newPath: string): Promise<void> {
  await invoke(fs('rename'), { oldPath, newPath });
}

export async function remove(path: string, options?: FsOptions & { recursive?: boolean }): Promise<void> {
  await invoke(fs('remove'), { path, options });
}

export function readDir(path: string, options?: FsOptions): Promise<DirEntry[]> {
  return invoke<DirEntry[]>(fs('read_dir'), { path, options });
}
