// The remote-control receiver runs on mobile builds only; the desktop build has none.
export interface RemoteControlReceiver {
  connect(): Promise<void>;
  disconnect(): Promise<void>;
  snapshot(): unknown;
}

export function createRemoteControlReceiver(): RemoteControlReceiver {
  throw new Error('The remote-control receiver is part of mobile builds only');
}
