// The interface's side of the native bridge. Every native call of the interface goes through
// this module (and the typed wrappers beside it); pages never build command names themselves.
//
// In the program, the native side injects `window.__VELMAR_IPC__` before any page script runs.
// Page tests inject a fake with the same shape (tests/pages/fake-native-host).

export interface VelmarIpc {
  invoke(cmd: string, args?: Record<string, unknown> | Uint8Array | ArrayBuffer, options?: { headers?: Record<string, string> }): Promise<unknown>;
  listen(event: string, callback: (event: NativeEvent<unknown>) => void): number;
  unlisten(event: string, id: number): void;
  createChannel(onmessage?: (message: unknown) => void): number;
  setChannelHandler(id: number, onmessage: (message: unknown) => void): void;
  closeChannel(id: number): void;
}

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

declare global {
  interface Window {
    __VELMAR_IPC__?: VelmarIpc;
  }
}

export class NativeBridgeMissing extends Error {
  constructor() {
    super('The native bridge is not available');
    this.name = 'NativeBridgeMissing';
  }
}

export function hasNativeBridge(): boolean {
  return typeof window !== 'undefined' && !!window.__VELMAR_IPC__;
}

function bridge(): VelmarIpc {
  if (!hasNativeBridge()) throw new NativeBridgeMissing();
  return window.__VELMAR_IPC__!;
}

/**
 * Runs a native command. Resolves with its JSON answer (or bytes); rejects with the raw error
 * value the native side answered (a text, or an AppError object), never a wrapped Error.
 */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown> | Uint8Array | ArrayBuffer, options?: { headers?: Record<string, string> }): Promise<T> {
  try {
    return bridge().invoke(cmd, args, options) as Promise<T>;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : e);
  }
}

/** A progress channel passed as a command argument; messages arrive in sending order. */
export class Channel<T = unknown> {
  readonly __velmarChannelId: number;
  #onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.#onmessage = onmessage;
    this.__velmarChannelId = bridge().createChannel((m) => this.#onmessage(m as T));
  }

  set onmessage(handler: (message: T) => void) {
    this.#onmessage = handler;
  }

  get onmessage(): (message: T) => void {
    return this.#onmessage;
  }

  close(): void {
    bridge().closeChannel(this.__velmarChannelId);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.__velmarChannelId}`;
  }
}

export type UnlistenFn = () => void;

/** Subscribes to a native event; answers the function that ends the subscription. */
export async function listen<T>(event: string, handler: (event: NativeEvent<T>) => void): Promise<UnlistenFn> {
  const ipc = bridge();
  const id = ipc.listen(event, handler as (e: NativeEvent<unknown>) => void);
  return () => ipc.unlisten(event, id);
}

/** "plugin:<facility>|<command>", the key of a facility command. */
export function facilityCommand(facility: string, command: string): string {
  return `plugin:${facility}|${command}`;
}
