// What the search page shows of the matches: the reachable ones, at most 20, and how many hide.
import type { ConnectivityOverride } from '$shell/storage';
import type { SearchMatch } from './search-index';

export const SEARCH_ROWS = 20;

export interface SearchView {
  rows: Array<SearchMatch & { index: number }>;
  visibleCount: number;
  hidden: number;
}

export function searchView({ matches, albumLibrary, override, isAvailable }: {
  matches: SearchMatch[];
  albumLibrary: Map<string, string | undefined>;
  override: ConnectivityOverride;
  isAvailable: (libraryId: string) => boolean;
}): SearchView {
  const availability = new Map<string, boolean>();
  const available = (libraryId: string | undefined) => {
    if (!libraryId) return false;
    if (!availability.has(libraryId)) {
      let ok = false;
      // A library the registry no longer knows can't be played from: hide its matches.
      try { ok = isAvailable(libraryId); } catch { ok = false; }
      availability.set(libraryId, ok);
    }
    return availability.get(libraryId)!;
  };
  const visible = override === 'online' ? matches : matches.filter((m) => available(albumLibrary.get(m.albumId)));
  return {
    rows: visible.slice(0, SEARCH_ROWS).map((m, index) => ({ ...m, index })),
    visibleCount: visible.length,
    hidden: matches.length - visible.length
  };
}
