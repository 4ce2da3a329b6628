// What the remote-control benchmarks run on Node, in one module graph so the WebSocket
// implementation set here is the one every relay connection uses.
import WebSocket from 'ws';
import { Relay, useWebSocketImplementation } from 'nostr-tools/relay';

useWebSocketImplementation(WebSocket);

export { Relay };
export { finalizeEvent, generateSecretKey, getPublicKey } from 'nostr-tools/pure';
export { runRelayDiagnostic, PAYLOAD_SIZES } from '../../web/sync/nostr-diag/diagnostics';
export { receiverKeys, startReceiverStandIn } from '../../tests/nostr/receiver-stand-in';
