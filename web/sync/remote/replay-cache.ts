// The receiver's memory of the commands it handled: their ids for five minutes, and the last
// sequence number of each sender device for as long as the receiver runs.
export interface ReplayCache {
  /** Milliseconds. */
  now: () => number;
  ttlMs: number;
  processedCommandIds: Set<string>;
  processedCommandAt: Map<string, number>;
  lastSeqBySenderDeviceId: Map<string, number>;
}

export const REPLAY_TTL_MS = 300000;

export function createReplayCache({ now = () => Date.now(), ttlMs = REPLAY_TTL_MS }: { now?: () => number; ttlMs?: number } = {}): ReplayCache {
  return { now, ttlMs, processedCommandIds: new Set(), processedCommandAt: new Map(), lastSeqBySenderDeviceId: new Map() };
}

export function pruneReplayCache(cache: ReplayCache): void {
  const oldest = cache.now() - cache.ttlMs;
  for (const [id, at] of cache.processedCommandAt) {
    if (at < oldest) {
      cache.processedCommandAt.delete(id);
      cache.processedCommandIds.delete(id);
    }
  }
}

/** Whether the cache has seen this command: its id, or a sequence number not above the sender's last. */
export function isReplayed(cache: ReplayCache, command: { commandId?: unknown; seq?: unknown; senderDeviceId?: unknown }): boolean {
  pruneReplayCache(cache);
  if (cache.processedCommandIds.has(command.commandId as string)) return true;
  const last = cache.lastSeqBySenderDeviceId.get(command.senderDeviceId as string);
  return last !== undefined && !(typeof command.seq === 'number' && command.seq > last);
}

/**
 * Records the command. The sender's last sequence number only ever grows: a late copy of an older
 * command must not reopen the numbers between it and the newest one.
 */
export function markCommandProcessed(cache: ReplayCache, command: { commandId?: unknown; seq?: unknown; senderDeviceId?: unknown }): void {
  pruneReplayCache(cache);
  const id = command.commandId as string;
  cache.processedCommandIds.add(id);
  cache.processedCommandAt.set(id, cache.now());
  const seq = command.seq;
  if (typeof seq !== 'number' || !Number.isFinite(seq)) return;
  const sender = command.senderDeviceId as string;
  const last = cache.lastSeqBySenderDeviceId.get(sender);
  if (last === undefined || seq > last) cache.lastSeqBySenderDeviceId.set(sender, seq);
}
