// The one module through which the interface reaches the native side.
export * as commands from './commands';
export * as nativeLog from './log';
export * as nativeApp from './app';
export * as nativeWindow from './window';
export * as opener from './opener';
export * as dialog from './dialog';
export * as deepLink from './deep-link';
export { Channel, invoke, listen, hasNativeBridge, NativeBridgeMissing, type NativeEvent, type UnlistenFn } from './ipc';
export { failureMessage, failureText, isNotInThisBuild } from './failure';
export type * from './types';
