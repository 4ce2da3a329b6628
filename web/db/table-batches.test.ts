// A table read a batch at a time: every row once and in key order, whether its ranges come from
// its keys or from the spread of its ids, and batches of about the size asked for.
import { beforeEach, describe, expect, it } from 'vitest';
import { contentIdBounds, makeContentId } from './content-id';
import { musicDb } from './db';
import type { TrackRecord } from './records';
import { tableBatches, type KeySpread } from './table-batches';
import { freshMusicDb } from './testing/reset';

beforeEach(freshMusicDb);

const spread: KeySpread = (parts) => contentIdBounds('track', parts);
const contentIds = (n: number) => Array.from({ length: n }, (_, i) => makeContentId(`Artist ${i % 37}-Album ${i % 101}-Title ${i}`, 'track'));

async function storeTracks(ids: string[]): Promise<void> {
  await musicDb.tracks.bulkPut(ids.map((trackId) => ({ trackId, albumId: 'album-1', title: trackId }) as unknown as TrackRecord));
}

async function readAll(options: Parameters<typeof tableBatches>[1]) {
  const batches = tableBatches('tracks', options);
  const sizes: number[] = [];
  const ids: string[] = [];
  for await (const batch of batches) {
    sizes.push(batch.length);
    ids.push(...batch.map((row) => row.trackId as string));
  }
  return { ids, sizes, rowsAtStart: await batches.rowsAtStart };
}

describe('contentIdBounds', () => {
  it('cuts content ids into runs of about as many ids each, its bounds ascending', () => {
    const bounds = contentIdBounds('track', 16);
    expect(bounds).toHaveLength(15);
    expect([...bounds].sort()).toEqual(bounds);
    const runs = new Array(16).fill(0);
    for (const id of contentIds(16000)) runs[bounds.filter((bound) => bound <= id).length]++;
    for (const run of runs) expect(run).toBeGreaterThan(700);
  });

  it('gives no bound for one part', () => {
    expect(contentIdBounds('track', 1)).toEqual([]);
    expect(contentIdBounds('track', 0)).toEqual([]);
  });
});

describe('tableBatches', () => {
  // Ids of other forms fall before the first bound or after the last; a bound itself and the
  // hash's highest value are ids too.
  const odd = ['a', 'track-', 'track-0', 'track-80000000', 'track-zz', '~', ...contentIdBounds('track', 5)];

  it.each([
    ['from its keys', { batch: 7 }],
    ['from the spread of its ids', { batch: 7, spread }],
    ['from the spread, a batch larger than the table', { batch: 5000, spread }]
  ])('reads every row once, in key order: %s', async (_, options) => {
    const ids = [...contentIds(300), ...odd];
    await storeTracks(ids);
    const read = await readAll(options);
    expect(read.ids).toEqual([...new Set(ids)].sort());
    expect(read.rowsAtStart).toBe(new Set(ids).size);
  });

  it('reads batches of about the size asked for from the spread of content ids', async () => {
    await storeTracks(contentIds(4000));
    const { sizes } = await readAll({ batch: 400, spread });
    expect(sizes).toHaveLength(10);
    for (const size of sizes) expect(size).toBeGreaterThan(250);
    for (const size of sizes) expect(size).toBeLessThan(550);
  });

  it('reads nothing from an empty table', async () => {
    for (const options of [{ spread }, {}]) expect(await readAll(options)).toMatchObject({ ids: [], rowsAtStart: 0 });
  });
});
