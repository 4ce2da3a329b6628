// Any thrown value as an error value, for the analytics exception capture.
import { failureText } from '../native/failure';

/**
 * Errors unchanged; a text, or a native `AppError` object, as an error with its message; the
 * rest as an error whose message is their plain text.
 */
export function toError(value: unknown): Error {
  if (value instanceof Error) return value;
  return new Error(failureText(value));
}
