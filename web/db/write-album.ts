// The upsert of a freshly imported album with its artists and tracks.
//
// Ids are 31-bit hashes of content, so two different albums, artists or files can meet under
// one id in a large collection. The id format is shared with other devices and can't change;
// instead a write that would replace another thing's record under the same id is refused and
// reported in the result's errors (and the log), and the stored record stays.
import Dexie from 'dexie';
import { isContentIdOf } from './content-id';
import { musicDb } from './db';
import { logOperationErrors } from './logs';
import type { AlbumRecord, ArtistRecord, RowFailure, TrackRecord, WriteAlbumResult } from './records';
import { failureText } from '$shell/native/failure';

export interface WriteAlbumInput {
  artists: ArtistRecord[];
  album: AlbumRecord;
  tracks: TrackRecord[];
}

function unionInOrder(stored: unknown, incoming: unknown): string[] {
  const list = [...(Array.isArray(stored) ? stored : []), ...(Array.isArray(incoming) ? incoming : [])];
  return [...new Set(list as string[])];
}

/** The incoming album with the five fields a stored album keeps. */
export function mergeAlbum(stored: AlbumRecord | undefined, incoming: AlbumRecord): AlbumRecord {
  if (!stored) return incoming;
  const merged: AlbumRecord = {
    ...incoming,
    createdAt: typeof stored.createdAt === 'string' && stored.createdAt !== '' ? stored.createdAt : incoming.createdAt,
    libraryIds: unionInOrder(stored.libraryIds, incoming.libraryIds),
    libraryId: stored.libraryId,
    sourceIds: unionInOrder(stored.sourceIds, incoming.sourceIds),
    sourceId: stored.sourceId
  };
  for (const key of ['createdAt', 'libraryId', 'sourceId'] as const) if (merged[key] === undefined) delete merged[key];
  return merged;
}

const albumSource = (albumartist: unknown, title: unknown) => `${albumartist}-${title}`;

/**
 * A collision is reported only when both records provably hash to the id from different
 * source texts, so a matched album (whose title changed) is never mistaken for another one.
 */
async function albumCollision(stored: AlbumRecord, incoming: AlbumRecord): Promise<string | undefined> {
  const id = incoming.albumId;
  const incomingSource = albumSource(incoming.albumartist, incoming.title);
  if (!isContentIdOf(id, incomingSource, 'album')) return undefined;
  const candidates = [albumSource(stored.albumartist, stored.title)];
  const storedTrack = await musicDb.tracks.where('albumId').equals(id).first();
  if (storedTrack) candidates.push(albumSource(stored.albumartist, storedTrack.album));
  const storedSource = candidates.find((source) => isContentIdOf(id, source, 'album'));
  if (storedSource === undefined || storedSource === incomingSource) return undefined;
  return `Content id collision: ${id} already holds the album "${storedSource}"`;
}

function artistCollision(held: ArtistRecord, incoming: ArtistRecord): string | undefined {
  const id = incoming.artistId;
  if (held.name === incoming.name) return undefined;
  if (!isContentIdOf(id, held.name, 'artist') || !isContentIdOf(id, incoming.name, 'artist')) return undefined;
  return `Content id collision: ${id} already holds the artist "${held.name}"`;
}

function trackCollision(held: TrackRecord, incoming: TrackRecord): string | undefined {
  if (held.sourceRef === undefined || incoming.sourceRef === undefined || held.sourceRef === incoming.sourceRef) return undefined;
  return `Content id collision: ${incoming.trackId} already holds the file "${held.sourceRef}"`;
}

const validKey = (key: unknown): key is string => typeof key === 'string' && key !== '';

/**
 * Splits the incoming rows into those to write and those refused because their id is held by
 * another thing: stored, or earlier in the same list.
 */
