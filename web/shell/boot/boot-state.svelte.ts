// A boot that failed (a corrupt stored value, a database that will not open) is kept here so the
// root layout can show its text and a retry instead of an empty window.
export const bootState = $state<{ failure: string | undefined }>({ failure: undefined });

export function bootFailureText(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
