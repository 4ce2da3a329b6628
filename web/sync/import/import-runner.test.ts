// The import of another device's sync document through the interface's real path: the native
// HTTP facility (done in Node) to a loopback server, the document check, the database, the
// registry and the search index.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { addLibrary, buildSyncExport, listLibraries, loadLibraryRegistry, musicDb, secretWritesSettled, type SyncExport } from '$db';
import { generateCollection } from '$db/testing/collection';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { freshMusicDb } from '$db/testing/reset';
import { seedCollection } from '$db/testing/seed';
import { createHttpFacility, httpFacilityCommands } from '../../../tests/fakes/http-facility.mjs';
import { createImportStepRunner, type ImportStepRunner } from './import-runner.svelte';
import { downloadSyncDocument } from './sync-download';

// What the loopback desktop answers, by path; a held answer waits for `release`.
let routes: Record<string, (res: http.ServerResponse) => void> = {};
let held: Array<() => void> = [];
const server = http.createServer((req, res) => {
  const route = routes[new URL(req.url!, 'http://x').pathname];
  if (!route) return void res.writeHead(404).end('no such path');
  route(res);
});
let base = '';
const json = (body: unknown) => (res: http.ServerResponse) => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(body));
const holdThen = (answer: (res: http.ServerResponse) => void) => (res: http.ServerResponse) => void held.push(() => answer(res));

let facility: ReturnType<typeof createHttpFacility>;
let host: FakeNativeHost;
let document: SyncExport;

beforeAll(async () => {
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  // The other device's library, exported once.
  localStorage.clear();
  host = installNativeHost();
  await freshMusicDb();
  await loadLibraryRegistry({ reload: true });
  const c = generateCollection({ seed: 9, albums: 30, tracksPerAlbum: 4, sharedEvery: 5 });
  for (const library of c.libraries) addLibrary(library);
  await secretWritesSettled();
  await seedCollection(c);
  document = await buildSyncExport();
  host.dispose();
});
afterAll(() => new Promise<void>((ok) => {
  server.closeAllConnections();
  server.close(() => ok());
}));

beforeEach(async () => {
  routes = {};
  held = [];
  localStorage.clear();
  facility = createHttpFacility();
  host = installNativeHost({ extra: httpFacilityCommands(facility) });
  await freshMusicDb();
  await loadLibraryRegistry({ reload: true });
});
afterEach(() => {
  facility.close();
  host.dispose();
});

/** Runs the import and keeps every distinct state of the stage shown, as the page would see it. */
async function runRecording(runner: ImportStepRunner, src: string | undefined) {
  const seen: string[] = [];
  let done = false;
  const run = runner.run({ src }).finally(() => (done = true));
  while (!done) {
    const c = runner.current;
    const line = `${c.name} ${c.status} ${c.progress} ${c.label}`;
    if (seen.at(-1) !== line) seen.push(line);
    if (held.length && line.startsWith('Downloading active')) held.shift()!();
    await new Promise((r) => setImmediate(r));
  }
  expect(await run).toBe(true);
  return seen;
}

const captured: Array<[string, Record<string, unknown>]> = [];
const runnerWith = (download?: (src: string) => ReturnType<typeof downloadSyncDocument>) =>
  createImportStepRunner({ download, capture: (name, properties) => void captured.push([name, properties]) });
const tableCounts = async () => ({ albums: await musicDb.albums.count(), tracks: await musicDb.tracks.count(), artists: await musicDb.artists.count() });

