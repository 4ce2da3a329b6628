// The playback history over the real database layer (fake-indexeddb): the 10-second step as a
// table of runs, trimming, the reads of the history page and the browse lists.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { musicDb, type PlaybackHistoryRecord } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { albumPlayStats, historyPage } from './history';
import { createHistoryStep, type PlaybackSnapshot } from './history-step';
import { recentTracks } from '$browse/lists/history-lists';

const features = (playbackHistory: Partial<{ enabled: boolean; threshold: number; maxEntries: number }> = {}) => ({
  playbackHistory: { enabled: true, threshold: 40, maxEntries: 20000, ...playbackHistory }
});

const at = (trackId: string, relTime: number, more: Partial<PlaybackSnapshot> = {}): PlaybackSnapshot => ({
  rendererId: 'local-renderer', trackId, albumId: `album-of-${trackId}`, isPlaying: true, relTime, duration: 100, ...more
});

const rows = () => musicDb.playbackHistory.orderBy('id').toArray();
const brief = (list: PlaybackHistoryRecord[]) => list.map((r) => ({ trackId: r.trackId, rendererId: r.rendererId, playbackDuration: r.playbackDuration, playbackPercentage: r.playbackPercentage }));

beforeEach(async () => {
  await freshMusicDb();
  vi.useRealTimers();
});

describe('the history step', () => {
  // Each case: the snapshots the step sees, one per tick, and the rows left afterwards.
  const cases: Array<{ name: string; steps: PlaybackSnapshot[]; settings?: Parameters<typeof features>[0]; expected: ReturnType<typeof brief> }> = [
    {
      name: 'a previous track at 39 % is dropped when the next one starts',
      steps: [at('a', 0), at('a', 39), at('b', 0)],
      expected: [{ trackId: 'b', rendererId: 'local-renderer', playbackDuration: 0, playbackPercentage: 0 }]
    },
    {
      name: 'a previous track at exactly the threshold stays',
      steps: [at('a', 0), at('a', 40), at('b', 0)],
      expected: [
        { trackId: 'a', rendererId: 'local-renderer', playbackDuration: 40, playbackPercentage: 40 },
        { trackId: 'b', rendererId: 'local-renderer', playbackDuration: 0, playbackPercentage: 0 }
      ]
    },
    {
      name: 'a position past the end counts as 100 % and keeps its seconds',
      steps: [at('a', 0, { duration: 240 }), at('a', 250, { duration: 240 })],
      expected: [{ trackId: 'a', rendererId: 'local-renderer', playbackDuration: 250, playbackPercentage: 100 }]
    },
    {
      name: 'paused playback writes nothing',
      steps: [at('a', 0, { isPlaying: false }), at('a', 30, { isPlaying: false })],
      expected: []
    },
    {
      name: 'a pause and its resume keep one row',
      steps: [at('a', 0), at('a', 20), at('a', 20, { isPlaying: false }), at('a', 20, { isPlaying: false }), at('a', 50)],
      expected: [{ trackId: 'a', rendererId: 'local-renderer', playbackDuration: 50, playbackPercentage: 50 }]
    },
    {
      name: 'the feature switched off writes nothing',
      steps: [at('a', 0), at('a', 50)],
      settings: { enabled: false },
      expected: []
    },
    {
      name: 'an unknown duration stays at 0 % and the row goes at the next track',
      steps: [at('a', 0, { duration: 0 }), at('a', 90, { duration: 0 }), at('b', 0)],
      expected: [{ trackId: 'b', rendererId: 'local-renderer', playbackDuration: 0, playbackPercentage: 0 }]
    },
    {
      name: 'seeking back lowers the percentage of the same row',
      steps: [at('a', 0), at('a', 80), at('a', 10)],
      expected: [{ trackId: 'a', rendererId: 'local-renderer', playbackDuration: 10, playbackPercentage: 10 }]
    },
    {
      name: 'two renderers used in turn keep their own newest rows',
      steps: [at('a', 0), at('a', 10), at('b', 0, { rendererId: 'renderer-x' }), at('b', 60, { rendererId: 'renderer-x' }), at('c', 0), at('d', 0, { rendererId: 'renderer-x' })],
      expected: [
        { trackId: 'b', rendererId: 'renderer-x', playbackDuration: 60, playbackPercentage: 60 },
        { trackId: 'c', rendererId: 'local-renderer', playbackDuration: 0, playbackPercentage: 0 },
        { trackId: 'd', rendererId: 'renderer-x', playbackDuration: 0, playbackPercentage: 0 }
      ]
    }
  ];

  for (const { name, steps, settings, expected } of cases) {
    it(name, async () => {
      const step = createHistoryStep();
      for (const snapshot of steps) await step(snapshot, features(settings));
      expect(brief(await rows())).toEqual(expected);
    });
  }

  it('a track that was not playing at the previous step starts a new row, even when it names the newest row\'s track', async () => {
    // An earlier run (another day) left a row for "a" at 70 %; this run's step never saw it play.
    await musicDb.playbackHistory.add({ trackId: 'a', albumId: 'album-of-a', rendererId: 'local-renderer', timestamp: Date.UTC(2024, 0, 1), playbackDuration: 70, playbackPercentage: 70 });
    const step = createHistoryStep();
    const before = Date.now();
    await step(at('a', 0), features());
    await step(at('a', 30), features());
    const list = await rows();
    expect(brief(list)).toEqual([
      { trackId: 'a', rendererId: 'local-renderer', playbackDuration: 70, playbackPercentage: 70 },
      { trackId: 'a', rendererId: 'local-renderer', playbackDuration: 30, playbackPercentage: 30 }
    ]);
    expect(list[0].timestamp).toBe(Date.UTC(2024, 0, 1));
    expect(list[1].timestamp).toBeGreaterThanOrEqual(before);
  });

  it.each([
    // The interface reloaded 35 s into a track the native player went on playing: one row.
    { name: 'a row made after this playback began is continued by a new run', madeAgo: 30000, played: 20, at: 35, rows: [{ playbackDuration: 35, playbackPercentage: 35 }] },
    { name: 'so is one made up to a step later than the position says (first sighting, a short pause)', madeAgo: 44000, played: 20, at: 35, rows: [{ playbackDuration: 35, playbackPercentage: 35 }] },
    // The same track started again five minutes after the row was made: a new playback.
    { name: 'a row made before this playback began is left, and the playback gets a row of its own', madeAgo: 300000, played: 90, at: 12, rows: [{ playbackDuration: 90, playbackPercentage: 90 }, { playbackDuration: 0, playbackPercentage: 0 }] }
  ])('$name', async ({ madeAgo, played, at: position, rows: expected }) => {
    await musicDb.playbackHistory.add({ trackId: 'a', albumId: 'album-of-a', rendererId: 'local-renderer', timestamp: Date.now() - madeAgo, playbackDuration: played, playbackPercentage: played });
    await createHistoryStep()(at('a', position), features());
    expect((await rows()).map(({ trackId, playbackDuration, playbackPercentage }) => ({ trackId, playbackDuration, playbackPercentage }))).toEqual(expected.map((r) => ({ trackId: 'a', ...r })));
  });

  it('with maxEntries 100 and 100 rows, one add deletes the single oldest row', async () => {
    await musicDb.playbackHistory.bulkAdd(Array.from({ length: 100 }, (_, i) => ({ trackId: `t${i}`, albumId: 'x', rendererId: 'other', timestamp: i, playbackDuration: 0, playbackPercentage: 50 })));
    const oldest = (await musicDb.playbackHistory.orderBy('id').first())!.id;
    await createHistoryStep()(at('new', 0), features({ maxEntries: 100 }));
    expect(await musicDb.playbackHistory.count()).toBe(100);
    expect(await musicDb.playbackHistory.get(oldest!)).toBeUndefined();
    expect((await musicDb.playbackHistory.orderBy('id').last())!.trackId).toBe('new');
  });
});

