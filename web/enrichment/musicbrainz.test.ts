import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { getAlbum, getAlbumTracks, getCover, markCoverAvailable, musicDb } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { createMusicBrainzClient, type MusicBrainzClient } from './musicbrainz-client';
import { applyMusicBrainzMatch } from './musicbrainz';
import type { ReleaseSummary } from './musicbrainz-records';
import { createRequestPacer } from './service-pacer';
import { installServiceHost, startFakes, type MetadataFakes } from './testing/service-fakes';
import { putTaggedAlbums, type TaggedTrack } from './testing/tagged-albums';

const DF_GROUP = 'd0b1e000-0000-4000-8000-000000000201';
const DF_RELEASE = 'd0b1e000-0000-4000-8000-000000000211';
const NS_GROUP = '4e1e0000-0000-4000-8000-000000000401';
const NS_RELEASE = '4e1e0000-0000-4000-8000-000000000411';
const TD_RELEASE_1995 = '3da7e500-0000-4000-8000-000000000312';
const MIRA = '7e57e125-0000-4000-8000-000000000003';
const OTTO = '7e57e125-0000-4000-8000-000000000004';

let fakes: MetadataFakes;
let host: ReturnType<typeof installServiceHost>;
let client: MusicBrainzClient;

beforeAll(async () => {
  fakes = await startFakes({ minGapMs: 0 });
  host = installServiceHost(fakes);
  client = createMusicBrainzClient({ pacer: createRequestPacer({ gapMs: 0 }) });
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
});

const dfTracks: TaggedTrack[] = [
  { title: 'track one', disk: 1, no: 1 },
  { title: 'track two', disk: 1, no: 2 },
  { title: 'intermission', disk: 2, no: 9 }, // no recording at 2-9: matched by its title, in another case
  { title: 'Matinee', disk: 2, no: 1, composer: ['Mira Vale'] },
  { title: 'Hidden Bonus', disk: 2, no: 7 } // matches nothing and stays as it was
];

async function dfAlbum(extra = {}) {
  const [{ album, tracks }] = await putTaggedAlbums([{ albumId: 'album-df', title: 'double feature (tags)', releaseGroupId: DF_GROUP, releaseId: DF_RELEASE, year: 2004, edition: 'remaster', media: 'vinyl', tracks: dfTracks, ...extra }]);
  await markCoverAvailable('album-df', ['album-df-cover.jpg']);
  return { album, tracks };
}

