// The collection counts of the insights panel, all or one library's.
import { musicDb, type AlbumRecord } from '$db';

export interface InsightsCounts {
  artists: number; albums: number; tracks: number; lps: number; eps: number; singles: number;
  covers: number; downloads: number; enriched: number; toEnrich: number;
}

export async function readInsightsCounts(libraryId?: string): Promise<InsightsCounts> {
  // Albums that have a cover: a record saying none was found is no cover.
  const [covers, downloads] = await Promise.all([musicDb.covers.filter((c) => c.status === 'available').count(), musicDb.downloads.count()]);
  if (!libraryId) {
    const [artists, albums, tracks, lps, eps, singles, enriched, toEnrich] = await Promise.all([
      musicDb.artists.count(), musicDb.albums.count(), musicDb.tracks.count(),
      musicDb.albums.where('format').equals('lp').count(), musicDb.albums.where('format').equals('ep').count(),
      musicDb.albums.where('format').equals('single').count(),
      musicDb.albums.filter((a) => a.musicbrainz?.status === 'matched').count(),
      musicDb.albums.filter((a) => a.musicbrainz?.status === 'tagged').count()
    ]);
    return { artists, albums, tracks, lps, eps, singles, covers, downloads, enriched, toEnrich };
  }
  const albums = await musicDb.albums.filter((a) => Array.isArray(a.libraryIds) && a.libraryIds.includes(libraryId)).toArray();
  const ids = albums.map((a) => a.albumId);
  const tracks = ids.length ? await musicDb.tracks.where('albumId').anyOf(ids).count() : 0;
  const countOf = (test: (a: AlbumRecord) => boolean) => albums.filter(test).length;
  return {
    artists: new Set(albums.map((a) => a.artistId).filter((id) => !!id)).size,
    albums: albums.length,
    tracks,
    lps: countOf((a) => a.format === 'lp'),
    eps: countOf((a) => a.format === 'ep'),
    singles: countOf((a) => a.format === 'single'),
    covers,
    downloads,
    enriched: countOf((a) => a.musicbrainz?.status === 'matched'),
    toEnrich: countOf((a) => a.musicbrainz?.status === 'tagged')
  };
}
