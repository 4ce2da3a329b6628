import { readFileSync, writeFileSync } from 'node:fs';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backupDatabase, backupExists, readBackupSummary, restoreBackupDocument, restoreFromBackupFolder, restoreFromBackupText } from './backup';
import { musicDb } from './db';
import { EXPORTED_TABLES } from './transfer';
import { expectedCounts, generateCollection, type GeneratedCollection } from './testing/collection';
import { installNativeHost, type FakeNativeHost } from './testing/native-host';
import { freshMusicDb } from './testing/reset';
import { seedCollection, snapshotTables } from './testing/seed';

let host: FakeNativeHost;
beforeEach(async () => { await freshMusicDb(); host = installNativeHost(); });
afterEach(() => host.dispose());

const options = { seed: 7, albums: 30, tracksPerAlbum: 6, edgeRows: true };
let collection: GeneratedCollection;
const folder = () => nodePath.join(host.root, 'backups', 'nested');
const file = () => nodePath.join(folder(), 'database.json');

async function seeded() {
  collection = generateCollection(options);
  await seedCollection(collection);
  return snapshotTables(EXPORTED_TABLES);
}

describe('backup and restore', () => {
  it('gives back every row of the ten tables after a restore', async () => {
    const before = await seeded();
    const { fullPath } = await backupDatabase({ folderPath: folder() });
    expect(fullPath).toBe(file());
    const text = readFileSync(fullPath, 'utf8');
    expect(text.startsWith('{"version":66,"export_date":"')).toBe(true);
    expect(text).not.toContain('\n');
    const summary = await readBackupSummary({ folderPath: folder() });
    expect(summary).toMatchObject({ total_albums: expectedCounts(options).albums, total_tracks: expectedCounts(options).tracks, total_folders: collection.folders.length, total_offline_albums: collection.downloads.length });
    await musicDb.albums.clear();
    await musicDb.selections.add({ key: 'random-album-selection', lastUpdate: 'T', selectedIds: [] });
    await restoreFromBackupFolder(folder());
    expect(await snapshotTables(EXPORTED_TABLES)).toEqual(before);
    for (const table of ['covers', 'logs', 'selections', 'recommendations']) expect(await musicDb.tableNamed(table).count()).toBe(0);
  });

  it('backs up an empty database as zero totals and empty tables', async () => {
    await backupDatabase({ folderPath: folder() });
    const doc = JSON.parse(readFileSync(file(), 'utf8'));
    expect(Object.keys(doc)).toEqual(['version', 'export_date', 'total_albums', 'total_tracks', 'total_artists', 'total_likes', 'total_offline_albums', 'total_folders', ...EXPORTED_TABLES]);
    for (const table of EXPORTED_TABLES) expect(doc[table]).toEqual([]);
    expect(await backupExists({ folderPath: folder() })).toBe(true);
    expect(await backupExists({ folderPath: host.root })).toBe(false);
    await expect(backupDatabase({ folderPath: '' })).rejects.toThrow('folderPath is required for backupDatabase');
  });

  it('reads a summary without total_folders as 0', async () => {
    await backupDatabase({ folderPath: folder() });
    const doc = JSON.parse(readFileSync(file(), 'utf8'));
    delete doc.total_folders;
    writeFileSync(file(), JSON.stringify(doc));
    expect((await readBackupSummary({ folderPath: folder() })).total_folders).toBe(0);
  });

  const corruptions: Array<[string, (text: string, doc: any) => string, RegExp]> = [
    ['a truncated file', (text) => text.slice(0, Math.floor(text.length / 2)), /not valid JSON/],
    ['an empty file', () => '', /not valid JSON/],
    ['a list', () => '[]', /not a database document/],
    ['no version', (_, doc) => JSON.stringify({ ...doc, version: undefined }), /no database version/],
    ['a newer version', (_, doc) => JSON.stringify({ ...doc, version: 67 }), /newer than version 66/],
    ['a table that is not a list', (_, doc) => JSON.stringify({ ...doc, tracks: { a: 1 } }), /"tracks" is not a list/],
    ['a row without its key', (_, doc) => JSON.stringify({ ...doc, albums: [...doc.albums, { title: 'x' }] }), /has no albumId/],
    ['totals that do not match', (_, doc) => JSON.stringify({ ...doc, tracks: doc.tracks.slice(1) }), /total_tracks/],
    ['a like id that is not a number', (_, doc) => JSON.stringify({ ...doc, likes: [{ ...doc.likes[0], id: 'x' }, ...doc.likes.slice(1)] }), /id that is not a number/]
  ];

  it.each(corruptions)('refuses %s and changes nothing', async (_, corrupt, message) => {
    await seeded();
    await backupDatabase({ folderPath: folder() });
    const text = readFileSync(file(), 'utf8');
    await musicDb.albums.delete(collection.albums[0].albumId);
    const before = await snapshotTables(EXPORTED_TABLES);
    await expect(restoreFromBackupText(corrupt(text, JSON.parse(text)))).rejects.toThrow(message);
    expect(await snapshotTables(EXPORTED_TABLES)).toEqual(before);
  });

  it('leaves the database as it was when writing the restored rows fails', async () => {
    const before = await seeded();
    const spy = vi.spyOn(musicDb.tableNamed('tracks'), 'bulkPut').mockImplementation(() => Promise.reject(new Error('QuotaExceededError')) as never);
    await expect(restoreBackupDocument({ version: 66, export_date: 'x', albums: [{ albumId: 'new' }], tracks: [{ trackId: 't', albumId: 'new' }] })).rejects.toThrow('QuotaExceededError');
    spy.mockRestore();
    expect(await snapshotTables(EXPORTED_TABLES)).toEqual(before);
  });

  it('brings an older backup through the same upgrade rules', async () => {
    await restoreBackupDocument({
      version: 60,
      export_date: '2020-01-01T00:00:00.000Z',
      albums: [{ albumId: 'x', libraryId: 'a', libraryIds: ['b', 'a', 'b'], sourceId: 's', updateDate: '2020-01-01T00:00:00.000Z', tracks: 1 }],
      tracks: [{ trackId: 't', albumId: 'x', libraryId: 'a' }],
      covers: [{ albumId: 'x', paths: ['x-cover.jpg'] }]
    });
    const album = await musicDb.albums.get('x');
    expect(album).toMatchObject({ libraryIds: ['b', 'a'], sourceIds: ['s'], updatedAt: '2020-01-01T00:00:00.000Z', createdAt: '2020-01-01T00:00:00.000Z' });
    expect(album).not.toHaveProperty('updateDate');
    expect(await musicDb.tracks.get('t')).not.toHaveProperty('libraryId');
    expect((await musicDb.covers.get('x'))!.status).toBe('available');
  });
});