describe('history reads', () => {
  it('historyPage answers rows 51 to 100 counted from the newest for page 2 of 50', async () => {
    await musicDb.playbackHistory.bulkAdd(Array.from({ length: 120 }, (_, i) => ({ trackId: `t${i}`, albumId: 'x', rendererId: 'r', timestamp: i, playbackDuration: 0, playbackPercentage: 0 })));
    const page = await historyPage({ page: 2, limit: 50 });
    expect(page.map((r) => r.trackId)).toEqual(Array.from({ length: 50 }, (_, i) => `t${119 - 50 - i}`));
  });

  it('albumPlayStats over 100, 50 and an absent duration: 3 plays, 150 s, the latest time', async () => {
    await musicDb.playbackHistory.bulkAdd([
      { trackId: 'a', albumId: 'alb', rendererId: 'r', timestamp: 1000, playbackDuration: 100, playbackPercentage: 50 },
      { trackId: 'b', albumId: 'other', rendererId: 'r', timestamp: 1500, playbackDuration: 20, playbackPercentage: 50 },
      { trackId: 'b', albumId: 'alb', rendererId: 'r', timestamp: 3000, playbackDuration: 50, playbackPercentage: 50 },
      { trackId: 'c', albumId: 'alb', rendererId: 'r', timestamp: 2000 } as PlaybackHistoryRecord,
      { trackId: 'd', albumId: '', rendererId: 'r', timestamp: 9000, playbackDuration: 1, playbackPercentage: 1 }
    ]);
    expect(await albumPlayStats()).toEqual([
      { albumId: 'alb', playCount: 3, lastPlayedAt: 3000, totalDuration: 150 },
      { albumId: 'other', playCount: 1, lastPlayedAt: 1500, totalDuration: 20 }
    ]);
  });

  it('recentTracks: distinct tracks newest first; a deleted track and a track whose album is gone both show as no longer available', async () => {
    await musicDb.albums.put({ albumId: 'alb', indexType: 'album', albumartists: [], tracks: 1, libraryId: 'lib', libraryIds: ['lib'] });
    await musicDb.tracks.bulkPut([
      { trackId: 'kept', indexType: 'track', albumId: 'alb', title: 'Kept', artists: [], track: { no: 1 }, disk: { no: 1 } },
      { trackId: 'orphan', indexType: 'track', albumId: 'vanished', title: 'Orphan', artists: [], track: { no: 1 }, disk: { no: 1 } }
    ] as never);
    const row = (trackId: string, timestamp: number) => ({ trackId, albumId: 'alb', rendererId: 'r', timestamp, playbackDuration: 0, playbackPercentage: 0 });
    await musicDb.playbackHistory.bulkAdd([row('kept', 1), row('orphan', 2), row('deleted', 3), row('kept', 4)]);
    expect(await recentTracks()).toEqual([
      expect.objectContaining({ trackId: 'kept', title: 'Kept', libraryId: 'lib', index: 0, historyTimestamp: 4 }),
      { trackId: 'deleted', missing: true, index: 1, historyTimestamp: 3 },
      { trackId: 'orphan', missing: true, index: 2, historyTimestamp: 2 }
    ]);
  });
});
