// Persisted random picks: each draw adds a row, and a key's newest row is its current selection.
import { getAlbumsByIds, isStale, listAlbumsByTrackCount, musicDb, pickRandom, type AlbumRecord, type SelectionRecord } from '$db';

export const HOME_SELECTION_KEY = 'random-album-selection';
const EPOCH_TEXT = new Date(0).toISOString();

export async function readSelection({ key }: { key: string }): Promise<SelectionRecord> {
  // Rows with the same key sit in id order, so the last one is the newest.
  const newest = await musicDb.selections.where('key').equals(key).last();
  return newest ?? { key, lastUpdate: EPOCH_TEXT, selectedIds: [] };
}

export async function addSelection({ key, lastUpdate, selectedIds }: { key: string; lastUpdate: string; selectedIds: string[] }): Promise<void> {
  await musicDb.selections.add({ key, lastUpdate, selectedIds });
}

export interface PickResult {
  albums: Array<AlbumRecord & { index: number }>;
  lastUpdate: string;
}

export async function refreshSelection({ pool, maxElapsed = 60, setOf = 6, key, force = false, now = Date.now() }: {
  pool: AlbumRecord[]; maxElapsed?: number; setOf?: number; key: string; force?: boolean; now?: number;
}): Promise<PickResult> {
  const current = await readSelection({ key });
  if (force || isStale(current.lastUpdate, maxElapsed, now)) {
    const ids = pickRandom(pool, setOf).map((a) => a.albumId);
    if (ids.length) await addSelection({ key, lastUpdate: new Date(now).toISOString(), selectedIds: ids });
  }
  const selection = await readSelection({ key });
  const albums = (await getAlbumsByIds([...selection.selectedIds].sort()))
    .filter((a): a is AlbumRecord => !!a)
    .sort((a, b) => (a.albumId < b.albumId ? -1 : a.albumId > b.albumId ? 1 : 0))
    .map((a, index) => ({ ...a, index }));
  return { albums, lastUpdate: selection.lastUpdate };
}

/** Albums with 6 to 999 tracks, one range read on the tracks index. */
export const homePickPool = () => listAlbumsByTrackCount([[6, 1000]]);
