// Backups of the music database and restores from them.
import { exists, mkdir, readFile, readTextFile, writeTextFile } from '$shell/native/fs';
import { join } from '$shell/native/path';
import { BACKUP_FILE_NAME, asDocumentFault, assembleBackupDocument, checkBackupDocument, checkBackupTotals, documentRowSteps, readBackupBytes, type BackupDocument } from './backup-document';
import type { Rows } from './json-document';
import { musicDb } from './db';
import { ALL_TABLES } from './schema';
import { carriedTables, exportAllTables, putRowsInChunks } from './transfer';

export async function buildBackupDocument(): Promise<BackupDocument> {
  return assembleBackupDocument(await exportAllTables());
}

export async function backupDatabase({ folderPath }: { folderPath?: string } = {}): Promise<{ folder: string; fullPath: string }> {
  if (!folderPath) throw new Error('folderPath is required for backupDatabase');
  const text = JSON.stringify(await buildBackupDocument());
  await mkdir(folderPath, { recursive: true });
  const fullPath = await join(folderPath, BACKUP_FILE_NAME);
  await writeTextFile(fullPath, text);
  return { folder: folderPath, fullPath };
}

export async function backupExists({ folderPath }: { folderPath: string }): Promise<boolean> {
  return exists(await join(folderPath, BACKUP_FILE_NAME));
}

export async function readBackupSummary({ folderPath }: { folderPath: string }) {
  const rawData = JSON.parse(await readTextFile(await join(folderPath, BACKUP_FILE_NAME))) as BackupDocument;
  return {
    export_date: rawData.export_date,
    total_albums: rawData.total_albums,
    total_tracks: rawData.total_tracks,
    total_artists: rawData.total_artists,
    total_likes: rawData.total_likes,
    total_offline_albums: rawData.total_offline_albums,
    total_folders: rawData.total_folders ?? 0,
    rawData
  };
}

/**
 * Replaces the database's contents with the document's, in one transaction over all fourteen
 * tables: a document that fails to write, or whose rows turn out bad on the way, leaves the
 * database exactly as it was. The rows are checked and written a batch at a time.
 */
export async function restoreBackupDocument(document: unknown): Promise<void> {
  const doc = checkBackupDocument(document);
  const prepare = documentRowSteps(doc.version);
  await musicDb.transaction('rw', ALL_TABLES.map((name) => musicDb.tableNamed(name)), async () => {
    await Promise.all(ALL_TABLES.map((name) => musicDb.tableNamed(name).clear()));
    try {
      for (const name of carriedTables(doc)) await putRowsInChunks(name, doc[name] as Rows, (batch, first) => prepare(name, batch, first));
    } catch (error) {
      throw asDocumentFault(error, 'The backup');
    }
    checkBackupTotals(doc);
  });
}

/** The restore from a backup's bytes, its tables parsed a batch at a time as they are written. */
export async function restoreFromBackupBytes(bytes: Uint8Array): Promise<void> {
  await restoreBackupDocument(readBackupBytes(bytes));
}

/** The restore from a picked file: its text. */
export async function restoreFromBackupText(text: string): Promise<void> {
  await restoreFromBackupBytes(new TextEncoder().encode(text));
}

/** The restore from a backup file, read as bytes: a large one is never held as one text. */
export async function restoreFromBackupFile(path: string): Promise<void> {
  await restoreFromBackupBytes(await readFile(path));
}

export async function restoreFromBackupFolder(folderPath: string): Promise<void> {
  await restoreFromBackupFile(await join(folderPath, BACKUP_FILE_NAME));
}
