// Queries and updates over albums, tracks and artists that the rest of the interface calls
// instead of touching those tables itself.
import type { Collection } from 'dexie';
import { musicDb } from './db';
import { resetFolderToPending } from './folders';
import type { AlbumRecord, ArtistRecord, PagedItems, TrackRecord } from './records';

export const PAGE_SIZE = 20;

type Changes = Record<string, unknown>;

const hasEntry = (list: unknown, id: string) => Array.isArray(list) && list.includes(id);
const inLibrary = (libraryId: string) => (a: AlbumRecord) => hasEntry(a.libraryIds, libraryId);

// Reads

export const getAlbum = (albumId: string) => musicDb.albums.get(albumId);
export const getTrack = (trackId: string) => musicDb.tracks.get(trackId);

/** Leading decimal digits as an integer, or NaN. */
function leadingInt(value: unknown): number {
  const m = /^\s*[+-]?\d+/.exec(String(value ?? ''));
  return m ? parseInt(m[0], 10) : NaN;
}

function compareNumbers(a: unknown, b: unknown): number {
  const x = leadingInt(a);
  const y = leadingInt(b);
  return Number.isNaN(x) || Number.isNaN(y) ? 0 : x - y;
}

export function compareTrackOrder(a: TrackRecord, b: TrackRecord): number {
  const no = (v: unknown) => (v && typeof v === 'object' ? (v as { no?: unknown }).no : undefined);
  return compareNumbers(no(a.disk), no(b.disk)) || compareNumbers(no(a.track), no(b.track));
}

export async function getAlbumTracks({ albumId }: { albumId: string }): Promise<TrackRecord[]> {
  const tracks = await musicDb.tracks.where('albumId').equals(albumId).toArray();
  return tracks.sort(compareTrackOrder); // stable: ties keep ascending trackId
}

export async function getAlbumOfTrack(trackId: string): Promise<AlbumRecord | undefined> {
  const track = await getTrack(trackId);
  return track ? getAlbum(track.albumId) : undefined;
}

export const getAlbumsByIds = (albumIds: string[]) => musicDb.albums.bulkGet(albumIds);

export async function findAlbumsByIds(albumIds: string[]): Promise<AlbumRecord[]> {
  return musicDb.albums.where('albumId').anyOf([...new Set(albumIds)]).toArray();
}

export const listAlbums = () => musicDb.albums.toArray();
export const listTracks = () => musicDb.tracks.reverse().toArray();

export async function getArtistWithAlbums(artistId: string): Promise<{ artist: ArtistRecord | undefined; albums: AlbumRecord[] }> {
  const [artist, albums] = await Promise.all([
    musicDb.artists.get(artistId),
    musicDb.albums.where('artistId').equals(artistId).sortBy('year')
  ]);
  return { artist, albums };
}

export async function resolveAlbumOrTrack<T extends { albumId: string }>(entry: T) {
  const album = await getAlbum(entry.albumId);
  if (album) return { ...entry, type: 'album' as const, album };
  const track = await getTrack(entry.albumId);
  if (track) return { ...entry, type: 'track' as const, track };
  return entry;
}

const collator = new Intl.Collator();

export async function listEnrichableAlbums({ libraryId }: { libraryId: string }): Promise<AlbumRecord[]> {
  const albums = await musicDb.albums
    .filter((a) =>
      inLibrary(libraryId)(a) &&
      a.musicbrainz?.status === 'tagged' &&
      !!a.musicbrainz_releasegroupid &&
      !!a.musicbrainz_albumid &&
      !a.musicbrainz?.enrichError
    )
    .toArray();
  return albums.sort((x, y) => collator.compare(String(x.musicbrainz?.matchedAt ?? ''), String(y.musicbrainz?.matchedAt ?? '')));
}

export function listAlbumsByTrackCount(ranges: Array<[number, number]>): Promise<AlbumRecord[]> {
  if (ranges.length === 0) return Promise.resolve([]);
  return musicDb.albums.where('tracks').inAnyRange(ranges, { includeLowers: true, includeUppers: false }).toArray();
}

/** Pages through any album query: reads limit + 1 after the offset, never the rest. */
export async function pageCollection<T>(collection: Collection<T>, offset: number, limit: number): Promise<PagedItems<T>> {
  const rows = await collection.offset(offset).limit(limit + 1).toArray();
  const hasMore = rows.length > limit;
  return { items: rows.slice(0, limit).map((row, i) => ({ ...row, index: offset + i })), hasMore };
}

