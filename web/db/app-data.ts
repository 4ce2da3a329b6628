// The application's files below its local data folder: covers, offline tracks, exports, logs.
import { downloadToFile } from '$shell/native/download';
import { exists, mkdir, readFile, remove, writeFile } from '$shell/native/fs';
import { openPath } from '$shell/native/opener';
import { BaseDirectory, appLocalDataDir, join } from '$shell/native/path';

export const APP_DATA_FOLDERS = ['covers', 'tracks', 'exports', 'logs'] as const;
export const SYNC_DOCUMENT_NAME = 'sync-database.json';

const local = { baseDir: BaseDirectory.AppLocalData };

export async function createAppDataDirs(): Promise<void> {
  console.debug('App Local Data Path:', await appLocalDataDir());
  for (const folder of APP_DATA_FOLDERS) await mkdir(folder, { ...local, recursive: true });
}

export async function openAppDataFolder(): Promise<void> {
  await openPath(await appLocalDataDir());
}

export async function syncExportLocation(): Promise<{ fullPath: string; folder: string }> {
  const folder = await join(await appLocalDataDir(), 'exports');
  return { fullPath: await join(folder, SYNC_DOCUMENT_NAME), folder };
}

const COVER_TYPES: Record<string, string> = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', webp: 'image/webp', gif: 'image/gif' };

export function coverMimeType(fileName: string): string {
  const extension = fileName.slice(fileName.lastIndexOf('.') + 1).toLowerCase();
  return COVER_TYPES[extension] ?? 'image/jpeg';
}

/** Cover file names come from album ids; refuse anything that would leave the covers folder. */
function coverPath(fileName: string): string {
  if (!fileName || /[\\/]/.test(fileName) || fileName === '.' || fileName === '..') throw new Error(`Invalid cover file name: ${fileName}`);
  return `covers/${fileName}`;
}

function trackPath(trackId: string): string {
  if (!trackId || /[\\/]/.test(trackId) || trackId === '.' || trackId === '..') throw new Error(`Invalid track id: ${trackId}`);
  return `tracks/${trackId}`;
}

export async function loadCoverObjectUrl(fileName: string): Promise<string> {
  const bytes = await readFile(coverPath(fileName), local);
  return URL.createObjectURL(new Blob([bytes as BlobPart], { type: coverMimeType(fileName) }));
}

export async function saveCoverFile({ filename, data }: { filename: string; data: Uint8Array }): Promise<{ filePath: string }> {
  const filePath = coverPath(filename);
  await writeFile(filePath, data, local);
  return { filePath };
}

/**
 * Answers that are a document, not a track: a server that wants a login, or one that answers an
 * error with a page of its own and status 200, is never kept as a copy.
 */
export const NOT_A_TRACK_TYPES = ['text/*', 'application/json', 'application/xml', 'application/xhtml+xml'];

export async function downloadTrackFile({ url, filename }: { url: string; filename: string }): Promise<string> {
  const target = await join(await appLocalDataDir(), 'tracks', trackPath(filename).slice('tracks/'.length));
  await downloadToFile(url, target, { refuseContentTypes: NOT_A_TRACK_TYPES });
  return target;
}

export const offlineTrackExists = (trackId: string) => exists(trackPath(trackId), local);
export const removeOfflineTrackFile = (trackId: string) => remove(trackPath(trackId), local);

export async function offlineTrackUrl(trackId: string): Promise<string> {
  return `file://${await join(await appLocalDataDir(), trackPath(trackId))}`;
}