describe('the import runner', () => {
  it('downloads, inserts, re-indexes and completes; the bar shows 40 while downloading and 60 while inserting; twice duplicates nothing', async () => {
    routes['/download/db'] = holdThen(json(document));
    captured.length = 0;
    const runner = runnerWith();
    const seen = await runRecording(runner, `${base}/download/db?code=0042`);
    expect(runner.error).toBe('');
    expect(runner.isComplete).toBe(true);
    expect(seen).toContain('Downloading active 40 Downloading database...');
    expect(seen).toContain('Inserting active 60 Importing records...');
    expect(runner.stages.map((s) => [s.name, s.status, s.label, s.progress])).toEqual([
      ['Initializing', 'success', 'Done', 20],
      ['Downloading', 'success', 'Download complete.', 40],
      ['Inserting', 'success', 'Database updated.', 60],
      ['Indexing', 'success', 'Done', 80],
      ['Complete', 'success', 'Done', 100]
    ]);
    const counts = { albums: document.total_albums, tracks: document.total_tracks, artists: document.total_artists };
    expect(await tableCounts()).toEqual(counts);
    expect(captured).toEqual([['database_synced', { albums_count: document.total_albums }]]);
    // the other device's libraries, enabled
    expect(listLibraries().map((l) => [l.libraryId, l.enabled]).sort()).toEqual(document.libraries.map((l) => [l.libraryId, true]).sort());

    routes['/download/db'] = json(document);
    await runner.run({ src: `${base}/download/db?code=0042` });
    expect(runner.isComplete).toBe(true);
    expect(await tableCounts()).toEqual(counts);
    expect(listLibraries()).toHaveLength(document.libraries.length);
  });

  it('a document without albums reports "Unknown"; another device\'s folder libraries are not taken', async () => {
    const folder = { libraryId: 'filesystem-1a2b3c4d', type: 'filesystem', rootPath: '/home/them/Music' };
    routes['/empty'] = json({ ...document, total_albums: 0, albums: [], tracks: [], libraries: [folder] });
    captured.length = 0;
    const runner = runnerWith();
    await runner.run({ src: `${base}/empty` });
    expect(runner.isComplete).toBe(true);
    expect(captured).toEqual([['database_synced', { albums_count: 'Unknown' }]]);
    expect(listLibraries()).toEqual([]);
  });

  it.each([
    { name: 'no address', src: undefined, stage: 'Initializing', error: 'Missing import URL.' },
    { name: 'an empty address', src: '', stage: 'Initializing', error: 'Missing import URL.' },
    { name: 'a refusal', src: '/busy', stage: 'Downloading', error: 'HTTP 503' },
    { name: 'a newer database version', src: '/newer', stage: 'Inserting', error: 'The sync document is from database version 67, newer than version 66 of this program' },
    { name: 'a list instead of a document', src: '/list', stage: 'Inserting', error: 'The sync document is not a database document' },
    { name: 'a text that is not JSON', src: '/text', stage: 'Downloading', error: /^The download is not a sync document: / },
    { name: 'a document beyond the size limit', src: '/big', stage: 'Downloading', error: 'The sync document is larger than 1 MiB; nothing was imported.' },
    { name: 'nobody listening', src: 'http://127.0.0.1:9/download/db?code=1234', stage: 'Downloading', error: /^request to http:\/\/127\.0\.0\.1:9\/download\/db\?code=\*\*\*\* failed: connection refused/ }
  ])('$name fails stage $stage and leaves the database as it was', async ({ src, stage, error }) => {
    await musicDb.albums.put({ albumId: 'own', indexType: 'album', albumartists: [], tracks: 1 });
    routes['/busy'] = (res) => res.writeHead(503, { 'content-type': 'text/plain; charset=utf-8' }).end('Sync data timeout');
    routes['/newer'] = json({ ...document, version: 67 });
    routes['/list'] = json([document]);
    routes['/text'] = (res) => res.writeHead(200, { 'content-type': 'application/json' }).end('Sync data not ready');
    routes['/big'] = json({ ...document, padding: 'x'.repeat(1024 * 1024) });
    const runner = runnerWith((url) => downloadSyncDocument(url, { maxBytes: 1024 * 1024 }));
    await runner.run({ src: src?.startsWith('/') ? base + src : src });
    expect(runner.error).toMatch(error);
    const failed = runner.stages.findIndex((s) => s.name === stage);
    expect(runner.stages.map((s) => s.status)).toEqual(runner.stages.map((_, i) => (i < failed ? 'success' : i === failed ? 'error' : 'pending')));
    expect(runner.stages[failed].label).toBe('Failed');
    expect(runner.current.name).toBe(stage);
    expect((await musicDb.albums.toArray()).map((a) => a.albumId)).toEqual(['own']);
    expect(await musicDb.tracks.count()).toBe(0);
    expect(listLibraries()).toEqual([]);
  });

  it('refuses a second import while one runs, and the running one goes on', async () => {
    routes['/download/db'] = holdThen(json(document));
    const runner = runnerWith();
    const first = runner.run({ src: `${base}/download/db` });
    await expect(runner.run({ src: `${base}/other` })).resolves.toBe(false);
    expect(runner.src).toBe(`${base}/download/db`);
    while (!held.length) await new Promise((r) => setImmediate(r));
    held.shift()!();
    await first;
    expect(runner.isComplete).toBe(true);
    expect(await musicDb.albums.count()).toBe(document.total_albums);
  });
});

describe('the sync document download', () => {
  it.each([
    { name: 'a declared length beyond the limit', chunked: false },
    { name: 'a streamed body that grows beyond the limit', chunked: true }
  ])('stops at $name', async ({ chunked }) => {
    let sent = 0;
    routes['/big'] = (res) => {
      res.writeHead(200, chunked ? { 'content-type': 'application/json' } : { 'content-type': 'application/json', 'content-length': String(10 * 1024 * 1024) });
      const piece = Buffer.alloc(64 * 1024, 32);
      const more = () => {
        while (sent < 10 * 1024 * 1024 && res.write(piece)) sent += piece.length;
        if (sent < 10 * 1024 * 1024) res.once('drain', more);
        else res.end();
      };
      more();
    };
    await expect(downloadSyncDocument(`${base}/big`, { maxBytes: 256 * 1024 })).rejects.toThrow('The sync document is larger than 262144 bytes; nothing was imported.');
  });

  it('gives up on an answer that does not complete within the total limit', async () => {
    routes['/stall'] = (res) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.write('{"version":66,');
    };
    await expect(downloadSyncDocument(`${base}/stall`, { totalTimeoutMs: 300 })).rejects.toThrow('The sync document did not arrive within 0.3 seconds; nothing was imported.');
  });
});
