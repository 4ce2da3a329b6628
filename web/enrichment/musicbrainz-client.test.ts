import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createServer } from 'node:net';
import {
  categorizeRequestError, checkCoverArt, createMusicBrainzClient, errorCategory, fetchCoverImage, fetchRelease, fetchReleaseGroup,
  httpsAddress, loadReleaseGroup, loadReleaseRecordings, searchReleaseGroups, type MusicBrainzClient
} from './musicbrainz-client';
import { createRequestPacer } from './service-pacer';
import { SERVICE_ENDPOINTS_KEY } from './service-endpoints';
import { arrivalGaps, installServiceHost, startFakes, type MetadataFakes } from './testing/service-fakes';

const SAY_HI = '5a7f0000-0000-4000-8000-000000000101';
const DOUBLE_FEATURE = 'd0b1e000-0000-4000-8000-000000000201';
const DOUBLE_FEATURE_RELEASE = 'd0b1e000-0000-4000-8000-000000000211';
const THREE_DATES = '3da7e500-0000-4000-8000-000000000301';
const NOT_THERE = 'deadbeef-0000-4000-8000-000000000404';

let fakes: MetadataFakes;
let host: ReturnType<typeof installServiceHost>;
// Most tests need no pacing: an unpaced client against the fake without its limit.
let quick: MusicBrainzClient;

beforeAll(async () => {
  fakes = await startFakes({ minGapMs: 0 });
  host = installServiceHost(fakes);
  quick = createMusicBrainzClient({ pacer: createRequestPacer({ gapMs: 0 }) });
});
afterAll(async () => {
  host.closeHttp();
  host.dispose();
  await fakes.close();
});
beforeEach(() => {
  fakes.clear();
  fakes.setMinGap(0);
  fakes.log.length = 0;
  localStorage.setItem(SERVICE_ENDPOINTS_KEY, JSON.stringify(fakes.endpoints));
});

describe('requests', () => {
  it('a search sends the escaped phrases form-encoded, with the common headers', async () => {
    const groups = await quick.searchReleaseGroups({ artist: 'The Testers', album: 'Say "Hi"' });
    const [request] = fakes.log;
    expect(request.path).toBe('/ws/2/release-group');
    expect(request.query).toBe('fmt=json&query=releasegroup%3A%22Say+%5C%22Hi%5C%22%22+AND+artist%3A%22The+Testers%22&limit=10&offset=0');
    expect(request.headers['user-agent']).toBe('Velmar/0.9 ( https://velmar.org )');
    expect(request.headers.accept).toBe('application/json');
    expect(groups.map((g) => [g.title, g.artistCredit, g.primaryType, g['primary-type'], g.firstReleaseDate, g.score])).toEqual([
      ['Say "Hi"', 'The Testers', 'Album', 'Album', '1959-03-02', 100],
      ['Say "Hi" Live', 'The Testers', 'Album', 'Album', '1961-10', 98]
    ]);
    expect(groups[1]['secondary-types']).toEqual(['Live']);
  });

  it.each([
    ['a release with recordings', () => quick.fetchRelease(DOUBLE_FEATURE_RELEASE, { includeRecordings: true }), `/ws/2/release/${DOUBLE_FEATURE_RELEASE}`, 'fmt=json&inc=artist-credits%2Brecordings%2Brelease-groups'],
    ['a release by default', () => quick.fetchRelease(DOUBLE_FEATURE_RELEASE), `/ws/2/release/${DOUBLE_FEATURE_RELEASE}`, 'fmt=json&inc=artist-credits%2Brelease-groups'],
    ['a group with every include', () => quick.fetchReleaseGroup(DOUBLE_FEATURE), `/ws/2/release-group/${DOUBLE_FEATURE}`, 'fmt=json&inc=artist-credits%2Breleases%2Bgenres%2Btags'],
    ['a group with every include off', () => quick.fetchReleaseGroup(DOUBLE_FEATURE, { includeArtistCredits: false, includeReleases: false, includeGenres: false, includeTags: false }), `/ws/2/release-group/${DOUBLE_FEATURE}`, 'fmt=json&inc='],
    ['an album title alone', () => quick.searchReleaseGroups({ album: 'Say "Hi"' }).catch(() => null), '/ws/2/release-group', 'fmt=json&query=releasegroup%3A%22Say+%5C%22Hi%5C%22%22&limit=10&offset=0'],
    ['an id that is no single segment', () => quick.fetchRelease('a/../b?c').catch(() => null), '/ws/2/release/a%2F..%2Fb%3Fc', 'fmt=json&inc=artist-credits%2Brelease-groups']
  ])('%s', async (_, run, path, query) => {
    await run();
    expect(fakes.log.map((e) => [e.path, e.query])).toEqual([[path, query]]);
  });

  it('a release group and a release become summaries and recordings in disc and track order', async () => {
    const { releaseGroup, releases } = await quick.loadReleaseGroup(DOUBLE_FEATURE);
    expect(releaseGroup).toMatchObject({ id: DOUBLE_FEATURE, artistCredit: 'Mira Vale & Otto Kern', firstReleaseDate: '2005-06-01', 'secondary-types': [] });
    expect(releases).toEqual([{ id: DOUBLE_FEATURE_RELEASE, title: 'Double Feature', date: '2005-06-01', country: 'DE', status: 'Official', barcode: '4006381333931', packaging: 'Jewel Case', media: [] }]);
    const { release, recordings } = await quick.loadReleaseRecordings(DOUBLE_FEATURE_RELEASE);
    expect(release.media).toHaveLength(2);
    expect(recordings.map((r) => [r.diskNumber, r.position, r.title, r.length])).toEqual([
      [1, 1, 'Opening Reel', 201000], [1, 2, 'Second Act', 185500], [1, 3, 'Intermission', 59000],
      [2, 1, 'Matinee', 240000], [2, 2, 'Late Show', 215000], [2, 3, 'Credits', undefined]
    ]);
  });

  it('the endpoints are read at each request', async () => {
    localStorage.setItem(SERVICE_ENDPOINTS_KEY, JSON.stringify({ musicbrainz: 'http://127.0.0.1:9/', coverArchive: fakes.coverArchive }));
    await expect(quick.fetchReleaseGroup(DOUBLE_FEATURE)).rejects.toMatchObject({ code: 'ECONNREFUSED' });
    localStorage.setItem(SERVICE_ENDPOINTS_KEY, JSON.stringify(fakes.endpoints));
    await expect(quick.fetchReleaseGroup(DOUBLE_FEATURE)).resolves.toMatchObject({ id: DOUBLE_FEATURE });
  });
});

