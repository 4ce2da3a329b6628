// Album covers from the Cover Art Archive, stored in the application's "covers" folder.
import { markCoverAvailable, saveCoverFile, type AlbumRecord } from '$db';
import { httpClient, HttpError, type HttpClient } from '$shell/http';

export class CoverNotFoundError extends Error {
  readonly albumId: string;
  constructor(title: string | undefined, albumId: string) {
    super(`Cover not found for ${title}`);
    this.name = 'CoverNotFoundError';
    this.albumId = albumId;
  }
}

const EXTENSIONS: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp' };
const ARCHIVE = 'https://coverartarchive.org/release/';

interface ArchiveAnswer {
  images?: Array<{ thumbnails?: Record<string, string> }>;
}

async function orNotFound<T>(request: Promise<T>, album: AlbumRecord): Promise<T> {
  try {
    return await request;
  } catch (error) {
    if (error instanceof HttpError && error.response.status === 404) throw new CoverNotFoundError(album.title, album.albumId);
    throw error;
  }
}

export async function downloadCover(album: AlbumRecord, client: HttpClient = httpClient): Promise<AlbumRecord & { covers: string[] }> {
  const mbid = album.musicbrainz_albumid;
  if (!mbid) {
    console.debug('DOWNLOAD COVER | MISS | Missing MBID |', album.title);
    return { ...album, covers: [] };
  }
  const info = await orNotFound(client.get<ArchiveAnswer>(`${ARCHIVE}${encodeURIComponent(String(mbid))}`), album);
  const thumbnails = info.data?.images?.[0]?.thumbnails ?? {};
  const url = thumbnails['250'] ?? thumbnails.small;
  if (!url) throw new Error('Missing thumbnail in MB response.');
  const image = await orNotFound(client.get<Uint8Array>(url, { headers: { accept: 'image/*' } }), album);
  const type = (image.headers['content-type'] ?? '').split(';')[0].trim();
  const filename = `${album.albumId}-cover.${EXTENSIONS[type] ?? 'jpg'}`;
  const bytes = image.data instanceof Uint8Array ? image.data : new Uint8Array(image.data as ArrayBuffer);
  await saveCoverFile({ filename, data: bytes });
  await markCoverAvailable(album.albumId, [filename]);
  return { ...album, covers: [filename] };
}
