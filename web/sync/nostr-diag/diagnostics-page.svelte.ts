// The diagnostics page's state: the page's own key, the run over the configured relays and its
// results. Nothing connects before "Run All Tests".
import { clearSecret } from '$shell/native/secrets';
import { removeKey } from '$shell/storage/local-storage';
import { DEFAULT_DIAGNOSTIC_RELAYS, DIAGNOSTIC_RELAYS_KEY, readRelaySetting } from '../nostr/relay-settings';
import { freshKeyPair, loadOrCreateStoredKey, type NostrKeyPair } from '../nostr/stored-key';
import { emptyRelayResult, runAllRelayDiagnostics, type RelayDiagnosticResult } from './diagnostics';
import { buildDiagnosticReport } from './report';

export const DIAGNOSTIC_KEY_NAME = 'nostr-diag-sk';

export class DiagnosticsPageState {
  identity: NostrKeyPair | null = $state(null);
  results: Record<string, RelayDiagnosticResult> = $state({});
  relays: string[] = $state([]);
  running = $state(false);
  error = $state('');
  #controller: AbortController | null = null;
  #run = 0;

  async loadKey(): Promise<void> {
    try {
      this.identity = await loadOrCreateStoredKey(DIAGNOSTIC_KEY_NAME);
    } catch (error) {
      this.error = error instanceof Error ? error.message : String(error);
    }
  }

  /** Forgets the stored key; a fresh one serves until the page is left, and is stored next time. */
  async clearKeys(): Promise<void> {
    this.stop();
    this.results = {};
    this.relays = [];
    this.identity = freshKeyPair();
    removeKey(DIAGNOSTIC_KEY_NAME);
    try {
      await clearSecret(DIAGNOSTIC_KEY_NAME);
    } catch (error) {
      this.error = error instanceof Error ? error.message : String(error);
    }
  }

  get finished(): RelayDiagnosticResult[] {
    return this.relays.map((url) => this.results[url]).filter((r) => r && (r.status === 'pass' || r.status === 'fail'));
  }

  get hasRun(): boolean {
    return !this.running && this.relays.length > 0 && this.finished.length === this.relays.length;
  }

  async runAll(): Promise<void> {
    const identity = this.identity;
    if (!identity || this.running) return;
    let relays: string[];
    try {
      relays = readRelaySetting(DIAGNOSTIC_RELAYS_KEY, DEFAULT_DIAGNOSTIC_RELAYS);
    } catch (error) {
      this.error = error instanceof Error ? error.message : String(error);
      return;
    }
    this.error = '';
    const run = ++this.#run;
    this.running = true;
    this.relays = relays;
    this.results = Object.fromEntries(relays.map((url) => [url, emptyRelayResult(url)]));
    const controller = new AbortController();
    this.#controller = controller;
    const current = () => run === this.#run;
    const final = await runAllRelayDiagnostics(relays, identity.secretKey, identity.publicKey, {
      signal: controller.signal,
      onProgress: (url, result) => current() && (this.results[url] = result),
      onMessage: (url, message) => current() && this.results[url]?.messages.push(message)
    });
    if (!current()) return;
    this.results = final;
    this.running = false;
    this.#controller = null;
  }

  /** Ends the run at once; each relay stops at its next check and reads "fail". */
  stop(): void {
    this.#controller?.abort();
    this.#controller = null;
    this.running = false;
  }

  report(): unknown {
    return buildDiagnosticReport(this.identity!, $state.snapshot(this.results) as Record<string, RelayDiagnosticResult>);
  }
}
