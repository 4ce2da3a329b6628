// A generated collection as the text of a backup document. Imports nothing that needs the
// browser or the database, so a plain node script can run it.
import { assembleBackupDocument } from '../../web/db/backup-document';
import { generateCollection, type CollectionOptions } from '../../web/db/testing/collection';
import { EXPORTED_TABLES } from '../../web/db/transfer';

export function backupTextOfCollection(options: CollectionOptions, exportDate = new Date().toISOString()): string {
  const c = generateCollection(options) as unknown as Record<string, Array<Record<string, unknown>>>;
  const tables = Object.fromEntries(EXPORTED_TABLES.map((name) => [name, c[name]]));
  return JSON.stringify(assembleBackupDocument(tables, exportDate));
}

export function summary(text: string): string {
  const doc = JSON.parse(text);
  return `albums ${doc.total_albums}, tracks ${doc.total_tracks}, artists ${doc.total_artists}, ${(text.length / 1048576).toFixed(1)} MiB`;
}
