// Loading the picks: the pool narrowed to what can be played now, then the stored or a new draw.
import { enabledLibraryIds, type AlbumRecord } from '$db';
import { connectivity } from '$shell/storage';
import { offlineItemIds } from '$playback/offline';
import { refreshSelection, type PickResult } from './selection';

export async function loadPicks({ fetchPool, selectionKey, force = false }: {
  fetchPool: () => Promise<AlbumRecord[]>; selectionKey: string; force?: boolean;
}): Promise<PickResult> {
  const enabled = new Set(enabledLibraryIds());
  let pool = (await fetchPool()).filter((a) => (a.libraryIds ?? []).some((id) => enabled.has(id)));
  if (connectivity.isGlobalOffline) {
    const offline = await offlineItemIds({ type: 'album' });
    pool = pool.filter((a) => offline.has(a.albumId));
  }
  return refreshSelection({ key: selectionKey, pool, force });
}
