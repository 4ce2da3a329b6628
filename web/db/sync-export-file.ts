// The sync document written straight to its file, a batch of rows at a time: the same text as
// the compact JSON of `buildSyncExport`, byte for byte, without ever holding the collection in
// memory as records or as one text. Another device waits for it (the export server gives the
// interface 10 s), so reading the rows and writing the text go on side by side.
//
// The totals come before the rows in the document. Albums and artists are few and are written
// first, while the first tracks are already being read. The tracks' total is written last, into
// a placeholder of its number of digits: with every album included that is the digits of the
// table's size (a track whose album is gone is left out, so the total can only be smaller),
// otherwise of the tracks counted through the album index over each run of included albums in
// key order. Should the tracks written have another number of digits, the document is written
// again from tracks held in memory.
import type { AlbumRecord, TrackRecord } from './records';
import { contentIdBounds } from './content-id';
import { SCHEMA_VERSION } from './schema';
import { musicDb } from './db';
import { syncedLibraries } from './sync-export';
import { tableBatches } from './table-batches';
import { TextFileParts } from './text-file-parts';

/** Tracks per read: smaller batches than the other tables' keep fewer rows in memory at once and cost no time. */
const TRACK_BATCH = 800;

/** The elements of a list as the list's text holds them, without its brackets: the rows stringified at once. */
const elementsText = (rows: unknown[]) => JSON.stringify(rows).slice(1, -1);

/** A list's text made a batch at a time: its pieces, joined with commas, and how many rows they hold. */
class ListText {
  pieces: string[] = [];
  count = 0;
  add(rows: unknown[]): void {
    if (rows.length === 0) return;
    this.pieces.push(elementsText(rows));
    this.count += rows.length;
  }
  get text(): string {
    return this.pieces.join(',');
  }
}

/** The included albums' text and ids, their artists' ids, the runs of included albums in key order, and whether any was left out. */
async function includedAlbums(includes: (album: AlbumRecord) => boolean) {
  const list = new ListText();
  const ids = new Set<unknown>();
  const artistIds = new Set<string>();
  const runs: Array<[unknown, unknown]> = [];
  let run: [unknown, unknown] | undefined;
  let excludedAny = false;
  for await (const batch of tableBatches('albums')) {
    const kept: AlbumRecord[] = [];
    for (const album of batch as unknown as AlbumRecord[]) {
      if (!includes(album)) {
        excludedAny = true;
        run = undefined;
        continue;
      }
      kept.push(album);
      ids.add(album.albumId);
      if (album.artistId) artistIds.add(album.artistId);
      if (run) run[1] = album.albumId;
      else runs.push((run = [album.albumId, album.albumId]));
    }
    list.add(kept);
  }
  return { list, ids, artistIds, runs, excludedAny };
}

async function filteredList(table: string, keep: (row: Record<string, unknown>) => boolean): Promise<ListText> {
  const list = new ListText();
  for await (const batch of tableBatches(table)) list.add(batch.filter(keep));
  return list;
}

/** Tracks whose album id falls within a run of included albums. */
async function tracksWithin(runs: Array<[unknown, unknown]>): Promise<number> {
  const counts = await Promise.all(runs.map(([lo, hi]) => musicDb.tracks.where('albumId').between(lo, hi, true, true).count()));
  return counts.reduce((sum, n) => sum + n, 0);
}

/** A list's text already made, into the open list of `file`, a piece at a time. */
async function addList(file: TextFileParts, list: ListText): Promise<void> {
  for (const [i, piece] of list.pieces.entries()) await file.add((i > 0 ? ',' : '') + piece);
}

/** Writes the rows of `batches` into the open list of `file`; answers how many were written. */
async function addRows(file: TextFileParts, batches: AsyncIterable<Array<Record<string, unknown>>>, keep?: (row: Record<string, unknown>) => boolean): Promise<number> {
  let written = 0;
  for await (const batch of batches) {
    const rows = keep ? batch.filter(keep) : batch;
    if (rows.length === 0) continue;
    await file.add((written > 0 ? ',' : '') + elementsText(rows));
    written += rows.length;
  }
  return written;
}

/**
 * Writes the sync document to `path` (replacing the file once it is whole). `exportDate` is the
 * document's time of building.
 */
export async function writeSyncExportFile(path: string, options: { includeLyrics?: boolean } = {}, exportDate = new Date().toISOString()): Promise<void> {
  console.log('PREPARE SYNC |', { options });
  const libraries = syncedLibraries();
  // The tracks, the bulk of the document, are read from the start, while the albums and artists
  // are; their ids spread evenly, so the ranges need no read of their keys first.
  const trackBatches = tableBatches('tracks', { batch: TRACK_BATCH, spread: (parts) => contentIdBounds('track', parts) });
  const albums = await includedAlbums(libraries.includes);
  const [artists, expected] = await Promise.all([
    filteredList('artists', (a) => albums.artistIds.has(a.artistId as string)),
    albums.excludedAny ? tracksWithin(albums.runs) : trackBatches.rowsAtStart
  ]);
  const included = (t: Record<string, unknown>) => albums.ids.has((t as unknown as TrackRecord).albumId);
  // Streamed; held in memory only when the total's digits were not foreseen.
  let held: ListText | undefined;
  for (;;) {
    const file = new TextFileParts(path);
    try {
      const digits = String(held ? held.count : expected).length;
      await file.add(`{"version":${SCHEMA_VERSION},"export_date":${JSON.stringify(exportDate)},"total_albums":${albums.list.count},"total_tracks":`);
      const total = file.reserve(digits);
      await file.add(`,"total_artists":${artists.count},"artists":[${artists.text}],"albums":[${albums.list.text}],"tracks":[`);
      const written = held ? (await addList(file, held), held.count) : await addRows(file, trackBatches, included);
      if (String(written).length !== digits) {
        await file.discard();
        held = await filteredList('tracks', included);
        continue;
      }
      await file.fill(total, String(written));
      await file.add('],"playlists":[');
      await addRows(file, tableBatches('playlists'));
      await file.add('],"playlistTracks":[');
      await addRows(file, tableBatches('playlistTracks'));
      // Key order is the document's layout: lyrics, when asked for, before the libraries.
      if (options.includeLyrics) {
        await file.add('],"lyrics":[');
        await addRows(file, tableBatches('lyrics'));
      }
      await file.add(`],"libraries":${JSON.stringify(libraries.records)}}`);
      await file.close();
      return;
    } catch (error) {
      await file.discard();
      throw error;
    }
  }
}
