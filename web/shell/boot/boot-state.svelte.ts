// A boot that failed (a corrupt stored value, a database that will not open) is kept here so the
// root layout can show its text and a retry instead of an empty window.
import { failureMessage } from '../native/failure';

export const bootState = $state<{ failure: string | undefined }>({ failure: undefined });

export function bootFailureText(error: unknown): string {
  const message = failureMessage(error);
  if (message !== undefined) return message;
  if (error instanceof Error) return error.name;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
