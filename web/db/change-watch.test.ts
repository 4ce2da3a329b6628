import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { freshMusicDb } from './testing/reset';
import { musicDb } from './db';
import { watchChanges, type ChangeWatch } from './change-watch';
import type { TrackRecord } from './records';

const track = (trackId: string, fields: Partial<TrackRecord> = {}): TrackRecord => ({
  trackId, indexType: 'track', albumId: 'a', artists: [], track: { no: 1, of: 2 }, disk: { no: 1 }, title: 'One', ...fields
});

let told: string[];
let listening: boolean;
let stop: () => void;

beforeEach(async () => {
  await freshMusicDb();
  await musicDb.tracks.bulkPut([track('t1'), track('t2')]);
  told = [];
  listening = true;
  const watch: ChangeWatch = { fields: { tracks: ['title', 'track'] }, listening: () => listening, changed: (table) => told.push(table) };
  stop = watchChanges(watch);
});
afterEach(() => stop());

describe('watched writes', () => {
  it.each<[string, () => Promise<unknown>, boolean]>([
    ['a row put again as it is', () => musicDb.tracks.put(track('t1')), false],
    ['an unwatched field changed', () => musicDb.tracks.update('t1', { duration: 3 }), false],
    ['a watched field changed', () => musicDb.tracks.update('t1', { title: 'Two' }), true],
    ['a nested watched value changed', () => musicDb.tracks.put(track('t1', { track: { no: 1, of: 3 } })), true],
    ['a watched field removed', () => musicDb.tracks.put({ ...track('t1'), title: undefined }), true],
    ['one row of many changed', () => musicDb.tracks.bulkPut([track('t1'), track('t2', { title: 'Two' })]), true],
    ['a row added by put', () => musicDb.tracks.put(track('t3')), true],
    ['a row added', () => musicDb.tracks.add(track('t3')), true],
    ['a row deleted', () => musicDb.tracks.delete('t1'), true],
    ['nothing deleted by a query that matched nothing', () => musicDb.tracks.where('albumId').equals('none').delete(), false],
    ['the table emptied', () => musicDb.tracks.clear(), true],
    ['another table written', () => musicDb.albums.put({ albumId: 'a', indexType: 'album', albumartists: [], tracks: 1 }), false]
  ])('%s: told %s', async (_what, write, expected) => {
    await write();
    expect(told).toEqual(expected ? ['tracks'] : []);
  });

  it('tells before the write lands, so a write then rolled back is heard as well', async () => {
    await expect(musicDb.transaction('rw', musicDb.tracks, async () => {
      await musicDb.tracks.update('t1', { title: 'Two' });
      throw new Error('rolled back');
    })).rejects.toThrow('rolled back');
    expect(told).toEqual(['tracks']);
    expect((await musicDb.tracks.get('t1'))?.title).toBe('One');
  });

  it('compares nothing while the watcher is not listening, and a failing watcher fails no write', async () => {
    listening = false;
    await musicDb.tracks.update('t1', { title: 'Two' });
    expect(told).toEqual([]);
    listening = true;
    const failing = watchChanges({ fields: { tracks: ['title'] }, listening: () => true, changed: () => { throw new Error('full'); } });
    await musicDb.tracks.update('t1', { title: 'Three' });
    failing();
    expect((await musicDb.tracks.get('t1'))?.title).toBe('Three');
    expect(told).toEqual(['tracks']);
  });
});
