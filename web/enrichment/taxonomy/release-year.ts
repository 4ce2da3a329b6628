// The release year of an album from a track's year tag or its date.
import { isValid, parseISO } from 'date-fns';

/** The device's calendar year, read once when the interface starts. */
export const CURRENT_YEAR = new Date().getFullYear();
export const EARLIEST_YEAR = 600;

const isSet = (value: unknown) => value !== undefined && value !== null && value !== 0 && value !== '';

/**
 * The record's `year`, else its `date`: a whole number from 600 to this year, or an ISO 8601
 * date text (any of its date forms, read in local time) whose year is not in the future.
 * Fails with RangeError or TypeError, whose message says what was wrong.
 */
export function parseReleaseYear(record: { year?: unknown; date?: unknown }): number {
  const value = isSet(record.year) ? record.year : record.date;
  if (Number.isInteger(value)) {
    const year = value as number;
    if (year < EARLIEST_YEAR || year > CURRENT_YEAR) throw new RangeError(`Year out of valid range (${EARLIEST_YEAR}-${CURRENT_YEAR}): ${year}`);
    return year;
  }
  if (typeof value !== 'string') throw new TypeError(`Expected a year or ISO date, received ${typeof value}`);
  const date = parseISO(value);
  if (!isValid(date)) throw new RangeError(`Invalid ISO date: ${value}`);
  const year = date.getFullYear();
  if (year > CURRENT_YEAR) throw new RangeError(`Future year not allowed: ${year}`);
  return year;
}