describe('failures', () => {
  it('a search without hits fails as "content"', async () => {
    const failure = await quick.searchReleaseGroups({ artist: 'Nobody', album: 'Nothing' }).catch((e) => e);
    expect(failure.message).toBe('No results found on MusicBrainz.');
    expect(errorCategory(failure)).toBe('content');
  });

  it('404 is "client", 503 "server", a refused connection and a stall "network"', async () => {
    const closedPort = await new Promise<number>((resolve) => {
      const s = createServer().listen(0, '127.0.0.1', () => {
        const { port } = s.address() as { port: number };
        s.close(() => resolve(port));
      });
    });
    const notFound = await quick.fetchReleaseGroup(NOT_THERE).catch((e) => e);
    const busy = await quick.fetchReleaseGroup('5035e000-0000-4000-8000-000000000503').catch((e) => e);
    localStorage.setItem(SERVICE_ENDPOINTS_KEY, JSON.stringify({ musicbrainz: `http://127.0.0.1:${closedPort}` }));
    const refused = await quick.fetchReleaseGroup(DOUBLE_FEATURE).catch((e) => e);
    localStorage.setItem(SERVICE_ENDPOINTS_KEY, JSON.stringify(fakes.endpoints));
    fakes.stall('/ws/2/release-group');
    const bounded = createMusicBrainzClient({ pacer: createRequestPacer({ gapMs: 0 }), timeLimitMs: 300 });
    const stalled = await bounded.fetchReleaseGroup(DOUBLE_FEATURE).catch((e) => e);
    expect([notFound, busy, refused, stalled].map((e) => [e.message.split(':')[0], categorizeRequestError(e)])).toEqual([
      ['HTTP 404', 'client'],
      ['HTTP 503', 'server'],
      [`request to http`, 'network'],
      [`request to http`, 'network']
    ]);
    expect(refused.code).toBe('ECONNREFUSED');
    expect(stalled.code).toBe('ETIMEDOUT');
    expect(stalled.message).toMatch(/within 300 ms/);
    expect(busy.response.headers['retry-after']).toBe('1');
  });

  it('a stall of the cover archive and of an image is bounded as well', async () => {
    const bounded = createMusicBrainzClient({ timeLimitMs: 300 });
    fakes.stall('/caa/');
    fakes.stall('/download/');
    await expect(bounded.fetchCoverArchiveRelease(DOUBLE_FEATURE_RELEASE)).rejects.toMatchObject({ code: 'ETIMEDOUT' });
    await expect(bounded.fetchCoverImage(`${fakes.imageBase}/release/${DOUBLE_FEATURE_RELEASE}/cover-250.png`)).rejects.toMatchObject({ code: 'ETIMEDOUT' });
  });

  it('a caller\'s abort ends a request without calling it a time-out', async () => {
    fakes.stall('/caa/');
    const stop = new AbortController();
    const pending = quick.coverArchiveGet(`/release/${DOUBLE_FEATURE_RELEASE}`, { signal: stop.signal }).catch((e) => e);
    stop.abort();
    const failure = await pending;
    expect(failure.code).not.toBe('ETIMEDOUT');
    expect(categorizeRequestError(failure)).toBe('network');
  });
});

