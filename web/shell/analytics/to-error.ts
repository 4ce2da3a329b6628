/** Any thrown value as an error value: errors unchanged, texts as the message, the rest as their text. */
export function toError(value: unknown): Error {
  if (value instanceof Error) return value;
  if (typeof value === 'string') return new Error(value);
  return new Error(String(value));
}
