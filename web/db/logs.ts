// The database's own log table: failure rows of writes and timing rows.
import { musicDb } from './db';

/** One failure row when `errors` is not empty. Never fails; runs inside the caller's transaction. */
export async function logOperationErrors(operation: string, errors: unknown[] | undefined | null): Promise<void> {
  if (!errors || errors.length === 0) return;
  try {
    await musicDb.logs.add({ timestamp: Date.now(), operation, params: JSON.stringify(errors), duration: 0 });
  } catch (error) {
    console.error('Failed to write logs to DB', error);
  }
}

export async function logTiming({ operation, params, duration }: { operation: string; params: unknown; duration: number }): Promise<number> {
  return (await musicDb.logs.add({
    timestamp: Date.now(),
    operation,
    params: JSON.stringify(params),
    duration: Math.round(duration * 100) / 100,
    slow: duration > 200
  })) as number;
}
