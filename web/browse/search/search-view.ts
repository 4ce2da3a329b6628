// What the search page shows of the matches: the reachable ones, at most 20, and how many hide.
import type { ConnectivityOverride } from '$shell/storage';
import type { RankedMatches, SearchMatch } from './ranked-matches';

export const SEARCH_ROWS = 20;

export interface SearchView {
  rows: Array<SearchMatch & { index: number }>;
  visibleCount: number;
  hidden: number;
}

export function searchView({ matches, albumLibrary, override, isAvailable }: {
  matches: RankedMatches;
  albumLibrary: Map<string, string | undefined>;
  override: ConnectivityOverride;
  isAvailable: (libraryId: string) => boolean;
}): SearchView {
  const availability = new Map<string, boolean>();
  const available = (libraryId: string | undefined) => {
    if (!libraryId) return false;
    let ok = availability.get(libraryId);
    if (ok === undefined) {
      // A library the registry no longer knows can't be played from: hide its matches.
      try { ok = isAvailable(libraryId); } catch { ok = false; }
      availability.set(libraryId, ok);
    }
    return ok;
  };
  const rows: SearchView['rows'] = [];
  let visibleCount = 0;
  for (let i = 0; i < matches.length; i++) {
    if (override !== 'online' && !available(albumLibrary.get(matches.field(i, 'albumId') ?? ''))) continue;
    if (rows.length < SEARCH_ROWS) rows.push({ ...matches.match(i), index: rows.length });
    visibleCount++;
  }
  return { rows, visibleCount, hidden: matches.length - visibleCount };
}
