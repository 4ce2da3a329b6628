// The sending end: one pending command at a time, answered by the first valid acknowledgement
// from the paired receiver within the ack timeout.
import type { Event } from 'nostr-tools/pure';
import type { RemoteControlConfig } from './config';
import { NOT_PAIRED, isUsableConfig } from './config';
import { createCommandId as defaultCommandId } from './command-id';
import { isIgnored, messageOf, remoteControlError } from './errors';
import { LIFETIME_S, buildRemoteCommand, parseRemoteAck, signCommandEvent, type ReceivedAck, type RemoteCommand } from './messages';
import { NOT_CONNECTED, unixNow, type NostrTransport } from './transport';
import { validateRemoteAck } from './validation';

export const ACK_TIMEOUT_MS = 5000;

export type SenderStatus = 'idle' | 'connecting' | 'connected' | 'sent' | 'acked' | 'timeout' | 'error';

export interface SenderState {
  sessionId: string;
  connectedRelays: string[];
  status: SenderStatus;
  lastSentCommand: RemoteCommand | null;
  lastAck: ReceivedAck | null;
  lastError: string;
  pendingCommandId: string;
}

/** Where the sender's counter lives; it outlives the page so a re-opened page is not a replay. */
export interface SequenceStore {
  load(): number;
  save(seq: number): void;
}

export const memorySequence = (start = 0): SequenceStore => {
  let seq = start;
  return { load: () => seq, save: (next) => void (seq = next) };
};

export interface SenderOptions {
  config: RemoteControlConfig;
  transport: NostrTransport;
  secretKey: Uint8Array;
  now?: () => number;
  onStateChange?: (state: SenderState) => void;
  ackTimeoutMs?: number;
  createCommandId?: () => string;
  sequence?: SequenceStore;
}

export interface SenderSession {
  connect(): Promise<void>;
  disconnect(): Promise<void>;
  sendAction(action: string): Promise<RemoteCommand>;
  snapshot(): SenderState;
}

export function copySenderState(state: SenderState): SenderState {
  return {
    ...state,
    connectedRelays: [...state.connectedRelays],
    lastSentCommand: state.lastSentCommand ? { ...state.lastSentCommand } : null,
    lastAck: state.lastAck ? { ...state.lastAck } : null
  };
}

export function createSenderSession({
  config, transport, secretKey, now = unixNow, onStateChange, ackTimeoutMs = ACK_TIMEOUT_MS, createCommandId = defaultCommandId,
  sequence = memorySequence()
}: SenderOptions): SenderSession {
  const idle = (): SenderState => ({
    sessionId: config.sessionId, connectedRelays: [], status: 'idle', lastSentCommand: null, lastAck: null, lastError: '', pendingCommandId: ''
  });
  let state = idle();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let unsubscribe: (() => void) | undefined;

  const update = (change: Partial<SenderState>) => {
    state = { ...state, ...change };
    onStateChange?.(copySenderState(state));
  };
  const stopTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  async function onAck(event: Event): Promise<void> {
    const pending = state.pendingCommandId;
    if (!pending) return;
    // Only the paired receiver answers; anyone else's events are not looked at.
    if (event.pubkey !== config.receiverPubkey) return;
    let ack: ReceivedAck;
    try {
      ack = parseRemoteAck(event);
      await validateRemoteAck(ack, event, {
        sessionId: config.sessionId, targetDeviceId: config.browserDeviceId, sessionSecret: config.sessionSecret, now: now(), commandId: pending
      });
    } catch (error) {
      if (isIgnored(error)) return;
      update({ lastError: messageOf(error), status: 'error' });
      return;
    }
    // The check is asynchronous: another copy may have completed the command meanwhile.
    if (state.pendingCommandId !== pending) return;
    stopTimer();
    update({ lastAck: ack, lastError: '', status: 'acked', pendingCommandId: '' });
  }

  return {
    async connect() {
      update({ status: 'connecting' });
      try {
        if (!isUsableConfig(config)) throw new Error(NOT_PAIRED);
        await transport.connect();
        unsubscribe = transport.subscribeAcks((event) => void onAck(event));
      } catch (error) {
        update({ status: 'error', lastError: messageOf(error), connectedRelays: transport.getConnectedRelays() });
        throw error;
      }
      update({ connectedRelays: transport.getConnectedRelays(), status: 'connected' });
    },

    async disconnect() {
      stopTimer();
      unsubscribe?.();
      unsubscribe = undefined;
      await transport.close();
      state = idle();
      onStateChange?.(copySenderState(state));
    },

    async sendAction(action) {
      stopTimer();
      const createdAt = now();
      const seq = sequence.load() + 1;
      const command = await buildRemoteCommand({
        sessionId: config.sessionId, commandId: createCommandId(), seq, action, createdAt, expiresAt: createdAt + LIFETIME_S,
        senderDeviceId: config.browserDeviceId, targetDeviceId: config.mobileDeviceId, sessionSecret: config.sessionSecret
      });
      sequence.save(seq);
      const event = signCommandEvent(command, secretKey);
      // With no relay connected (none ever, or every one dropped since) nothing is sent and no ack is waited for.
      if (transport.getConnectedRelays().length === 0) {
        update({ lastSentCommand: command, lastAck: null, lastError: NOT_CONNECTED, pendingCommandId: '', status: 'error' });
        throw remoteControlError('error', NOT_CONNECTED);
      }
      update({ lastSentCommand: command, lastAck: null, lastError: '', pendingCommandId: command.commandId, status: 'sent' });
      timer = setTimeout(() => {
        timer = undefined;
        if (!state.pendingCommandId) return;
        update({ status: 'timeout', lastError: `Ack timeout after ${ackTimeoutMs}ms`, pendingCommandId: '' });
      }, ackTimeoutMs);
      try {
        await transport.publishCommand(event);
      } catch (error) {
        const message = messageOf(error);
        // A newer command may have replaced this one while it was being published.
        if (state.pendingCommandId === command.commandId) {
          stopTimer();
          update({ lastError: message, status: 'error', pendingCommandId: '' });
        }
        throw remoteControlError('error', message);
      }
      return command;
    },

    snapshot: () => copySenderState(state)
  };
}