describe('cover archive', () => {
  it('checks every release at once and reads a failed check as no cover art', async () => {
    const { releases } = await quick.loadReleaseGroup(THREE_DATES);
    const checked = await quick.checkCoverArt(releases);
    expect(checked.map((r) => r.hasCoverArt)).toEqual([true, false, true]);
    expect(checked.map((r) => r.id)).toEqual(releases.map((r) => r.id));
    expect(await quick.checkCoverArt([])).toEqual([]);
    expect(fakes.log.filter((e) => e.service === 'caa').map((e) => e.headers['user-agent'])).toEqual(Array(3).fill('Velmar/0.9 ( https://velmar.org )'));
  });

  it('an image address given as http:// is fetched over https, with the User-Agent alone, through the redirect', async () => {
    const answer = await quick.fetchCoverImage(`${fakes.imageBase}/release/${DOUBLE_FEATURE_RELEASE}/cover-250.png`);
    expect(answer.status).toBe(200);
    expect(answer.headers['content-type']).toBe('image/png');
    expect(answer.data).toBeInstanceOf(Uint8Array);
    const [image, download] = fakes.log;
    expect([image.service, image.status, download.service, download.status]).toEqual(['image', 307, 'download', 200]);
    expect(image.headers['user-agent']).toBe('Velmar/0.9 ( https://velmar.org )');
    expect(image.headers.accept).toBeUndefined();
  });

  it.each([
    ['http://a.example/x.jpg', 'https://a.example/x.jpg'],
    ['HTTP://a.example/x.jpg', 'https://a.example/x.jpg'],
    ['http://a.example/x?next=http://b.example/y', 'https://a.example/x?next=http://b.example/y'],
    ['https://a.example/x.jpg', 'https://a.example/x.jpg'],
    ['ftp://a.example/http://x', 'ftp://a.example/http://x']
  ])('%s is asked as %s', (from, to) => expect(httpsAddress(from)).toBe(to));
});

describe('the shared pacer against the service\'s limit', () => {
  it('requests of all callers start a full second after the previous one ends, in order, and none is refused', async () => {
    fakes.setMinGap(1000);
    const done: string[] = [];
    const note = (name: string) => (value: unknown) => (done.push(name), value);
    await Promise.all([
      fetchReleaseGroup(DOUBLE_FEATURE).then(note('group')),
      searchReleaseGroups({ artist: 'The Testers', album: 'Say "Hi"' }).then(note('search')),
      fetchRelease(DOUBLE_FEATURE_RELEASE).then(note('release')),
      loadReleaseGroup(SAY_HI).then(note('say hi')),
      loadReleaseRecordings(DOUBLE_FEATURE_RELEASE).then(note('recordings')),
      // Cover-archive requests are not the web service's: they are not held back.
      checkCoverArt([{ id: DOUBLE_FEATURE_RELEASE }]).then(note('cover check')),
      fetchCoverImage(`${fakes.imageBase}/release/${DOUBLE_FEATURE_RELEASE}/cover-250.png`).then(note('image'))
    ]);
    const ws = fakes.webServiceLog();
    expect(ws.map((e) => e.status)).toEqual([200, 200, 200, 200, 200]);
    expect(ws.map((e) => e.path.split('/')[3])).toEqual(['release-group', 'release-group', 'release', 'release-group', 'release']);
    for (const gap of arrivalGaps(ws)) expect(gap).toBeGreaterThanOrEqual(1000);
    // Only the first web-service request may end before them; the second waits a second.
    expect(done.indexOf('cover check')).toBeLessThan(done.indexOf('search'));
    expect(done.indexOf('image')).toBeLessThan(done.indexOf('search'));
  }, 20000);
});
