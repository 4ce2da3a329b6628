// The receiving end (mobile builds): checks each command, runs it on the player and answers it.
// Two relays deliver two copies of every command; the in-flight set and the replay cache make
// sure only one of them runs.
import type { Event } from 'nostr-tools/pure';
import type { RemoteControlConfig } from './config';
import { NOT_PAIRED, isUsableConfig } from './config';
import { isIgnored, messageOf, remoteControlError } from './errors';
import { LIFETIME_S, buildRemoteAck, parseRemoteCommand, signAckEvent, type AckStatus, type ReceivedCommand, type RemoteAck, type RemoteAction } from './messages';
import { createReplayCache, markCommandProcessed } from './replay-cache';
import { unixNow, type NostrTransport } from './transport';
import { commandAuthMatches, validateRemoteCommand } from './validation';

export interface PlaybackAdapter {
  play(): Promise<void>;
  pause(): Promise<void>;
  next(): Promise<void>;
}

export type ReceiverStatus = 'idle' | 'connecting' | 'connected' | 'received' | 'executed' | 'ignored' | 'error';

export interface ReceiverState {
  sessionId: string;
  connectedRelays: string[];
  status: ReceiverStatus;
  lastReceivedCommand: ReceivedCommand | null;
  lastExecutedAction: RemoteAction | '';
  lastAck: RemoteAck | null;
  lastError: string;
}

export interface ReceiverOptions {
  config: RemoteControlConfig;
  transport: NostrTransport;
  playbackAdapter: PlaybackAdapter;
  secretKey: Uint8Array;
  now?: () => number;
  onStateChange?: (state: ReceiverState) => void;
}

export interface ReceiverSession {
  connect(): Promise<void>;
  disconnect(): Promise<void>;
  snapshot(): ReceiverState;
}

export const UNPAIRED_SENDER = 'Unpaired sender';
export const IN_FLIGHT = 'Command already in flight';

export function copyReceiverState(state: ReceiverState): ReceiverState {
  return {
    ...state,
    connectedRelays: [...state.connectedRelays],
    lastReceivedCommand: state.lastReceivedCommand ? { ...state.lastReceivedCommand } : null,
    lastAck: state.lastAck ? { ...state.lastAck } : null
  };
}

export function createReceiverSession({ config, transport, playbackAdapter, secretKey, now = unixNow, onStateChange }: ReceiverOptions): ReceiverSession {
  const idle = (): ReceiverState => ({
    sessionId: config.sessionId, connectedRelays: [], status: 'idle', lastReceivedCommand: null, lastExecutedAction: '', lastAck: null, lastError: ''
  });
  let state = idle();
  const cache = createReplayCache();
  const inFlight = new Set<unknown>();
  let unsubscribe: (() => void) | undefined;

  const update = (change: Partial<ReceiverState>) => {
    state = { ...state, ...change };
    onStateChange?.(copyReceiverState(state));
  };

  /** Builds, signs and publishes an answer; a failure to publish becomes the state's error. */
  async function acknowledge(command: ReceivedCommand, status: AckStatus, reason?: string): Promise<RemoteAck | null> {
    try {
      const createdAt = now();
      const ack = await buildRemoteAck({
        sessionId: config.sessionId, commandId: String(command.commandId ?? ''), commandAction: String(command.action ?? ''), status, reason,
        createdAt, expiresAt: createdAt + LIFETIME_S, senderDeviceId: config.mobileDeviceId, targetDeviceId: config.browserDeviceId,
        sessionSecret: config.sessionSecret
      });
      await transport.publishAck(signAckEvent(ack, secretKey));
      return ack;
    } catch (error) {
      update({ lastError: messageOf(error), status: 'error' });
      return null;
    }
  }

  async function refuse(command: ReceivedCommand, error: unknown): Promise<void> {
    const status: AckStatus = isIgnored(error) ? 'ignored' : 'error';
    const message = messageOf(error);
    update({ lastReceivedCommand: command, lastError: message });
    const ack = await acknowledge(command, status, message);
    if (ack) update({ lastAck: ack, status });
  }

  async function onCommand(event: Event): Promise<void> {
    let command: ReceivedCommand;
    try {
      command = parseRemoteCommand(event);
    } catch (error) {
      update({ lastError: messageOf(error), status: 'error' });
      return;
    }
    // Commands of anyone but the paired sender touch neither the in-flight set nor the cache.
    if (event.pubkey !== config.senderPubkey) return refuse(command, remoteControlError('ignored', UNPAIRED_SENDER));
    if (inFlight.has(command.commandId)) {
      const ack = await acknowledge(command, 'ignored', IN_FLIGHT);
      if (ack) update({ lastAck: ack, lastError: IN_FLIGHT, status: 'ignored' });
      return;
    }
    inFlight.add(command.commandId);
    try {
      await validateRemoteCommand(command, event, {
        sessionId: config.sessionId, targetDeviceId: config.mobileDeviceId, sessionSecret: config.sessionSecret, now: now(), cache
      });
      const action = command.action as RemoteAction;
      update({ lastReceivedCommand: command, status: 'received', lastError: '' });
      try {
        await playbackAdapter[action]();
      } catch (error) {
        throw remoteControlError('error', messageOf(error));
      }
      markCommandProcessed(cache, command);
      update({ lastExecutedAction: action });
      const ack = await acknowledge(command, 'executed');
      if (ack) update({ lastAck: ack, status: 'executed' });
    } catch (error) {
      // A genuine command is remembered however it ended, so no copy of it runs later.
      if (await commandAuthMatches(command, config.sessionSecret).catch(() => false)) markCommandProcessed(cache, command);
      await refuse(command, error);
    } finally {
      inFlight.delete(command.commandId);
    }
  }

  return {
    async connect() {
      update({ status: 'connecting' });
      try {
        if (!isUsableConfig(config)) throw new Error(NOT_PAIRED);
        await transport.connect();
        unsubscribe = transport.subscribeCommands((event) => void onCommand(event));
      } catch (error) {
        update({ status: 'error', lastError: messageOf(error) });
        throw error;
      }
      update({ connectedRelays: transport.getConnectedRelays(), status: 'connected' });
    },
    async disconnect() {
      unsubscribe?.();
      unsubscribe = undefined;
      await transport.close();
      state = idle();
      onStateChange?.(copyReceiverState(state));
    },
    snapshot: () => copyReceiverState(state)
  };
}