describe('applyMusicBrainzMatch', () => {
  it('writes the release, its classification, genre, disc count and ids on the album and the matched tracks', async () => {
    const { tracks: before } = await dfAlbum({ musicbrainz: { status: 'tagged', source: 'file', matchedAt: '2024-01-01T00:00:00.000Z', enrichError: 'HTTP 404' } });
    const result = await applyMusicBrainzMatch({ albumId: 'album-df', releaseGroupId: DF_GROUP, releaseId: DF_RELEASE }, { client });
    expect(result).toEqual({ albumId: 'album-df', matchedAt: expect.any(String), tracksUpdated: 4 });
    const album = (await getAlbum('album-df'))!;
    expect(album).toMatchObject({
      title: 'Double Feature', date: '2005-06-01', country: 'DE', barcode: '4006381333931', packaging: 'Jewel Case', year: 2005,
      format: 'lp', type: 'studio', types: ['studio'], status: 'official', media: 'optical', composers: ['Mira Vale'], conductors: [], performers: [],
      genre: 'jazz-blues', styles: ['bossa nova'], disks: 2,
      musicbrainz_releasegroupid: DF_GROUP, musicbrainz_albumid: DF_RELEASE, musicbrainz_albumartistid: [MIRA, OTTO],
      musicbrainz: { status: 'matched', source: 'api', matchedAt: result.matchedAt }, updatedAt: result.matchedAt
    });
    expect(album).not.toHaveProperty('edition');
    expect(album.musicbrainz).not.toHaveProperty('enrichError');
    const tracks = await getAlbumTracks({ albumId: 'album-df' });
    const byId = Object.fromEntries(tracks.map((t) => [t.trackId, t]));
    const ids = { musicbrainz_albumid: DF_RELEASE, musicbrainz_releasegroupid: DF_GROUP, musicbrainz_albumartistid: [MIRA, OTTO] };
    expect(byId['album-df-t1']).toMatchObject({ title: 'Opening Reel', disk: { no: 1, of: 2 }, track: { no: 1 }, musicbrainz_recordingid: 'd0b1a000-0000-4000-8000-000000000001', musicbrainz_trackid: 'd0b1b000-0000-4000-8000-000000000001', ...ids });
    expect(byId['album-df-t1'].track).toEqual({ no: 1 }); // the stored total is gone
    expect(byId['album-df-t3']).toMatchObject({ title: 'Intermission', disk: { no: 1, of: 2 }, track: { no: 3 } });
    expect(byId['album-df-t4']).toMatchObject({ title: 'Matinee', disk: { no: 2, of: 2 }, track: { no: 1 } });
    expect(byId['album-df-t5']).toEqual(before[4]);
    expect(await getCover('album-df')).toBeUndefined();
    expect(fakes.log.map((e) => e.path)).toEqual([`/ws/2/release-group/${DF_GROUP}`, `/ws/2/release/${DF_RELEASE}`]);
  });

  it('a genre from the tags when the genres name none; an EP without a known medium', async () => {
    await putTaggedAlbums([{ albumId: 'album-ns', title: 'Night Shift', releaseGroupId: NS_GROUP, releaseId: NS_RELEASE, media: 'tape', tracks: [{ title: 'clock in', disk: 1, no: 1 }] }]);
    await applyMusicBrainzMatch({ albumId: 'album-ns', releaseGroupId: NS_GROUP, releaseId: NS_RELEASE }, { client });
    const album = (await getAlbum('album-ns'))!;
    expect(album).toMatchObject({ genre: 'electronic', styles: ['techno', 'detroit'], format: 'ep', country: 'XW', disks: 1 });
    expect(album).not.toHaveProperty('media');
  });

  it('a release outside the group changes nothing, cover record included', async () => {
    const { album: before, tracks } = await dfAlbum();
    const failure = await applyMusicBrainzMatch({ albumId: 'album-df', releaseGroupId: DF_GROUP, releaseId: TD_RELEASE_1995 }, { client }).catch((e) => e);
    expect(failure.message).toBe(`Release ${TD_RELEASE_1995} not found in group ${DF_GROUP}`);
    expect(await getAlbum('album-df')).toEqual(before);
    expect(await musicDb.tracks.where('albumId').equals('album-df').sortBy('trackId')).toEqual(tracks);
    expect(await getCover('album-df')).toMatchObject({ status: 'available' });
    expect(fakes.log).toHaveLength(1);
  });

  it('a failed transaction leaves album, tracks and cover record as they were', async () => {
    const { album: before, tracks } = await dfAlbum();
    const refuse = () => { throw new Error('disk full'); };
    musicDb.tracks.hook('updating', refuse);
    try {
      await expect(applyMusicBrainzMatch({ albumId: 'album-df', releaseGroupId: DF_GROUP, releaseId: DF_RELEASE }, { client })).rejects.toThrow('disk full');
    } finally {
      musicDb.tracks.hook('updating').unsubscribe(refuse);
    }
    expect(await getAlbum('album-df')).toEqual(before);
    expect(await musicDb.tracks.where('albumId').equals('album-df').sortBy('trackId')).toEqual(tracks);
    expect(await getCover('album-df')).toMatchObject({ status: 'available' });
  });

  it('a missing album fails before any request', async () => {
    await expect(applyMusicBrainzMatch({ albumId: 'album-gone', releaseGroupId: DF_GROUP, releaseId: DF_RELEASE }, { client })).rejects.toThrow('Album not found: album-gone');
    expect(fakes.log).toHaveLength(0);
  });

  it.each([
    ['an empty date keeps the year', '', 1987],
    ['a year and month writes the year', '1999-05', 1999],
    ['an invalid date keeps the year', 'soon', 1987],
    ['a future date keeps the year', `${new Date().getFullYear() + 1}-01-01`, 1987]
  ])('%s', async (_, date, year) => {
    await putTaggedAlbums([{ albumId: 'album-y', title: 'Y', releaseGroupId: 'g', releaseId: 'r', year: 1987, tracks: [] }]);
    const release: ReleaseSummary = { id: 'r', title: 'Y', date, country: '', status: 'Official', barcode: '', packaging: '', media: [] };
    const stub = {
      ...client,
      loadReleaseGroup: async () => ({ releaseGroup: { id: 'g', title: 'Y', 'secondary-types': [], firstReleaseDate: '', artistCredit: '' }, releases: [release] }),
      loadReleaseRecordings: async () => ({ release, recordings: [] })
    };
    expect(await applyMusicBrainzMatch({ albumId: 'album-y', releaseGroupId: 'g', releaseId: 'r' }, { client: stub })).toMatchObject({ tracksUpdated: 0 });
    expect((await getAlbum('album-y'))!.year).toBe(year);
  });
});