export function pageLibraryAlbums({ libraryId, offset = 0, limit = PAGE_SIZE }: { libraryId: string; offset?: number; limit?: number }) {
  return pageCollection(musicDb.albums.filter((a) => inLibrary(libraryId)(a) && a.tracks > 0), offset, limit);
}

export const listDuplicateAlbums = () => musicDb.albums.filter((a) => Array.isArray(a.libraryIds) && a.libraryIds.length >= 2);
export const listFolderDuplicateAlbums = () => musicDb.albums.filter((a) => Array.isArray(a.sourceIds) && a.sourceIds.length >= 2);
export const listAlbumsWithoutMusicBrainz = () => musicDb.albums.filter((a) => a.musicbrainz?.status === 'none');

// Counts

export const countAlbums = () => musicDb.albums.count();
export const countTracks = () => musicDb.tracks.count();
export const countArtists = () => musicDb.artists.count();

export async function countCatalog() {
  const artists = await countArtists();
  const albums = await countAlbums();
  const tracks = await countTracks();
  return { artists, albums, tracks };
}

const libraryAlbums = (libraryId: string) => musicDb.albums.filter(inLibrary(libraryId)).toArray();

export const countLibraryAlbums = (libraryId: string) => musicDb.albums.filter(inLibrary(libraryId)).count();

export async function countLibraryTracks(libraryId: string): Promise<number> {
  const ids = (await libraryAlbums(libraryId)).map((a) => a.albumId);
  if (ids.length === 0) return 0;
  return musicDb.tracks.where('albumId').anyOf(ids).count();
}

export async function countLibraryArtists(libraryId: string): Promise<number> {
  return new Set((await libraryAlbums(libraryId)).map((a) => a.artistId).filter((id) => !!id)).size;
}

export function countAlbumsByFormat({ format, libraryId }: { format: string; libraryId?: string }) {
  const q = musicDb.albums.where('format').equals(format);
  return (libraryId ? q.and(inLibrary(libraryId)) : q).count();
}

export function countAlbumsByMusicBrainzStatus({ status, libraryId }: { status: string; libraryId?: string }) {
  return musicDb.albums.filter((a) => a.musicbrainz?.status === status && (!libraryId || inLibrary(libraryId)(a))).count();
}

export const countAlbumsWithoutMusicBrainz = () => listAlbumsWithoutMusicBrainz().count();
export const countDuplicateAlbums = () => listDuplicateAlbums().count();
export const countFolderDuplicateAlbums = () => listFolderDuplicateAlbums().count();

// Writes

export const putAlbum = (album: AlbumRecord) => musicDb.albums.put(album);
export const updateAlbum = (albumId: string, changes: Changes) => musicDb.albums.update(albumId, changes);
export const updateTrack = (trackId: string, changes: Changes) => musicDb.tracks.update(trackId, changes);

export function updateAlbumAndTracks({ albumId, albumUpdates, trackUpdates }: {
  albumId: string;
  albumUpdates: Changes;
  trackUpdates: Array<{ key: string; changes: Changes }>;
}) {
  return musicDb.transaction('rw', musicDb.albums, musicDb.tracks, async () => {
    await musicDb.albums.update(albumId, albumUpdates);
    if (trackUpdates.length) await musicDb.tracks.bulkUpdate(trackUpdates);
  });
}

/** Appends `id` to one list field of the album inside one operation, so additions aren't lost. */
function appendToAlbumList(albumId: string, field: 'libraryIds' | 'sourceIds', id: string) {
  return musicDb.albums.where('albumId').equals(albumId).modify((album) => {
    const list = Array.isArray(album[field]) ? album[field]! : [];
    if (!list.includes(id)) album[field] = [...list, id];
  });
}

export const addAlbumLibrary = (albumId: string, libraryId: string) => appendToAlbumList(albumId, 'libraryIds', libraryId);
export const addAlbumSource = (albumId: string, sourceId: string) => appendToAlbumList(albumId, 'sourceIds', sourceId);

export const deleteAlbumTracks = (albumId: string) => musicDb.tracks.where('albumId').equals(albumId).delete();

/** Deletes the album and its tracks and sets its folders back to pending, all or nothing. */
export async function removeAlbumForResync({ albumId }: { albumId: string }): Promise<void> {
  const album = await getAlbum(albumId);
  if (!album) throw new Error(`Album not found: ${albumId}`);
  const folders = album.sourceIds?.length ? album.sourceIds : album.sourceId ? [album.sourceId] : [];
  await musicDb.transaction('rw', musicDb.albums, musicDb.tracks, musicDb.folders, async () => {
    await deleteAlbumTracks(albumId);
    await musicDb.albums.delete(albumId);
    for (const sourceId of folders) await resetFolderToPending({ sourceId });
  });
}
