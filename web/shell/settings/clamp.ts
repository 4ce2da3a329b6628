// A number field's entry as stored: a number within the field's bounds (empty gives the lower one).
export function clampEntry(entry: string | number | null | undefined, min: number, max: number): number {
  const value = typeof entry === 'number' ? entry : Number(String(entry ?? '').trim() || NaN);
  if (!Number.isFinite(value)) return min;
  return Math.min(max, Math.max(min, value));
}

export const THRESHOLD_BOUNDS = { min: 1, max: 100 } as const;
export const MAX_ENTRIES_BOUNDS = { min: 100, max: 25000, step: 1000 } as const;
