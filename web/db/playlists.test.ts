import { beforeEach, describe, expect, it, vi } from 'vitest';
import { countCovers, deleteCover, getCover, markCoverAvailable, markCoverMissing } from './covers';
import { musicDb } from './db';
import { countLikedAlbums, isLiked, likedAlbums, toggleLike } from './likes';
import { addToListenLater, appendToPlaylist, ensureListenLaterPlaylist, getPlaylistTracks, isInListenLater, listenLaterPlaylistId, removeFromPlaylist } from './playlists';
import { freshMusicDb } from './testing/reset';

beforeEach(freshMusicDb);

const order = async () => (await getPlaylistTracks(listenLaterPlaylistId)).map((r) => [r.trackId, r.position]);
const updatedAt = async () => (await musicDb.playlists.get(listenLaterPlaylistId))!.updatedAt;

describe('listen later', () => {
  it('keeps positions without gaps through additions and removals', async () => {
    for (const t of ['A', 'B', 'C']) await addToListenLater(t);
    expect(await order()).toEqual([['A', 0], ['B', 1], ['C', 2]]);
    await removeFromPlaylist({ playlistId: listenLaterPlaylistId, trackId: 'B' });
    expect(await order()).toEqual([['A', 0], ['C', 1]]);
    await addToListenLater('B');
    expect(await order()).toEqual([['A', 0], ['C', 1], ['B', 2]]);
    expect(await isInListenLater('B')).toBe(true);
  });

  it('changes nothing, not even updatedAt, for a present addition or an absent removal', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      vi.setSystemTime(new Date('2024-01-01T00:00:00.000Z'));
      await addToListenLater('A');
      vi.setSystemTime(new Date('2024-01-02T00:00:00.000Z'));
      await addToListenLater('A');
      await removeFromPlaylist({ playlistId: listenLaterPlaylistId, trackId: 'Z' });
      expect(await updatedAt()).toBe('2024-01-01T00:00:00.000Z');
      expect(await order()).toEqual([['A', 0]]);
      await removeFromPlaylist({ playlistId: listenLaterPlaylistId, trackId: 'A' });
      expect(await updatedAt()).toBe('2024-01-02T00:00:00.000Z');
      expect(await order()).toEqual([]);
      expect(await musicDb.playlists.count()).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('two concurrent additions of one track leave one row', async () => {
    await ensureListenLaterPlaylist();
    await Promise.all([appendToPlaylist({ playlistId: listenLaterPlaylistId, trackId: 'A' }), appendToPlaylist({ playlistId: listenLaterPlaylistId, trackId: 'A' })]);
    expect(await order()).toEqual([['A', 0]]);
    expect(await ensureListenLaterPlaylist()).toMatchObject({ id: 'listen-later', name: 'Listen Later' });
  });

  it('a failing renumbering undoes the removal', async () => {
    for (const t of ['A', 'B', 'C']) await addToListenLater(t);
    const spy = vi.spyOn(musicDb.playlistTracks, 'bulkPut').mockRejectedValueOnce(new Error('disk full'));
    vi.spyOn(console, 'info').mockImplementation(() => {});
    await expect(removeFromPlaylist({ playlistId: listenLaterPlaylistId, trackId: 'A' })).rejects.toThrow('disk full');
    spy.mockRestore();
    expect(await order()).toEqual([['A', 0], ['B', 1], ['C', 2]]);
  });
});

describe('likes and covers', () => {
  it('toggles likes and lists liked albums in like order, leaving out deleted ones', async () => {
    await musicDb.albums.bulkPut(['X', 'Y', 'Z'].map((albumId) => ({ albumId, indexType: 'album' as const, albumartists: [], tracks: 1 })));
    await toggleLike({ itemId: 'Y', type: 'album' });
    await toggleLike({ itemId: 'X', type: 'album' });
    await toggleLike({ itemId: 'Z', type: 'album' });
    await toggleLike({ itemId: 'Z', type: 'album' });
    expect(await isLiked({ itemId: 'Z', type: 'album' })).toBe(false);
    expect((await likedAlbums()).map((a) => a.albumId)).toEqual(['Y', 'X']);
    await musicDb.albums.delete('Y');
    expect((await likedAlbums()).map((a) => a.albumId)).toEqual(['X']);
    expect(await countLikedAlbums()).toBe(2);
    await musicDb.likes.add({ itemId: 'X', type: 'album', date: 'dup' });
    await toggleLike({ itemId: 'X', type: 'album' });
    expect(await isLiked({ itemId: 'X', type: 'album' })).toBe(false);
  });

  it('replaces cover records and deletes them', async () => {
    await markCoverAvailable('X', ['X-cover.png']);
    expect(await getCover('X')).toMatchObject({ status: 'available', paths: ['X-cover.png'] });
    await markCoverMissing('X');
    expect(await getCover('X')).toMatchObject({ status: 'missing', paths: [] });
    expect(await countCovers()).toBe(1);
    await deleteCover('X');
    expect(await getCover('X')).toBeUndefined();
  });
});
