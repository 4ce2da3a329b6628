// What the remote-control page shows and does: the pairing, the sender session over it, and the
// six rows. Nothing connects before there is a pairing.
import { NOT_PAIRED, type RemoteControlConfig } from './config';
import { messageOf } from './errors';
import { loadOrCreateRemoteIdentity, remoteIdentityStorageKey, type RemoteIdentity } from './identity';
import { hasSenderPairing, loadSenderPairing, pairWithReceiver, pairingText, senderSequence, unpairSender } from './pairing';
import { createSenderSession, type SenderOptions, type SenderSession, type SenderState } from './sender';
import { createNostrTransport, type NostrTransport, type TransportOptions } from './transport';

export interface PanelFactories {
  loadIdentity?: (storageName: string) => Promise<RemoteIdentity>;
  createTransport?: (options: TransportOptions) => NostrTransport;
  createSession?: (options: SenderOptions) => SenderSession;
}

export class RemoteControlPanelState {
  paired = $state(false);
  config: RemoteControlConfig | null = $state(null);
  /** Shown once, right after pairing: it holds the secret. */
  pairingText = $state('');
  session: SenderState | null = $state(null);
  connectedRelays: string[] = $state([]);
  /** A failure outside the session (loading, pairing, connecting). */
  error = $state('');
  busy = $state(false);
  /** A connected session takes the buttons. */
  ready = $state(false);

  /** Asked at each use, so that a component hands in the factories its props hold then. */
  #factories: () => PanelFactories;
  #session: SenderSession | null = null;
  #disposed = false;

  constructor(factories: () => PanelFactories = () => ({})) {
    this.#factories = factories;
  }

  get status(): string {
    if (!this.paired) return 'Not paired';
    if (this.error) return 'error';
    return this.session?.status ?? 'idle';
  }

  get lastError(): string {
    return this.error || this.session?.lastError || '';
  }

  get canSend(): boolean {
    return this.ready && !this.busy;
  }

  async start(): Promise<void> {
    if (!hasSenderPairing()) return;
    this.paired = true;
    await this.#run(async () => {
      const config = await loadSenderPairing();
      if (!config) throw new Error(NOT_PAIRED);
      await this.#connect(config);
    });
  }

  async pair(npub: string): Promise<void> {
    await this.#run(async () => {
      const config = await pairWithReceiver(npub);
      this.paired = true;
      this.pairingText = pairingText(config);
      await this.#connect(config);
    });
  }

  async unpair(): Promise<void> {
    await this.#run(async () => {
      await this.#disconnect();
      await unpairSender();
      this.paired = false;
      this.config = null;
      this.pairingText = '';
      this.session = null;
      this.connectedRelays = [];
    });
  }

  async send(action: string): Promise<void> {
    const session = this.#session;
    if (!session) return;
    try {
      await session.sendAction(action);
    } catch {
      // the session's state already holds the failure
    }
  }

  async stop(): Promise<void> {
    this.#disposed = true;
    await this.#disconnect().catch(() => {});
  }

  async #connect(config: RemoteControlConfig): Promise<void> {
    this.config = config;
    const identity = await (this.#factories().loadIdentity ?? loadOrCreateRemoteIdentity)(remoteIdentityStorageKey(config.browserDeviceId));
    if (identity.publicKey !== config.senderPubkey) throw new Error("This device's key is not the one it was paired with: unpair and pair again.");
    const transport = (this.#factories().createTransport ?? createNostrTransport)({
      relays: config.relays, sessionId: config.sessionId, onRelayStateChange: (relays) => (this.connectedRelays = relays)
    });
    const session = (this.#factories().createSession ?? createSenderSession)({
      config, transport, secretKey: identity.secretKey, onStateChange: (state) => (this.session = state), sequence: senderSequence(config.sessionId)
    });
    await session.connect();
    if (this.#disposed) {
      await session.disconnect();
      return;
    }
    this.#session = session;
    this.ready = true;
  }

  async #disconnect(): Promise<void> {
    const session = this.#session;
    this.#session = null;
    this.ready = false;
    await session?.disconnect();
  }

  async #run(step: () => Promise<void>): Promise<void> {
    this.busy = true;
    this.error = '';
    try {
      await step();
    } catch (error) {
      this.error = messageOf(error);
    } finally {
      this.busy = false;
    }
  }
}
