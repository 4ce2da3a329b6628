// Whether the computer is online as the web view sees it, and the user's override.

export type ConnectivityOverride = 'online' | 'offline' | undefined;

export class Connectivity {
  override: ConnectivityOverride = $state(undefined);
  isRawOnline: boolean = $state(true);

  constructor(initiallyOnline: boolean) {
    this.isRawOnline = initiallyOnline;
  }

  get isRawOffline(): boolean {
    return !this.isRawOnline;
  }

  get isGlobalOffline(): boolean {
    if (this.override === 'offline') return true;
    if (this.override === 'online') return false;
    return this.isRawOffline;
  }

  /** No override: behave as the opposite of what the web view reports; an override: clear it. */
  cycleOverride(): void {
    if (this.override === undefined) this.override = this.isRawOffline ? 'online' : 'offline';
    else this.override = undefined;
    console.info('CONNECTIVITY OVERRIDE |', this.override);
  }
}

/** A store that follows the online and offline events of the given window. */
export function createConnectivity(target?: Pick<Window, 'addEventListener'> & { navigator?: { onLine?: boolean } }): Connectivity {
  const store = new Connectivity(target?.navigator?.onLine ?? true);
  target?.addEventListener('online', () => (store.isRawOnline = true));
  target?.addEventListener('offline', () => (store.isRawOnline = false));
  return store;
}

export const connectivity = createConnectivity(typeof window === 'undefined' ? undefined : window);
