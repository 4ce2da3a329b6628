// The remote-control receiver of mobile builds: the paired session over its relays, driving the
// local queue. The /app layout starts it on mobile builds only.
import { NOT_PAIRED, type RemoteControlConfig } from './remote/config';
import { loadReceiverPairing, receiverIdentity } from './remote/pairing';
import { localPlaybackAdapter } from './remote/playback-adapter';
import { copyReceiverState, createReceiverSession, type ReceiverSession, type ReceiverState } from './remote/receiver';
import { createNostrTransport } from './remote/transport';

export interface RemoteControlReceiver {
  connect(): Promise<void>;
  disconnect(): Promise<void>;
  snapshot(): ReceiverState | null;
}

export function createRemoteControlReceiver({ config, onStateChange }: { config?: RemoteControlConfig; onStateChange?: (state: ReceiverState) => void } = {}): RemoteControlReceiver {
  let session: ReceiverSession | null = null;
  return {
    async connect() {
      const paired = config ?? (await loadReceiverPairing());
      if (!paired) throw new Error(NOT_PAIRED);
      const identity = await receiverIdentity(paired.mobileDeviceId);
      const transport = createNostrTransport({ relays: paired.relays, sessionId: paired.sessionId });
      session = createReceiverSession({
        config: { ...paired, receiverPubkey: identity.publicKey }, transport, playbackAdapter: localPlaybackAdapter(),
        secretKey: identity.secretKey, onStateChange
      });
      await session.connect();
    },
    async disconnect() {
      await session?.disconnect();
      session = null;
    },
    snapshot: () => (session ? copyReceiverState(session.snapshot()) : null)
  };
}
