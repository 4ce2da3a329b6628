/** The JSON text of a record or list, indented by two spaces. */
export function prettyJson(value: unknown): string {
  if (value === null || value === undefined) throw new Error('stringify: value cannot be null or undefined');
  if (typeof value !== 'object') throw new TypeError(`stringify: value must be an object or array, got ${typeof value}`);
  return JSON.stringify(value, null, 2);
}
