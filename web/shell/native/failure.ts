// The message of any failure, whatever shape it reached the interface in: an `Error`, a text
// (most native commands reject with one), or the native `AppError` object {message, source,
// context} of the SMB commands, whose plain text conversion would be "[object Object]".

/** The failure's own message: a text itself, else a non-empty `message` text; nothing when it has none. */
export function failureMessage(failure: unknown): string | undefined {
  if (typeof failure === 'string') return failure;
  const message = (failure as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' && message !== '' ? message : undefined;
}

/** The failure's message, or its plain text conversion when it has none (a number gives its digits). */
export function failureText(failure: unknown): string {
  return failureMessage(failure) ?? String(failure);
}

/** The native answer of a command this build does not have yet: an expected absence, not a fault. */
export function isNotInThisBuild(failure: unknown): boolean {
  return /^Command \S+ is not available in this build yet$/.test(failureMessage(failure) ?? '');
}
