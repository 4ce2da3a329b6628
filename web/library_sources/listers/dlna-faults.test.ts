// The DLNA listers against a scripted server that answers as faulty servers do: containers that
// list themselves or each other, NumberReturned that lies, a tree without end. Each listing ends,
// with every entry once, in a bounded number of Browse calls.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { addLibrary, loadLibraryRegistry } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { startBrowseServer } from '../../../tests/fakes/browse-server.mjs';
import { installImportHost, type ImportHost } from '../testing/import-host';
import { listDlnaFolderItems, listDlnaFolders, MAX_CONTAINER_DEPTH } from './dlna';

const ADDRESS = '10.9.9.9';
const BASE = `http://${ADDRESS}:8200`;
const LIBRARY = 'uuid:scripted';

interface Entry { container?: boolean; id: string; parentID: string; title: string; class?: string; res?: string }

let folder: string;
let host: ImportHost;
let children: (id: string) => Entry[] = () => [];
let numberReturned: ((entries: Entry[]) => unknown) | undefined;
let server: Awaited<ReturnType<typeof startBrowseServer>>;

beforeAll(async () => {
  folder = mkdtempSync(path.join(tmpdir(), 'velmar-browse-'));
  server = await startBrowseServer({
    listen: { path: path.join(folder, 'server.sock') },
    browse: (objectId: string, start: number, count: number) => {
      const all = children(objectId);
      const entries = all.slice(start, start + count);
      return { entries, totalMatches: all.length, ...(numberReturned ? { numberReturned: numberReturned(entries) } : {}) };
    }
  });
});
afterAll(async () => {
  await server.close();
  rmSync(folder, { recursive: true, force: true });
});
beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  host = installImportHost({ socketFor: (url) => (url.hostname === ADDRESS ? path.join(folder, 'server.sock') : undefined) });
  await loadLibraryRegistry({ reload: true });
  addLibrary({ libraryId: LIBRARY, type: 'dlna', ip: ADDRESS, href: `${BASE}/rootDesc.xml`, enabled: true });
  server.calls.length = 0;
  numberReturned = undefined;
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => host.dispose());

const album = (id: string, parentID = 'A'): Entry => ({ container: true, id, parentID, title: `Album ${id}` });
const tracks = (parent: string, count: number): Entry[] =>
  Array.from({ length: count }, (_, i) => ({ id: `${parent}/t${i}`, parentID: parent, title: `Track ${i}`, res: `${BASE}/MediaItems/${parent}-${i}.mp3` }));
const items = (sourceId: string) => listDlnaFolderItems({ sourceId, libraryId: LIBRARY });

describe('DLNA listers against a faulty server', () => {
  it.each([
    ['an album that lists itself', (id: string) => (id === 'X' ? [...tracks('X', 2), album('X')] : [])],
    ['two albums that list each other', (id: string) => (id === 'X' ? [...tracks('X', 2), album('Y', 'X')] : id === 'Y' ? [album('X', 'Y')] : [])]
  ])('%s: each container is read once', async (_name, tree) => {
    children = tree;
    const listed = await items('X');
    expect(listed.map((i) => i.title)).toEqual(['Track 0', 'Track 1']);
    expect(server.calls.length).toBeLessThanOrEqual(2);
  });

  it.each([
    ['1', () => 1],
    ['-1', () => -1],
    ['missing', () => '']
  ])('paging moves by the entries received when NumberReturned is %s', async (_name, claim) => {
    numberReturned = claim;
    children = (id) => (id === '1' ? [album('A', '1')].map((a) => ({ ...a, title: 'Album', class: 'object.container' })) : id === 'A' ? Array.from({ length: 1199 }, (_, i) => album(`A${i}`)) : id === 'A7' ? tracks('A7', 1199) : []);
    const { results } = await listDlnaFolders({ libraryId: LIBRARY, type: 'dlna' } as never);
    expect([results.length, new Set(results.map((r) => r.id)).size]).toEqual([1199, 1199]);
    // One page of container "1", twelve of a hundred albums.
    expect(server.calls.length).toBe(13);
    server.calls.length = 0;
    const listed = await items('A7');
    expect([listed.length, new Set(listed.map((i) => i.sourceTrackId)).size]).toEqual([1199, 1199]);
    expect(server.calls.map((c) => c.start)).toEqual([0, 200, 400, 600, 800, 1000]);
  });

  it('a server that repeats a page at every offset gives its entries once', async () => {
    children = () => [];
    const page = tracks('R', 50);
    server.calls.length = 0;
    const repeating = await startBrowseServer({
      listen: { path: path.join(folder, 'repeat.sock') },
      browse: () => ({ entries: page, totalMatches: 500 })
    });
    host.dispose();
    host = installImportHost({ socketFor: (url) => (url.hostname === ADDRESS ? path.join(folder, 'repeat.sock') : undefined) });
    try {
      const listed = await items('R');
      expect(listed.map((i) => i.title)).toEqual(page.map((t) => t.title));
      expect(repeating.calls.length).toBe(10);
    } finally {
      await repeating.close();
    }
  });

  it(`a tree nested deeper than ${MAX_CONTAINER_DEPTH} containers fails the listing with why`, async () => {
    children = (id) => [album(`${id}/deeper`, id), ...tracks(id, 1)];
    await expect(items('D')).rejects.toThrow(`DLNA server nests containers more than ${MAX_CONTAINER_DEPTH} deep below D`);
    expect(server.calls.length).toBe(MAX_CONTAINER_DEPTH + 1);
  });
});
