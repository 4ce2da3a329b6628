// A failure of any shape as an Error, for the job queue: an Error stays as it is; anything else
// becomes an Error with the failure's message (and its name, when it has one).
import { failureText } from '$shell/native/failure';

export function asError(error: unknown): Error {
  if (error instanceof Error) return error;
  const wrapped = new Error(failureText(error));
  const name = (error as { name?: unknown } | null)?.name;
  if (typeof name === 'string') wrapped.name = name;
  return wrapped;
}
