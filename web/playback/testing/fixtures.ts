// Libraries, albums and tracks for the playback tests, written where the program keeps them.
import { addLibrary, musicDb, type LibraryRecord, type TrackRecord } from '$db';

export interface SeededAlbum {
  albumId: string;
  libraryId: string;
  tracks: TrackRecord[];
}

let albums = 0;

/** One album of `count` tracks in a library of the given type and flags. */
export async function seedAlbum(library: Partial<LibraryRecord> & { libraryId: string; type: LibraryRecord['type'] }, count = 3, sourceRef = (n: number) => `${n}.flac`): Promise<SeededAlbum> {
  addLibrary({ enabled: true, ...library });
  const albumId = `alb-${++albums}`;
  const tracks: TrackRecord[] = Array.from({ length: count }, (_, i) => ({
    trackId: `${albumId}-trk-${i + 1}`, indexType: 'track', albumId, title: `Track ${i + 1}`, album: 'Album', artist: 'Artist', artists: ['Artist'],
    track: { no: i + 1, of: count }, disk: { no: 1 }, duration: 180, codec: 'FLAC', container: 'FLAC', sourceRef: sourceRef(i + 1)
  }));
  await musicDb.albums.put({ albumId, indexType: 'album', albumartists: ['Artist'], tracks: count, libraryId: library.libraryId, libraryIds: [library.libraryId] });
  await musicDb.tracks.bulkPut(tracks);
  return { albumId, libraryId: library.libraryId, tracks };
}
