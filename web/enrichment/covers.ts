// Album covers from the Cover Art Archive, stored in the application's "covers" folder.
//
// The front image's small thumbnail (250 pixels, else the one named "small") is fetched; the full
// image never is. Only an answer that is an image is kept: anything else fails the download and
// leaves no file and no "available" record behind.
import { markCoverAvailable, saveCoverFile, type AlbumRecord } from '$db';
import { HttpError } from '$shell/http';
import { musicBrainzClient, type MusicBrainzClient } from './musicbrainz-client';

export class CoverNotFoundError extends Error {
  readonly albumId: string;
  constructor(title: string | undefined, albumId: string) {
    super(`Cover not found for ${title}`);
    this.name = 'CoverNotFoundError';
    this.albumId = albumId;
  }
}

export const MISSING_THUMBNAIL_MESSAGE = 'Missing thumbnail in MB response.';

const TYPE_KEYS: Array<[string, string]> = [['png', 'image/png'], ['jpeg', 'image/jpeg'], ['jpg', 'image/jpeg'], ['webp', 'image/webp']];
const EXTENSIONS: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp' };

/** The stored type: the first of png, jpeg, jpg, webp found in the answer's type, else JPEG. */
export function coverContentType(header: string | undefined): string {
  const type = header ?? 'image/jpeg';
  return TYPE_KEYS.find(([key]) => type.includes(key))?.[1] ?? 'image/jpeg';
}

async function orNotFound<T>(request: Promise<T>, album: AlbumRecord): Promise<T> {
  try {
    return await request;
  } catch (error) {
    if (error instanceof HttpError && error.response.status === 404) throw new CoverNotFoundError(album.title, album.albumId);
    throw error;
  }
}

function imageBytes(answer: { data: unknown; headers: Record<string, string> }, album: AlbumRecord): Uint8Array {
  const type = (answer.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  const bytes = answer.data;
  // A text body (an error page, an SVG document) is never stored as a cover.
  if (!type.startsWith('image/') || !(bytes instanceof Uint8Array) || bytes.length === 0) {
    throw new Error(`Cover answer for ${album.title} is not an image (${type || 'no content type'})`);
  }
  return bytes;
}

// Both covers of the album page (and any other view of the same album) ask at the same moment:
// they share one download instead of fetching and writing the same file twice.
const inFlight = new Map<string, Promise<string>>();

export async function downloadCover(album: AlbumRecord, { client = musicBrainzClient }: { client?: MusicBrainzClient } = {}): Promise<AlbumRecord & { covers: string[] }> {
  const releaseId = album.musicbrainz_albumid;
  if (!releaseId) {
    console.debug('DOWNLOAD COVER | MISS | Missing MBID |', album.title);
    return { ...album, covers: [] };
  }
  const key = `${album.albumId}\n${releaseId}`;
  let download = inFlight.get(key);
  if (!download) {
    download = fetchAndStore(album, String(releaseId), client).finally(() => inFlight.delete(key));
    inFlight.set(key, download);
  }
  return { ...album, covers: [await download] };
}

async function fetchAndStore(album: AlbumRecord, releaseId: string, client: MusicBrainzClient): Promise<string> {
  const listing = await orNotFound(client.fetchCoverArchiveRelease(releaseId), album);
  const thumbnails = listing?.images?.[0]?.thumbnails ?? {};
  const url = thumbnails['250'] || thumbnails.small;
  if (typeof url !== 'string' || url === '') throw new Error(MISSING_THUMBNAIL_MESSAGE);
  console.debug('DOWNLOAD COVER | FOUND |', album.title, url);
  const answer = await orNotFound(client.fetchCoverImage(url), album);
  const bytes = imageBytes(answer, album);
  const filename = `${encodeURIComponent(album.albumId)}-cover.${EXTENSIONS[coverContentType(answer.headers['content-type'])]}`;
  const stored = await saveCoverFile({ filename, data: bytes });
  console.info('DOWNLOAD COVER | STORED |', album.title, stored);
  await markCoverAvailable(album.albumId, [filename]);
  console.info('DOWNLOAD COVER | UPDATED |', album.albumId);
  return filename;
}
