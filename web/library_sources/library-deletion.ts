// Deleting a library with everything it brought: its jobs are stopped first (a running ingest
// would go on writing albums of a library that is gone), then its albums, tracks and folders
// and its record go, then its SMB password and the proxy's copy of its credentials, and the
// search index is rebuilt without it.
import { deleteLibrary, getLibrary, hasLibrary } from '$db';
import { rebuildSearchIndex } from '$browse/search/search-index';
import { stopLibraryJobs } from './jobs.svelte';
import { removeSmbCredentials } from './native-bridges';
import { deleteSmbPassword } from './smb-password-store';

export async function deleteLibraryWithContent(libraryId: string): Promise<void> {
  const isSmb = hasLibrary(libraryId) && getLibrary(libraryId).type === 'smb';
  await stopLibraryJobs(libraryId);
  await deleteLibrary(libraryId);
  await deleteSmbPassword(libraryId);
  if (isSmb) await removeSmbCredentials({ libraryId });
  await rebuildSearchIndex();
}
