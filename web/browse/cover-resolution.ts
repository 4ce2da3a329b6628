// Which image an album cover shows: its stored file, a fresh download, or the placeholder.
import { getCover, loadCoverObjectUrl, markCoverMissing, type AlbumRecord } from '$db';
import { downloadCover } from '$enrichment/covers';
import { failureText } from '$shell/native/failure';

export type CoverOutcome = { kind: 'image'; url: string } | { kind: 'missing' };

export interface CoverSteps {
  isOnline: () => boolean;
  /** False once the album id or refresh key changed: the resolution must not go on to download. */
  isCurrent: () => boolean;
  onDownloading: (downloading: boolean) => void;
}

async function loadLocal(album: AlbumRecord, fileName: string | undefined): Promise<string | undefined> {
  if (!fileName) return undefined;
  try {
    return await loadCoverObjectUrl(fileName);
  } catch (error) {
    console.debug('ALBUM COVER | LOCAL LOAD FAILED |', album.title, error);
    return undefined;
  }
}

export async function resolveCover(album: AlbumRecord, steps: CoverSteps): Promise<CoverOutcome | undefined> {
  const record = await getCover(album.albumId);
  if (record?.status === 'available') {
    const url = await loadLocal(album, record.paths?.[0]);
    if (url) return { kind: 'image', url };
  } else if (record?.status === 'missing') {
    return { kind: 'missing' };
  }
  if (!steps.isCurrent()) return undefined;
  // A web view without network shows the placeholder and records nothing, so it is tried again later.
  if (!steps.isOnline()) return { kind: 'missing' };
  steps.onDownloading(true);
  let url: string | undefined;
  try {
    const downloaded = await downloadCover(album);
    url = await loadLocal(album, downloaded.covers[0]);
  } catch (error) {
    console.error('DOWNLOAD COVER | FAILURE |', { title: album.title, message: failureText(error) });
  } finally {
    steps.onDownloading(false);
  }
  if (url) return { kind: 'image', url };
  await markCoverMissing(album.albumId);
  return { kind: 'missing' };
}
