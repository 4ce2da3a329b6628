// What the browsing page tests put into the page's database: a generated collection, its
// libraries as the registry stores them, and the counts the generator's rows imply.
import { generateCollection, type CollectionOptions } from '../../../web/db/testing/collection';
import { COLLECTION_TABLES } from '../../../web/db/testing/seed';

export function pageCollection(options: CollectionOptions) {
  const c = generateCollection(options);
  const libraries = c.libraries.map(({ username, password, ...library }) => library);
  const hasTracks = (a: { tracks: number }) => a.tracks > 0;
  const counts: Record<string, number> = {
    lps: c.albums.filter((a) => a.format === 'lp' && hasTracks(a)).length,
    eps: c.albums.filter((a) => (a.format === 'ep' || a.format === 'single') && hasTracks(a)).length,
    rock: c.albums.filter((a) => a.genre === 'rock' && hasTracks(a)).length,
    studio: c.albums.filter((a) => a.type === 'studio' && hasTracks(a)).length,
    'latest-albums': c.albums.length,
    'missing-mbid': c.albums.filter((a) => a.musicbrainz?.status === 'none').length,
    duplicates: c.albums.filter((a) => (a.libraryIds ?? []).length >= 2).length,
    offline: c.downloads.filter((d) => d.type === 'album').length,
    vinyl: 0
  };
  return { tables: Object.fromEntries(COLLECTION_TABLES.map((t) => [t, c[t]])), libraries, counts, albums: c.albums, tracks: c.tracks };
}
