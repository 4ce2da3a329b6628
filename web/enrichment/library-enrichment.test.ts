import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { getAlbum } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { enrichLibraryAlbums, failureMarksAlbum, type EnrichProgress } from './library-enrichment';
import { SERVICE_ENDPOINTS_KEY } from './service-endpoints';
import { arrivalGaps, installServiceHost, startFakes, type MetadataFakes } from './testing/service-fakes';
import { putTaggedAlbums } from './testing/tagged-albums';
import { HttpError } from '$shell/http';
import { MusicBrainzError } from './musicbrainz-client';

const DF = { releaseGroupId: 'd0b1e000-0000-4000-8000-000000000201', releaseId: 'd0b1e000-0000-4000-8000-000000000211' };
const NS = { releaseGroupId: '4e1e0000-0000-4000-8000-000000000401', releaseId: '4e1e0000-0000-4000-8000-000000000411' };
const MISSING = { releaseGroupId: 'deadbeef-0000-4000-8000-000000000404', releaseId: 'deadbeef-0000-4000-8000-000000000414' };
const BUSY = { releaseGroupId: '5035e000-0000-4000-8000-000000000503', releaseId: '5035e000-0000-4000-8000-000000000513' };

let fakes: MetadataFakes;
let host: ReturnType<typeof installServiceHost>;

// The fake keeps the service's limit (503 under 1 s) and every request goes through the shared pacer.
beforeAll(async () => {
  fakes = await startFakes({ minGapMs: 1000 });
  host = installServiceHost(fakes);
});
afterAll(async () => {
  host.closeHttp();
  host.dispose();
  await fakes.close();
});
beforeEach(async () => {
  await freshMusicDb();
  fakes.clear();
  fakes.log.length = 0;
  localStorage.setItem(SERVICE_ENDPOINTS_KEY, JSON.stringify(fakes.endpoints));
});

async function run(libraryId = 'lib-1', shouldStop?: () => boolean) {
  const items: EnrichProgress[] = [];
  for await (const item of enrichLibraryAlbums({ libraryId, shouldStop })) items.push(item);
  return items;
}

describe('enrichLibraryAlbums', () => {
  it('three albums whose second the service does not know: three items, the second marked and skipped next time', async () => {
    await putTaggedAlbums([
      { albumId: 'album-a', title: 'Double Feature', ...DF, tracks: [{ title: 'x', disk: 1, no: 1 }] },
      { albumId: 'album-b', title: 'Missing', ...MISSING },
      { albumId: 'album-c', title: 'Night Shift', ...NS },
      { albumId: 'album-other', title: 'Elsewhere', libraryId: 'lib-2', ...DF }
    ]);
    const items = await run();
    expect(items.map(({ current, total, albumId, error }) => [current, total, albumId, (error as Error | undefined)?.message])).toEqual([
      [1, 3, 'album-a', undefined], [2, 3, 'album-b', 'HTTP 404'], [3, 3, 'album-c', undefined]
    ]);
    expect((await getAlbum('album-a'))!.musicbrainz).toMatchObject({ status: 'matched', source: 'api' });
    expect((await getAlbum('album-c'))!.musicbrainz).toMatchObject({ status: 'matched', source: 'api' });
    const marked = (await getAlbum('album-b'))!.musicbrainz!;
    expect(marked).toEqual({ status: 'tagged', source: 'file', matchedAt: expect.stringMatching(/^\d{4}-\d\d-\d\dT/), enrichError: 'HTTP 404' });
    expect((await getAlbum('album-other'))!.musicbrainz!.status).toBe('tagged');

    const ws = fakes.webServiceLog();
    expect(ws.map((e) => e.status)).toEqual([200, 200, 404, 200, 200]);
    for (const gap of arrivalGaps(ws)) expect(gap).toBeGreaterThanOrEqual(1000);
    // Between albums: a's last request and b's, b's and c's first.
    expect(ws[2].time - ws[1].time).toBeGreaterThanOrEqual(2500);
    expect(ws[3].time - ws[2].time).toBeGreaterThanOrEqual(2500);

    fakes.log.length = 0;
    expect(await run()).toEqual([]);
    expect(fakes.log).toHaveLength(0);
  }, 30000);

  it('a stop before the first album sends nothing and changes nothing', async () => {
    const [{ album }] = await putTaggedAlbums([{ albumId: 'album-a', title: 'Double Feature', ...DF }]);
    expect(await run('lib-1', () => true)).toEqual([]);
    expect(fakes.log).toHaveLength(0);
    expect(await getAlbum('album-a')).toEqual(album);
  });

  it('a stop asked during an album ends the run before the next one', async () => {
    await putTaggedAlbums([{ albumId: 'album-a', title: 'Missing', ...MISSING }, { albumId: 'album-b', title: 'Night Shift', ...NS }]);
    let stop = false;
    const items: EnrichProgress[] = [];
    for await (const item of enrichLibraryAlbums({ libraryId: 'lib-1', shouldStop: () => stop })) {
      items.push(item);
      stop = true;
    }
    expect(items.map((i) => i.albumId)).toEqual(['album-a']);
    expect((await getAlbum('album-b'))!.musicbrainz!.status).toBe('tagged');
  }, 15000);

  it.each([
    ['the service past its limit (503)', BUSY, () => {}, 'HTTP 503'],
    ['the service gone', DF, () => localStorage.setItem(SERVICE_ENDPOINTS_KEY, JSON.stringify({ musicbrainz: 'http://127.0.0.1:9' })), 'connection refused'],
    ['a 429 answer', DF, () => fakes.fail('/ws/2/release-group/', 429), 'HTTP 429']
  ])('%s gives an error item, leaves the album unchanged, and the next run tries again', async (_, ids, setup, message) => {
    const [{ album }] = await putTaggedAlbums([{ albumId: 'album-a', title: 'Some', ...ids }]);
    setup();
    const [item, ...rest] = await run();
    expect(rest).toEqual([]);
    expect(item).toMatchObject({ current: 1, total: 1, albumId: 'album-a' });
    expect(String((item.error as Error).message)).toContain(message);
    expect(await getAlbum('album-a')).toEqual(album);
    fakes.clear();
    localStorage.setItem(SERVICE_ENDPOINTS_KEY, JSON.stringify(fakes.endpoints));
    fakes.log.length = 0;
    const again = await run();
    expect(again).toHaveLength(1);
    expect(fakes.webServiceLog().length).toBeGreaterThan(0);
  }, 20000);

  it('a release missing from its tagged group marks the album', async () => {
    await putTaggedAlbums([{ albumId: 'album-a', title: 'Mixed up', releaseGroupId: DF.releaseGroupId, releaseId: NS.releaseId }]);
    const [item] = await run();
    expect((item.error as Error).message).toBe(`Release ${NS.releaseId} not found in group ${DF.releaseGroupId}`);
    expect((await getAlbum('album-a'))!.musicbrainz!.enrichError).toBe(`Release ${NS.releaseId} not found in group ${DF.releaseGroupId}`);
  }, 15000);

  it.each([
    ['no hit', new MusicBrainzError('No results found on MusicBrainz.', 'content'), true],
    ['400', new HttpError({ status: 400, data: '', headers: {} }), true],
    ['404', new HttpError({ status: 404, data: '', headers: {} }), true],
    ['429', new HttpError({ status: 429, data: '', headers: {} }), false],
    ['500', new HttpError({ status: 500, data: '', headers: {} }), false],
    ['no answer', new Error('request to x failed: connection timed out'), false]
  ])('a failure of %s marks the album: %s', (_, error, marks) => expect(failureMarksAlbum(error)).toBe(marks));
});
