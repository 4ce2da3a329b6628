import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createAppDataDirs, getCover, type AlbumRecord } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { CoverNotFoundError, coverContentType, downloadCover } from './covers';
import { installServiceHost, startFakes, type MetadataFakes } from './testing/service-fakes';
import { FIXTURES } from '../../tests/fakes/metadata-services.mjs';

let fakes: MetadataFakes;
let host: ReturnType<typeof installServiceHost>;

beforeAll(async () => {
  fakes = await startFakes({ minGapMs: 0 });
  host = installServiceHost(fakes);
  await createAppDataDirs();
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
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

const album = (releaseId: string | undefined, albumId = 'album-c1'): AlbumRecord =>
  ({ albumId, indexType: 'album', title: 'Some Title', albumartists: [], tracks: 0, ...(releaseId ? { musicbrainz_albumid: releaseId } : {}) });
const coverFiles = () => readdirSync(join(host.appLocalData, 'covers'));
const fixtureImage = (name: string) => readFileSync(join(FIXTURES, 'images', name));

describe('downloadCover', () => {
  it.each([
    ['the 250 thumbnail of a PNG', 'd0b1e000-0000-4000-8000-000000000211', 'album-c1-cover.png', 'cover-250.png'],
    ['the "small" thumbnail when there is no 250 one', '3da7e500-0000-4000-8000-000000000311', 'album-c1-cover.jpg', 'cover-small.jpg'],
    ['a webp answer keeps its type', '3da7e500-0000-4000-8000-000000000313', 'album-c1-cover.webp', 'cover-250.webp'],
    ['a gif answer is stored under jpg', '5a7f0000-0000-4000-8000-000000000111', 'album-c1-cover.jpg', 'cover-250.gif']
  ])('%s', async (_, releaseId, file, fixture) => {
    const answer = await downloadCover(album(releaseId));
    expect(answer.covers).toEqual([file]);
    expect(coverFiles()).toContain(file);
    expect(readFileSync(join(host.appLocalData, 'covers', file)).equals(fixtureImage(fixture))).toBe(true);
    expect(await getCover('album-c1')).toMatchObject({ albumId: 'album-c1', paths: [file], status: 'available' });
    host.calls.length = 0;
  });

  it('asks the listing\'s http:// thumbnail over https and follows it to the archive', async () => {
    await downloadCover(album('d0b1e000-0000-4000-8000-000000000211'));
    expect(fakes.log.map((e) => [e.service, e.status])).toEqual([['caa', 200], ['image', 307], ['download', 200]]);
    expect(fakes.log[1].path).toBe('/release/d0b1e000-0000-4000-8000-000000000211/cover-250.png');
  });

  it('an album without a release id answers no covers and asks nothing', async () => {
    expect(await downloadCover(album(undefined))).toMatchObject({ covers: [] });
    expect(fakes.log).toHaveLength(0);
    expect(await getCover('album-c1')).toBeUndefined();
  });

  it.each([
    ['a release the archive does not know', '3da7e500-0000-4000-8000-000000000312', () => {}, 'CoverNotFoundError', 'Cover not found for Some Title'],
    ['an image that is gone', 'd0b1e000-0000-4000-8000-000000000211', () => fakes.fail('/download/', 404), 'CoverNotFoundError', 'Cover not found for Some Title'],
    ['a listing without a 250 or small thumbnail', 'badc0000-0000-4000-8000-000000000902', () => {}, 'Error', 'Missing thumbnail in MB response.'],
    ['a listing without images', 'badc0000-0000-4000-8000-000000000903', () => {}, 'Error', 'Missing thumbnail in MB response.'],
    ['a 200 answer of text/html', 'badc0000-0000-4000-8000-000000000901', () => {}, 'Error', 'Cover answer for Some Title is not an image (text/html)'],
    ['the archive past its limit', 'd0b1e000-0000-4000-8000-000000000211', () => fakes.fail('/caa/', 503), 'HttpError', 'HTTP 503']
  ])('%s fails and stores nothing', async (_, releaseId, setup, name, message) => {
    setup();
    const before = existsSync(join(host.appLocalData, 'covers')) ? coverFiles().length : 0;
    const failure = await downloadCover(album(releaseId, 'album-c2')).catch((e) => e);
    expect([failure.name, failure.message]).toEqual([name, message]);
    if (failure instanceof CoverNotFoundError) expect(failure.albumId).toBe('album-c2');
    expect(coverFiles().filter((f) => f.startsWith('album-c2'))).toEqual([]);
    expect(coverFiles()).toHaveLength(before);
    expect(await getCover('album-c2')).toBeUndefined();
  });

  it.each([
    ['image/png', 'image/png'], ['image/jpeg; charset=binary', 'image/jpeg'], ['image/jpg', 'image/jpeg'], ['image/webp', 'image/webp'],
    ['image/gif', 'image/jpeg'], [undefined, 'image/jpeg']
  ])('content type %s is stored as %s', (header, type) => expect(coverContentType(header)).toBe(type));
});

describe('concurrent downloads of one album', () => {
  it('share one download: one listing, one image, one file', async () => {
    const [a, b] = await Promise.all([downloadCover(album('d0b1e000-0000-4000-8000-000000000211', 'album-c3')), downloadCover(album('d0b1e000-0000-4000-8000-000000000211', 'album-c3'))]);
    expect(a.covers).toEqual(['album-c3-cover.png']);
    expect(b.covers).toEqual(['album-c3-cover.png']);
    expect(fakes.log.map((e) => e.service)).toEqual(['caa', 'image', 'download']);
    const again = await downloadCover(album('d0b1e000-0000-4000-8000-000000000211', 'album-c3'));
    expect(again.covers).toEqual(['album-c3-cover.png']);
    expect(fakes.log.filter((e) => e.service === 'caa')).toHaveLength(2);
  });
});
