// Whether a library can be played from now, from the flags the connectivity check keeps.
import { getLibrary, requireValue } from '$db';
import { connectivity } from '$shell/storage';

function reachable(libraryId: string): boolean {
  const library = getLibrary(libraryId);
  if (library.type === 'filesystem') return library.pathAvailable === true;
  if (connectivity.isGlobalOffline) return false;
  return library.lanAvailable === true || library.tailscaleAvailable === true;
}

export function isLibraryReachable(libraryId: string): boolean {
  requireValue(libraryId, 'libraryId');
  return reachable(libraryId);
}

export function isLibraryAvailable(libraryId: string): boolean {
  requireValue(libraryId, 'libraryId');
  console.debug('CHECK LIBRARY AVAILABLE |', { library: { libraryId } });
  return getLibrary(libraryId).enabled === true && reachable(libraryId);
}
