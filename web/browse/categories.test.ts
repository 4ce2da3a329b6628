import { beforeEach, describe, expect, it } from 'vitest';
import { addLibrary, loadLibraryRegistry, musicDb, type AlbumRecord } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { browseCategories } from './categories';
import { browseParentPath, browseSection, categoryBackPath, isBrowseSection } from './sections';

const album = (albumId: string, fields: Partial<AlbumRecord> = {}): AlbumRecord =>
  ({ albumId, indexType: 'album', albumartists: [], tracks: 8, musicbrainz: { status: 'tagged', matchedAt: '' }, ...fields });
const ids = (n: number, prefix = 'al') => Array.from({ length: n }, (_, i) => `${prefix}-${String(i).padStart(3, '0')}`);

beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  await loadLibraryRegistry({ reload: true });
});

describe('category pages', () => {
  it.each([
    [20, [20, false]],
    [21, [20, true]]
  ])('%i albums: first page %j', async (n, [first, more]) => {
    await musicDb.albums.bulkPut(ids(n).map((id) => album(id, { format: 'lp' })));
    const page = await browseCategories.lps.fetcher();
    expect([page.items.length, page.hasMore]).toEqual([first, more]);
    expect(page.items.map((a) => a.index)).toEqual(Array.from({ length: first }, (_, i) => i));
    if (more) {
      const next = await browseCategories.lps.fetcher({ offset: 20 });
      expect(next.items.map((a) => [a.albumId, a.index])).toEqual([['al-020', 20]]);
      expect(next.hasMore).toBe(false);
    }
  });

  it('lists EPs before singles, each in album-id order', async () => {
    await musicDb.albums.bulkPut([album('c', { format: 'single' }), album('a', { format: 'single' }), album('d', { format: 'ep' }), album('b', { format: 'ep' }), album('e', { format: 'lp' })]);
    expect((await browseCategories.eps.fetcher()).items.map((a) => a.albumId)).toEqual(['b', 'd', 'a', 'c']);
    expect(await browseCategories.eps.count()).toBe(4);
  });

  it.each([
    [0, []],
    [5, ['lps', 'incomplete-lps']],
    [6, ['lps']]
  ])('an LP with %i tracks is in %j', async (tracks, expected) => {
    await musicDb.albums.put(album('x', { format: 'lp', tracks }));
    const inCategory = [];
    for (const id of ['lps', 'incomplete-lps']) if ((await browseCategories[id].count()) === 1) inCategory.push(id);
    expect(inCategory).toEqual(expected);
  });

  it('lists albums without tracks in the full-pass categories and by creation time in latest-albums', async () => {
    await musicDb.albums.bulkPut([
      album('a', { tracks: 0, createdAt: '2024-01-01T00:00:00.000Z', musicbrainz: { status: 'none', matchedAt: '', enrichError: 'boom' }, libraryIds: ['l1', 'l2'], sourceIds: ['f1', 'f2'] }),
      album('b', { tracks: 3, createdAt: '2025-01-01T00:00:00.000Z' })
    ]);
    expect((await browseCategories['latest-albums'].fetcher()).items.map((a) => a.albumId)).toEqual(['b', 'a']);
    for (const id of ['missing-mbid', 'duplicates', 'folder-duplicates', 'sync-failed']) expect(await browseCategories[id].count()).toBe(1);
    expect(await browseCategories['missing-release-type'].count()).toBe(1);
    // An album written without createdAt is in no list of that index, but it is an album all the same.
    await musicDb.albums.put(album('c', { tracks: 2 }));
    expect(await browseCategories['latest-albums'].count()).toBe(3);
  });

  it('the offline category follows the album downloads rows, newest first, dropping vanished albums', async () => {
    await musicDb.albums.bulkPut([album('a'), album('b')]);
    await musicDb.downloads.bulkPut([
      { itemId: 'a', type: 'album', offlineAt: '2024-01-01T00:00:00.000Z' },
      { itemId: 'b', type: 'album', offlineAt: '2024-02-01T00:00:00.000Z' },
      { itemId: 'gone', type: 'album', offlineAt: '2024-03-01T00:00:00.000Z' },
      { itemId: 't', type: 'track', offlineAt: '2024-04-01T00:00:00.000Z' }
    ]);
    expect((await browseCategories.offline.fetcher()).items.map((a) => [a.albumId, a.index])).toEqual([['b', 0], ['a', 1]]);
    expect(await browseCategories.offline.count()).toBe(3);
  });

  it('has 33 categories', () => expect(Object.keys(browseCategories)).toHaveLength(33));
});

describe('sections', () => {
  it('personal has five tiles, the playlist one disabled, and one entry per enabled library', () => {
    addLibrary({ libraryId: 'l2', type: 'smb', enabled: true, friendlyName: 'NAS', importedAt: '2024-02-01 10:00' });
    addLibrary({ libraryId: 'l1', type: 'filesystem', enabled: true, friendlyName: 'Music', importedAt: '2024-01-01 10:00' });
    addLibrary({ libraryId: 'l3', type: 'filesystem', enabled: false, friendlyName: 'Off' });
    const personal = browseSection('personal')!;
    expect(personal.primary.map((t) => t.path.split('/').pop())).toEqual(['offline', 'liked', 'listen-later', 'latest-albums', 'playlist']);
    expect(personal.primary[4]).toMatchObject({ disabled: true, subtitle: '(coming soon)' });
    expect(personal.secondary.map((t) => [t.name, t.testId, t.path])).toEqual([
      ['Music', 'library-l1', '/app/browse/library/l1'],
      ['NAS', 'library-l2', '/app/browse/library/l2']
    ]);
    expect(browseSection('format')!.secondary).toHaveLength(11);
    expect(browseSection('genre')!.secondary).toEqual([]);
  });

  it.each([
    ['lps', undefined, false],
    ['format', 'format', true]
  ])('browseSection(%j)', (id, expected, section) => {
    expect(browseSection(id)?.id).toBe(expected);
    expect(isBrowseSection(id)).toBe(section);
  });

  it.each([
    ['recommended', '/app/browse/personal'],
    ['missing-sources', '/app/browse/organize'],
    ['dj-mixes', '/app/browse/format'],
    ['non-music', '/app/browse/genre']
  ])('the parent of %s is %s', (id, path) => expect(browseParentPath(id)).toBe(path));

  it('a category without a parent fails, and its page goes back to the hub', () => {
    expect(() => browseParentPath('missing-release-type')).toThrow('CRITICAL | Unknown browse category parent | missing-release-type');
    expect(() => browseParentPath('toString')).toThrow('CRITICAL | Unknown browse category parent');
    expect(categoryBackPath('missing-release-type')).toBe('/app/browse');
  });
});
