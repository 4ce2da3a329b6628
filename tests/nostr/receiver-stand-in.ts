// A receiver on Node for tests and benchmarks of the sender page: the real receiver session over
// the real transport, set up from the page's pairing text. `signWith` signs its answers with
// another key than the one the page paired with, as a stranger would.
import WebSocket from 'ws';
import { npubEncode } from 'nostr-tools/nip19';
import { generateSecretKey, getPublicKey } from 'nostr-tools/pure';
import { useWebSocketImplementation } from 'nostr-tools/relay';
import { parsePairingText } from '../../web/sync/remote/pairing-text';
import { createReceiverSession, type PlaybackAdapter, type ReceiverState } from '../../web/sync/remote/receiver';
import { createNostrTransport } from '../../web/sync/remote/transport';

// Node 20 has no WebSocket of its own.
useWebSocketImplementation(WebSocket);

export interface StandInKeys {
  secretKey: Uint8Array;
  publicKey: string;
  npub: string;
}

export function receiverKeys(): StandInKeys {
  const secretKey = generateSecretKey();
  const publicKey = getPublicKey(secretKey);
  return { secretKey, publicKey, npub: npubEncode(publicKey) };
}

export async function startReceiverStandIn({ pairingText, keys, signWith, adapter }: {
  pairingText: string;
  keys: StandInKeys;
  signWith?: Uint8Array;
  adapter?: PlaybackAdapter;
}) {
  const config = parsePairingText(pairingText, keys.publicKey);
  const calls: string[] = [];
  const states: ReceiverState[] = [];
  const playback: PlaybackAdapter = adapter ?? {
    play: async () => void calls.push('play'),
    pause: async () => void calls.push('pause'),
    next: async () => void calls.push('next')
  };
  const session = createReceiverSession({
    config, transport: createNostrTransport({ relays: config.relays, sessionId: config.sessionId }), playbackAdapter: playback,
    secretKey: signWith ?? keys.secretKey, onStateChange: (state) => void states.push(state)
  });
  await session.connect();
  return { config, calls, states, stop: () => session.disconnect() };
}
