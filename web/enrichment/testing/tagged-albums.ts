// Albums as the import leaves them when the tags name a release group and release of the
// fixtures, with their tracks, written straight into the music database.
import { musicDb, type AlbumRecord, type TrackRecord } from '$db';

export interface TaggedTrack {
  title: string;
  disk?: number;
  no: number | 'unknown';
  [field: string]: unknown;
}

export interface TaggedAlbum {
  albumId: string;
  libraryId?: string;
  title: string;
  albumartist?: string;
  releaseGroupId?: string;
  releaseId?: string;
  year?: number;
  matchedAt?: string;
  tracks?: TaggedTrack[];
  [field: string]: unknown;
}

export function taggedAlbumRows({ albumId, libraryId = 'lib-1', title, albumartist = 'Someone', releaseGroupId, releaseId, year, matchedAt = '', tracks = [], ...rest }: TaggedAlbum) {
  const album: AlbumRecord = {
    albumId, indexType: 'album', title, albumartist, albumartists: [albumartist], libraryId, libraryIds: [libraryId],
    tracks: tracks.length, year, format: 'lp', type: 'studio', types: ['studio'], status: 'official', genre: 'pop', styles: ['tagged style'],
    ...(releaseGroupId ? { musicbrainz_releasegroupid: releaseGroupId } : {}),
    ...(releaseId ? { musicbrainz_albumid: releaseId } : {}),
    musicbrainz_albumartistid: ['tag-artist'],
    musicbrainz: { status: 'tagged', source: 'file', matchedAt },
    ...rest
  };
  const trackRows: TrackRecord[] = tracks.map(({ title: trackTitle, disk, no, ...fields }, i) => ({
    trackId: `${albumId}-t${i + 1}`, indexType: 'track', albumId, title: trackTitle, album: title, artists: [albumartist],
    disk: { no: disk ?? 0, of: 0 }, track: no === 'unknown' ? 'unknown' : { no, of: 12 }, ...fields
  }) as TrackRecord);
  return { album, tracks: trackRows };
}

export async function putTaggedAlbums(albums: TaggedAlbum[]) {
  const rows = albums.map(taggedAlbumRows);
  await musicDb.albums.bulkPut(rows.map((r) => r.album));
  await musicDb.tracks.bulkPut(rows.flatMap((r) => r.tracks));
  return rows;
}