async function screen<T extends Record<string, unknown>>(
  table: Dexie.Table<T, string>,
  keyName: string,
  rows: T[],
  collision: (held: T, incoming: T) => string | undefined
): Promise<{ accepted: T[]; refused: RowFailure<T>[] }> {
  const keys = rows.map((row) => row[keyName]);
  const lookups = keys.filter(validKey);
  const storedList = lookups.length ? await table.bulkGet(lookups) : [];
  const held = new Map<string, T>();
  lookups.forEach((key, i) => { if (storedList[i]) held.set(key, storedList[i]!); });
  const accepted: T[] = [];
  const refused: RowFailure<T>[] = [];
  rows.forEach((row, i) => {
    const key = keys[i];
    if (!validKey(key)) {
      refused.push({ item: row, message: `Missing ${keyName}` });
      return;
    }
    const previous = held.get(key);
    const message = previous ? collision(previous, row) : undefined;
    if (message) {
      refused.push({ item: row, message });
      return;
    }
    accepted.push(row);
    held.set(key, row);
  });
  return { accepted, refused };
}

/** One bulk put; answers the failing positions as row failures and lets the others stand. */
async function bulkPutCollecting<T>(table: Dexie.Table<T, unknown>, rows: T[]): Promise<RowFailure<T>[]> {
  if (rows.length === 0) return [];
  try {
    await table.bulkPut(rows);
    return [];
  } catch (error) {
    if (error instanceof Dexie.BulkError) {
      return Object.entries(error.failuresByPos).map(([pos, e]) => ({ item: rows[Number(pos)], message: failureText(e) }));
    }
    // A failure that names no positions wrote nothing of this table: every row is reported,
    // rather than an empty list that would read as success.
    const message = failureText(error);
    return rows.map((item) => ({ item, message }));
  }
}

export async function writeAlbum({ artists, album, tracks }: WriteAlbumInput): Promise<WriteAlbumResult> {
  const errors: WriteAlbumResult['errors'] = { tracks: [], artists: [], albums: [] };
  await musicDb.transaction('rw', [musicDb.albums, musicDb.artists, musicDb.tracks, musicDb.logs], async () => {
    const stored = await musicDb.albums.get(album.albumId);
    let refusal = stored ? await albumCollision(stored, album) : undefined;
    const trackRows = refusal
      ? { accepted: [] as TrackRecord[], refused: [] as RowFailure<TrackRecord>[] }
      : await screen(musicDb.tracks as never, 'trackId', tracks as never[], trackCollision as never);
    // An album none of whose tracks could be stored would show tracks it does not have.
    if (!refusal && tracks.length > 0 && trackRows.accepted.length === 0) {
      refusal = `No track of the album could be stored: ${failureText(trackRows.refused[0]?.message)}`;
    }
    if (refusal) errors.albums.push({ item: album, message: refusal });
    else errors.albums.push(...(await bulkPutCollecting(musicDb.albums, [mergeAlbum(stored, album)])));

    const artistRows = await screen(musicDb.artists as never, 'artistId', artists as never[], artistCollision as never);
    errors.artists.push(...(artistRows.refused as RowFailure<ArtistRecord>[]));
    errors.artists.push(...(await bulkPutCollecting(musicDb.artists, artistRows.accepted as ArtistRecord[])));

    errors.tracks.push(...(trackRows.refused as RowFailure<TrackRecord>[]));
    if (refusal) {
      // The tracks would hang under another album, or under none.
      const written = new Set(trackRows.refused.map((r) => r.item));
      errors.tracks.push(...tracks.filter((t) => !written.has(t)).map((item) => ({ item, message: `Album ${album.albumId} was not written: ${refusal}` })));
    } else {
      errors.tracks.push(...(await bulkPutCollecting(musicDb.tracks, trackRows.accepted as TrackRecord[])));
    }

    await logOperationErrors('WRITE_ALBUM_ALBUMS', errors.albums);
    await logOperationErrors('WRITE_ALBUM_ARTISTS', errors.artists);
    await logOperationErrors('WRITE_ALBUM_TRACKS', errors.tracks);
  });
  return {
    albumId: album.albumId,
    artistsIds: artists.map((a) => a.artistId),
    tracksIds: tracks.map((t) => t.trackId),
    errors,
    skipped: { artists: 0, tracks: 0 }
  };
}
