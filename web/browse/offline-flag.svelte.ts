// Whether an item has an offline copy, following the downloads table live.
import { liveQueryState } from '$shell/utils';
import { isOffline } from '$playback/offline';

export function offlineFlagQuery(itemId: () => string, type: 'album' | 'track') {
  return liveQueryState(() => isOffline({ itemId: itemId(), type }), () => [itemId(), type]);
}
