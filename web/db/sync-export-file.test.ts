// The sync document as written to its file in parts against the document as one compact text:
// the same bytes for the same collection, and a file that is replaced only when whole.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { musicDb } from './db';
import { addLibrary, loadLibraryRegistry, secretWritesSettled } from './registry.svelte';
import { buildSyncExport } from './sync-export';
import { writeSyncExportFile } from './sync-export-file';
import { generateCollection, type CollectionOptions } from './testing/collection';
import { installNativeHost, type FakeNativeHost } from './testing/native-host';
import { freshMusicDb } from './testing/reset';
import { seedCollection } from './testing/seed';

let host: FakeNativeHost;
const file = () => nodePath.join(host.root, 'sync-database.json');
beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  host = installNativeHost();
  await loadLibraryRegistry({ reload: true });
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-05-04T03:02:01.123Z'));
});
afterEach(() => {
  vi.useRealTimers();
  host.dispose();
});

async function seed(options: CollectionOptions, libraries = true) {
  const c = generateCollection(options);
  if (libraries) for (const library of c.libraries) addLibrary(library);
  await secretWritesSettled();
  await seedCollection(c);
  return c;
}

/** The file as written in parts beside the document built whole and turned into text at once. */
async function bothTexts(options: { includeLyrics?: boolean } = {}) {
  await writeSyncExportFile(file(), options);
  return { parts: readFileSync(file(), 'utf8'), whole: JSON.stringify(await buildSyncExport(options)) };
}

describe('the sync document written in parts', () => {
  it.each([
    // Folder libraries' albums left out, shared albums among them, non-BMP names, a WAV album;
    // more tracks than one read and more text than one write.
    ['a mixed collection over several batches and writes', { seed: 11, albums: 330, tracksPerAlbum: 7, sharedEvery: 4, edgeRows: true }, {}],
    ['with lyrics asked for', { seed: 12, albums: 20, tracksPerAlbum: 3, edgeRows: true }, { includeLyrics: true }],
    ['of an empty database', { albums: 0, tracksPerAlbum: 0 }, {}]
  ] as const)('is the same text as the document built whole: %s', async (_, collection, options) => {
    await seed(collection);
    const { parts, whole } = await bothTexts(options);
    expect(parts.length).toBe(whole.length);
    expect(parts === whole).toBe(true);
  });

  it('is the same text when tracks whose album is gone fall among the included albums, and when no library is registered', async () => {
    const c = await seed({ seed: 13, albums: 60, tracksPerAlbum: 2, sharedEvery: 3 });
    const ids = c.albums.map((a) => a.albumId).sort();
    // Ids between two included albums, and before and after every album.
    const orphans = [`${ids[10]}0`, `${ids[30]}zz`, 'album-', 'album-~'].map((albumId, i) => ({ ...c.tracks[i], trackId: `track-orphan-${i}`, albumId }));
    await musicDb.tracks.bulkPut(orphans);
    let { parts, whole } = await bothTexts();
    expect(parts === whole).toBe(true);
    expect(JSON.parse(parts).tracks.some((t: { trackId: string }) => t.trackId.startsWith('track-orphan'))).toBe(false);
    localStorage.clear();
    await loadLibraryRegistry({ reload: true });
    ({ parts, whole } = await bothTexts());
    expect(parts === whole).toBe(true);
    expect(JSON.parse(parts).total_albums).toBe(c.albums.length);
  });

  it('is the same text when the tracks written have fewer digits than the table has rows', async () => {
    // Nine tracks of three albums and one whose album is gone: ten rows, nine in the document.
    const c = await seed({ seed: 15, albums: 3, tracksPerAlbum: 3, sharedEvery: 0 }, false);
    expect(c.tracks.length).toBe(9);
    await musicDb.tracks.put({ ...c.tracks[0], trackId: 'track-orphan', albumId: 'album-gone' });
    const { parts, whole } = await bothTexts();
    expect(parts === whole).toBe(true);
    expect(JSON.parse(parts).total_tracks).toBe(9);
  });

  it('replaces the file only when whole: a failing write leaves the old one and no part behind', async () => {
    await seed({ seed: 14, albums: 300, tracksPerAlbum: 8 });
    writeFileSync(file(), '{"old":true}');
    let writes = 0;
    const write = host.builtIn('plugin:fs|write_file');
    host.handle('plugin:fs|write_file', async (bytes: Uint8Array, headers?: Record<string, string>) => {
      if (++writes === 2) throw 'No space left on device (os error 28)';
      return write(bytes, headers);
    });
    await expect(writeSyncExportFile(file())).rejects.toBe('No space left on device (os error 28)');
    expect(readFileSync(file(), 'utf8')).toBe('{"old":true}');
    expect(readdirSync(host.root).filter((name) => name.startsWith('sync-database'))).toEqual(['sync-database.json']);
  });
});
