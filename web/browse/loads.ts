// Route loads of the browsing pages: what each page needs before it shows, or where to go instead.
import { error, redirect } from '@sveltejs/kit';
import { countCatalog, getAlbum, getAlbumTracks, getArtistWithAlbums, listLibraries, loadLibraryRegistry } from '$db';
import { isBrowseCategory } from './categories';
import { latestListenedAlbums, recentTracks } from './lists/history-lists';
import { isBrowseSection } from './sections';

/**
 * Reads the registry in before a page shows: its first read fills the observable list, which
 * must not happen while a view is computing what to draw.
 */
export const ensureRegistry = () => void loadLibraryRegistry();

/** Without any library: the welcome page; without albums: the libraries page. */
export async function requireCollection(): Promise<void> {
  const { albums } = await countCatalog();
  if (listLibraries().length === 0) redirect(302, '/app/welcome');
  if (albums === 0) redirect(302, '/app/libraries');
}

/** What the album pages (the album, its recommendations) get from their layout's load. */
export type AlbumPageData = Awaited<ReturnType<typeof loadAlbumPage>>;

export async function loadAlbumPage(albumId: string) {
  ensureRegistry();
  const album = await getAlbum(albumId);
  if (!album) error(404, `Album not found: ${albumId}`);
  const tracks = (await getAlbumTracks({ albumId })).map((t) => ({ ...t, index: t.trackId }));
  return { tracks, album };
}

export async function loadBrowseHub() {
  await requireCollection();
  const [latestAlbums, recent] = await Promise.all([latestListenedAlbums(), recentTracks(5)]);
  return { latestAlbums, recentTracks: recent };
}

export function checkBrowseCategory(category: string): void {
  ensureRegistry();
  if (!isBrowseSection(category) && !isBrowseCategory(category)) error(404, `Unknown browse category: ${category}`);
}

export async function loadArtistPage(artistId: string) {
  const { artist, albums } = await getArtistWithAlbums(artistId);
  return { artist, albums: albums.map((a) => ({ ...a, index: a.albumId })) };
}
