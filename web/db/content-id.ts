// Ids derived from content: the same music gets the same id on every device, so other devices
// rely on this exact hash and text form. Never change it.

export const EMPTY_SOURCE_MESSAGE = 'Cannot generate an id from an empty source.';

/** Signed 32-bit 31-multiplier hash over the text's code points (not its UTF-16 units). */
export function contentHash(source: string): number {
  let h = 0;
  // for..of walks code points; an unpaired surrogate comes out as one step of its own value.
  for (const ch of source) {
    h = (Math.imul(h, 31) + ch.codePointAt(0)!) | 0;
  }
  return h;
}

export function makeContentId(source: string | undefined | null, prefix = 'item'): string {
  if (source === undefined || source === null || source.length === 0) throw new Error(EMPTY_SOURCE_MESSAGE);
  const digits = Math.abs(contentHash(String(source))).toString(16).padStart(8, '0');
  return `${prefix}-${digits}`;
}

/** Whether `id` is exactly what `makeContentId(source, prefix)` gives. */
export function isContentIdOf(id: string, source: string | undefined, prefix: string): boolean {
  if (!source) return false;
  return makeContentId(source, prefix) === id;
}

/**
 * Ids that cut the ids `makeContentId` makes with `prefix` into `parts` runs of about as many ids
 * each, ascending: the hash's digits are spread evenly, and its eight digits sort as its value.
 * An id of another form falls before the first bound or after the last.
 */
export function contentIdBounds(prefix: string, parts: number): string[] {
  const bounds: string[] = [];
  for (let k = 1; k < parts; k++) bounds.push(`${prefix}-${Math.floor((k * 2 ** 31) / parts).toString(16).padStart(8, '0')}`);
  return bounds;
}
