// Recommendation builds against the loopback fakes of the web service and of a chat-completions
// endpoint, through the interface's HTTP path (the native bridge's HTTP facility done in Node).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { musicDb, type AlbumRecord, type RecommendationRun } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { LLM_KEY, LLM_SECRET_ACCOUNT } from '$shell/settings/llm-settings';
import { startLlmFake } from '../../tests/fakes/llm.mjs';
import { createLlmClient } from './llm-client';
import { createMusicBrainzClient } from './musicbrainz-client';
import { createRecommendationPipeline, type RecommendationPipelineSetup } from './recommendation-pipeline';
import { getLatestRecommendationRun, removeRecommendedAlbum, saveRecommendationRun } from './recommendation-runs';
import { isRecommendationPending, markRecommendationPending } from './recommendation-pending.svelte';
import { SERVICE_ENDPOINTS_KEY } from './service-endpoints';
import { createRequestPacer } from './service-pacer';
import { arrivalGaps, installServiceHost, startFakes, type MetadataFakes } from './testing/service-fakes';

type LlmFake = Awaited<ReturnType<typeof startLlmFake>>;

const SEED: AlbumRecord = { albumId: 'album-seed', title: 'Harbour Lights', albumartist: 'Ida Marlowe', genre: 'jazz-blues', year: 1959, releasecountry: 'GB' } as AlbumRecord;
const EXCLUDE = 'AND NOT artistname:"Ida Marlowe"';
const PERIOD = `tag:"jazz-blues" AND firstreleasedate:[1957 TO 1961] ${EXCLUDE}`;
const REGIONAL = `tag:"jazz-blues" AND (tag:"british" OR tag:"uk" OR tag:"english") ${EXCLUDE}`;
const CLASSIC = `tag:"jazz-blues" AND (tag:classic OR tag:essential OR tag:masterpiece) ${EXCLUDE}`;
const GENRE = `tag:"jazz-blues" ${EXCLUDE}`;
const group = (n: number) => `7ec00000-0000-4000-8000-${String(n).padStart(12, '0')}`;

let fakes: MetadataFakes;
let llm: LlmFake;
let host: ReturnType<typeof installServiceHost>;

beforeAll(async () => {
  fakes = await startFakes({ minGapMs: 0 });
  llm = await startLlmFake();
  host = installServiceHost(fakes);
});
afterAll(async () => {
  host.closeHttp();
  host.dispose();
  await Promise.all([fakes.close(), llm.close()]);
});
beforeEach(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  await freshMusicDb();
  fakes.clear();
  fakes.setMinGap(0);
  fakes.log.length = 0;
  llm.clear();
  host.secrets.clear();
  localStorage.removeItem(LLM_KEY);
  localStorage.setItem(SERVICE_ENDPOINTS_KEY, JSON.stringify(fakes.endpoints));
});
afterEach(() => vi.restoreAllMocks());

/** A pipeline over an unpaced client (the fake then keeps no limit either), unless told otherwise. */
function pipeline(setup: RecommendationPipelineSetup & { paced?: boolean } = {}) {
  const { paced = false, ...rest } = setup;
  const client = createMusicBrainzClient(paced ? {} : { pacer: createRequestPacer({ gapMs: 0 }) });
  return createRecommendationPipeline({ musicBrainzGet: (path, params) => client.musicBrainzGet(path, params), ...rest });
}

const storedRuns = () => musicDb.recommendations.toArray();
const sentQueries = () => fakes.webServiceLog().map((e) => new URLSearchParams(e.query).get('query'));
const useModel = (settings: Record<string, unknown>, key?: string) => {
  localStorage.setItem(LLM_KEY, JSON.stringify({ apiUrl: llm.url, ...settings }));
  if (key) host.secrets.set(LLM_SECRET_ACCOUNT, key);
};
const storage = () => Array.from({ length: localStorage.length }, (_, i) => [localStorage.key(i), localStorage.getItem(localStorage.key(i)!)]);
const userMessage = (i: number) => (llm.log[i].body as { messages: Array<{ content: string }> }).messages[1].content;

describe('searches', () => {
  it('jazz-blues, 1959, GB: the period, regional and classic searches, 20 hits each asked, in this order', async () => {
    const run = await pipeline().buildRecommendations(SEED);
    expect(sentQueries()).toEqual([PERIOD, REGIONAL, CLASSIC]);
    expect(fakes.webServiceLog().map((e) => e.path)).toEqual(Array(3).fill('/ws/2/release-group'));
    expect(fakes.webServiceLog()[0].query).toBe(`fmt=json&query=${new URLSearchParams({ q: PERIOD }).toString().slice(2)}&limit=20`);
    expect(run.mbQueries).toEqual([
      { label: 'discovery-period', query: PERIOD },
      { label: 'discovery-regional', query: REGIONAL },
      { label: 'discovery-classic', query: CLASSIC }
    ]);
    expect(run).toMatchObject({
      id: expect.any(Number), seedItemId: 'album-seed', seedItemType: 'album',
      seedItem: { id: 'album-seed', type: 'album', label: 'Harbour Lights by Ida Marlowe' },
      strategy: 'three-queries-local-mix', status: 'completed'
    });
    expect(Object.keys(run)).toEqual(['id', 'date', 'seedItemId', 'seedItemType', 'seedItem', 'mbQueries', 'finalList', 'strategy', 'status']);
    expect(await storedRuns()).toEqual([run]);
    expect(llm.log).toHaveLength(0);
  });

  it.each([
    ['an artist holding a quote is escaped', { albumartist: 'Ida "Q" Marlowe\\' }, [
      ['discovery-period', 'tag:"jazz-blues" AND firstreleasedate:[1957 TO 1961] AND NOT artistname:"Ida \\"Q\\" Marlowe\\\\"'],
      ['discovery-regional', 'tag:"jazz-blues" AND (tag:"british" OR tag:"uk" OR tag:"english") AND NOT artistname:"Ida \\"Q\\" Marlowe\\\\"'],
      ['discovery-classic', 'tag:"jazz-blues" AND (tag:classic OR tag:essential OR tag:masterpiece) AND NOT artistname:"Ida \\"Q\\" Marlowe\\\\"']
    ]],
    ['SE: the regional search is the genre search', { releasecountry: 'SE' }, [['discovery-period', PERIOD], ['discovery-regional', GENRE], ['discovery-classic', CLASSIC]]],
    ['no year: the genre search', { year: undefined }, [['discovery-genre', GENRE], ['discovery-regional', REGIONAL], ['discovery-classic', CLASSIC]]],
    ['a year that is no number: the genre search', { year: 'unknown' }, [['discovery-genre', GENRE], ['discovery-regional', REGIONAL], ['discovery-classic', CLASSIC]]],
    ['no country: no regional search', { releasecountry: '' }, [['discovery-period', PERIOD], ['discovery-classic', CLASSIC]]],
    ['no genre: no search at all', { genre: undefined }, []]
  ])('%s', async (_, changes, expected) => {
    const run = await pipeline().buildRecommendations({ ...SEED, ...changes } as AlbumRecord);
    expect(run.mbQueries.map((q) => [q.label, q.query])).toEqual(expected);
    expect(sentQueries()).toEqual(expected.map(([, query]) => query));
  });

  it('no genre stores a run with an empty list and sends nothing', async () => {
    const run = await pipeline().buildRecommendations({ ...SEED, genre: undefined } as AlbumRecord);
    expect(run.finalList).toEqual([]);
    expect(await storedRuns()).toHaveLength(1);
    expect(fakes.log).toHaveLength(0);
  });

  it.each([
    [{ title: '' }], [{ albumartist: '' }], [{ albumId: '' }]
  ])('an album without id, title or album artist (%o) fails and stores nothing', async (changes) => {
    await expect(pipeline().buildRecommendations({ ...SEED, ...changes } as AlbumRecord)).rejects.toThrow('Incomplete album metadata for recommendation');
    expect(await storedRuns()).toEqual([]);
    expect(fakes.log).toHaveLength(0);
  });

  it('through the shared pacer: every search arrives at least 1 s after the one before, and the service never refuses', async () => {
    fakes.setMinGap(1000);
    await pipeline({ paced: true }).buildRecommendations(SEED);
    const ws = fakes.webServiceLog();
    expect(ws.map((e) => e.status)).toEqual([200, 200, 200]);
    for (const gap of arrivalGaps(ws)) expect(gap).toBeGreaterThanOrEqual(1000);
  });
});

describe('merge and ranking', () => {
  it('35 merged albums give the 20 most found: three times, then twice, then once; the first hit keeps its fields', async () => {
    const run = await pipeline().buildRecommendations(SEED);
    const ids = run.finalList.map((a) => a.mbid);
    expect(ids).toHaveLength(20);
    expect(new Set(ids).size).toBe(20);
    expect(new Set(ids.slice(0, 3))).toEqual(new Set([1, 2, 3].map(group)));
    expect(new Set(ids.slice(3, 7))).toEqual(new Set([4, 5, 21, 22].map(group)));
    expect(run.finalList.slice(7).every((a) => a.origins.length === 1)).toBe(true);
    const first = run.finalList.find((a) => a.mbid === group(1))!;
    expect(first).toEqual({ mbid: group(1), title: 'Harbour Quiet', artist: 'The Gantry Five', year: '1958', origins: ['discovery-period', 'discovery-regional', 'discovery-classic'] });
    expect(run.finalList.find((a) => a.mbid === group(21))!.origins).toEqual(['discovery-regional', 'discovery-classic']);
  });

  it('equally found albums follow the injected draw, so two runs may order them differently', async () => {
    const counting = (step: number) => {
      let n = step > 0 ? 0 : 1000;
      return () => (n += step) / 1000;
    };
    const rising = await pipeline({ random: counting(1) }).buildRecommendations(SEED);
    const falling = await pipeline({ random: counting(-1) }).buildRecommendations(SEED);
    // Draws follow the merge order (1, 2, 3, ...): rising draws keep it, falling draws reverse it.
    expect(rising.finalList.slice(0, 3).map((a) => a.mbid)).toEqual([1, 2, 3].map(group));
    expect(falling.finalList.slice(0, 3).map((a) => a.mbid)).toEqual([3, 2, 1].map(group));
    expect(rising.finalList.slice(3, 7).map((a) => a.mbid)).toEqual([4, 5, 21, 22].map(group));
    expect(falling.finalList.slice(3, 7).map((a) => a.mbid)).toEqual([22, 21, 5, 4].map(group));
  });

  it('the default draw is the crypto generator\'s', async () => {
    const spy = vi.spyOn(crypto, 'getRandomValues');
    await pipeline().buildRecommendations(SEED);
    expect(spy).toHaveBeenCalledTimes(35);
  });
});

describe('failing searches', () => {
  it('one failing search is logged "[reco] 1/3 failed" and the others still count', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fakes.fail('firstreleasedate', 500);
    const run = await pipeline().buildRecommendations(SEED);
    expect(warn).toHaveBeenCalledWith('[reco] 1/3 failed', [expect.objectContaining({ message: 'HTTP 500' })]);
    expect(fakes.webServiceLog().map((e) => e.status)).toEqual([500, 200, 200]);
    expect(run.finalList).toHaveLength(20);
    expect(run.finalList.every((a) => !a.origins.includes('discovery-period'))).toBe(true);
  });

  it('every search failing fails the build with the first failure and stores nothing', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fakes.fail('firstreleasedate', 503);
    fakes.fail('query=', 500);
    await expect(pipeline().buildRecommendations(SEED)).rejects.toThrow('HTTP 503');
    expect(fakes.webServiceLog()).toHaveLength(3);
    expect(await storedRuns()).toEqual([]);
  });
});

describe('the language model', () => {
  const searchesOf = (...queries: string[]) => queries.map((query, i) => ({ url: `https://example.org/${i}`, query }));

  it('asks with the model, the two messages and temperature 0.1; the key only as a bearer header', async () => {
    useModel({ queriesOnly: true }, 'sk-test-123');
    llm.answer({ list: [] });
    await pipeline().buildRecommendations(SEED);
    useModel({ queriesOnly: true, model: 'tiny-model' });
    host.secrets.clear();
    llm.answer({ list: [] });
    await pipeline().buildRecommendations(SEED);

    expect(llm.log.map((e) => [e.method, e.path, e.headers.authorization])).toEqual([['POST', '/api/llm', 'Bearer sk-test-123'], ['POST', '/api/llm', undefined]]);
    expect(llm.log[0].headers['content-type']).toBe('application/json');
    expect(llm.log[0].headers.accept).toBe('application/json');
    expect(llm.log[0].body).toEqual({
      model: 'glm-4-air',
      messages: [{ role: 'system', content: 'You are a helpful assistant.' }, { role: 'user', content: expect.any(String) }],
      temperature: 0.1
    });
    expect((llm.log[1].body as { model: string }).model).toBe('tiny-model');
  });

  it('the search request is the five-line prompt; the searches replace the classic one and run unchanged, labelled, other fields kept', async () => {
    useModel({ queriesOnly: true });
    llm.answer({ fenced: searchesOf(`tag:"cool jazz" ${EXCLUDE}`, 'tag:bebop') });
    // Falling draws put the last merged album (36, found by the model's search alone) first among the singles.
    let draw = 1;
    const run = await pipeline({ random: () => (draw -= 0.001) }).buildRecommendations(SEED);
    expect(userMessage(0)).toBe([
      'Find albums similar to "Harbour Lights" by Ida Marlowe, released 1959 (genre: jazz-blues).',
      'Return a JSON array of 3-5 MusicBrainz release-group search queries ',
      'as objects with "url" and "query" fields.',
      'Use Lucene syntax, e.g. tag:jazz AND firstreleasedate:[1955+TO+1965].',
      'Only return the JSON array, no explanation.'
    ].join('\n'));
    expect(run.mbQueries).toEqual([
      { label: 'discovery-period', query: PERIOD },
      { label: 'discovery-regional', query: REGIONAL },
      { url: 'https://example.org/0', label: 'llm-similar', query: `tag:"cool jazz" ${EXCLUDE}` },
      { url: 'https://example.org/1', label: 'llm-similar', query: 'tag:bebop' }
    ]);
    expect(sentQueries()).toEqual([PERIOD, REGIONAL, `tag:"cool jazz" ${EXCLUDE}`, 'tag:bebop']);
    expect(run.finalList.find((a) => a.mbid === group(36))?.origins).toEqual(['llm-similar']);
    expect(run.finalList[0]).toMatchObject({ mbid: group(1), origins: ['discovery-period', 'discovery-regional', 'llm-similar'] });
  });

  it('a year or genre the album lacks is left out of the prompt; an empty answer still takes the classic search\'s place', async () => {
    useModel({ both: true });
    llm.answer({ list: [] }, { list: [] });
    const run = await pipeline().buildRecommendations({ ...SEED, year: undefined, genre: undefined } as AlbumRecord);
    expect(userMessage(0).split('\n')[0]).toBe('Find albums similar to "Harbour Lights" by Ida Marlowe.');
    expect(run.mbQueries).toEqual([]);
    expect(run.finalList).toEqual([]);
    expect(llm.log).toHaveLength(2);
  });

  it('model searches need an address or a key: without both, the local searches run and the model is not asked', async () => {
    localStorage.setItem(LLM_KEY, JSON.stringify({ queriesOnly: true }));
    const run = await pipeline().buildRecommendations(SEED);
    expect(run.mbQueries.map((q) => q.label)).toEqual(['discovery-period', 'discovery-regional', 'discovery-classic']);
    expect(llm.log).toHaveLength(0);
  });

  it('at most five model searches run, each paced like every other search', async () => {
    fakes.setMinGap(1000);
    useModel({ queriesOnly: true });
    llm.answer({ list: [...searchesOf('tag:a', 'tag:b', 'tag:c', 'tag:d', 'tag:e', 'tag:f', 'tag:g'), 'tag:h', { url: 'x' }] });
    const run = await pipeline({ paced: true }).buildRecommendations(SEED);
    expect(run.mbQueries.map((q) => q.query)).toEqual([PERIOD, REGIONAL, 'tag:a', 'tag:b', 'tag:c', 'tag:d', 'tag:e']);
    const ws = fakes.webServiceLog();
    expect(ws.map((e) => e.status)).toEqual(Array(7).fill(200));
    for (const gap of arrivalGaps(ws)) expect(gap).toBeGreaterThanOrEqual(1000);
  }, 20000);

  it('ranking sends the whole merged list in the ranking prompt and keeps the answer\'s first 20 valid entries as text', async () => {
    useModel({ rankOnly: true });
    const answer = [
      { mbid: group(36).toUpperCase(), title: '<img src=x onerror="alert(1)">Ranked', artist: 'Ava', year: 1960, origins: ['llm', 7, 'x'] },
      { mbid: group(36), title: 'the same group again' },
      { mbid: 'javascript:alert(1)', title: 'not an id' },
      'just a text',
      null,
      { mbid: group(37), title: { nested: true }, artist: ['x'], origins: 'llm' },
      ...Array.from({ length: 30 }, (_, i) => ({ mbid: group(100 + i), title: `T${i}`, artist: 'A', year: '1999', origins: [] }))
    ];
    llm.answer({ list: answer });
    const run = await pipeline().buildRecommendations(SEED);

    const [first, ...rest] = userMessage(0).split('\n');
    expect(first).toBe('Given "Harbour Lights by Ida Marlowe", rank top 20 albums:');
    expect(rest.at(-1)).toBe('Return EXACTLY a JSON array of best albums, sorted by relevance.');
    const merged = JSON.parse(rest.slice(0, -1).join('\n'));
    expect(rest.slice(0, -1).join('\n')).toBe(JSON.stringify(merged, null, 2));
    expect(merged).toHaveLength(35);
    expect(merged[0]).toEqual({ mbid: group(1), title: 'Harbour Quiet', artist: 'The Gantry Five', year: '1958', origins: ['discovery-period', 'discovery-regional', 'discovery-classic'] });
    expect((llm.log[0].body as { messages: Array<{ content: string }> }).messages[0].content).toBe('Expert music critic.');

    expect(run.finalList).toHaveLength(20);
    expect(run.finalList.slice(0, 3)).toEqual([
      { mbid: group(36), title: '<img src=x onerror="alert(1)">Ranked', artist: 'Ava', year: '1960', origins: ['llm', 'x'] },
      { mbid: group(37), title: '', artist: '', year: '', origins: [] },
      { mbid: group(100), title: 'T0', artist: 'A', year: '1999', origins: [] }
    ]);
  });

  it.each([
    ['no content', { queriesOnly: true }, { noContent: true }, 'LLM response missing choices[0].message.content'],
    ['searches as an object', { queriesOnly: true }, { object: { queries: [] } }, 'LLM response is not a JSON array'],
    ['a ranking as an object', { rankOnly: true }, { object: { finalList: [] } }, 'LLM finalList is not a JSON array'],
    ['text that is no JSON', { rankOnly: true }, { content: 'Here are some albums you may like' }, /JSON/],
    ['a 500', { rankOnly: true }, { status: 500 }, 'HTTP 500']
  ])('%s fails the build, stores nothing and falls back to nothing', async (_, settings, script, message) => {
    useModel(settings);
    llm.answer(script);
    await expect(pipeline().buildRecommendations(SEED)).rejects.toThrow(message);
    expect(await storedRuns()).toEqual([]);
    expect(llm.log).toHaveLength(1);
  });

  it('a stalled endpoint fails the request at its time limit', async () => {
    useModel({ rankOnly: true });
    llm.answer({ stall: true });
    const askLlm = createLlmClient({ timeLimitMs: 300 }).askLlm;
    await expect(pipeline({ askLlm }).buildRecommendations(SEED)).rejects.toMatchObject({ code: 'ETIMEDOUT' });
    expect(await storedRuns()).toEqual([]);
  });

  it('the answer text is logged after "LLM RESPONSE |"; the key appears in no log line, error or stored value', async () => {
    const key = 'sk-secret-value-42';
    const lines: unknown[][] = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation((...args) => void lines.push(args));
    useModel({ rankOnly: true }, key);
    llm.answer({ list: [] }, { status: 401 });
    await pipeline().buildRecommendations(SEED);
    const failure = await pipeline().buildRecommendations(SEED).catch((e) => e);
    expect(lines).toContainEqual(['LLM RESPONSE |', '[]']);
    expect(llm.log.map((e) => e.headers.authorization)).toEqual([`Bearer ${key}`, `Bearer ${key}`]);
    const everything = JSON.stringify([lines.map((l) => l.map(String)), String(failure), failure.message, await storedRuns(), storage()]);
    expect(failure.message).toBe('HTTP 401');
    expect(everything).not.toContain(key);
    expect(localStorage.getItem(LLM_KEY)).not.toContain('apiKey');
  });
});

describe('a secret store that cannot be read', () => {
  const SECRET_LOOKUP = 'plugin:secret-store|lookup';
  const secretStoreCalls = () => host.calls.filter((c) => c.cmd.startsWith('plugin:secret-store|'));
  beforeEach(() => void host.failures.set(SECRET_LOOKUP, 'The secret service is not running'));
  afterEach(() => void host.failures.delete(SECRET_LOOKUP));

  it.each<[string, Record<string, unknown>]>([
    ['no record', {}],
    ['the mode Off', { queriesOnly: false, both: false, rankOnly: false, model: 'm' }]
  ])('with %s a build is made without touching it', async (_, settings) => {
    if (Object.keys(settings).length > 0) useModel(settings);
    host.calls.length = 0;
    const run = await pipeline().buildRecommendations(SEED);
    expect(run.finalList.length).toBeGreaterThan(0);
    expect(await storedRuns()).toHaveLength(1);
    expect(secretStoreCalls()).toEqual([]);
    expect(llm.log).toEqual([]);
  });

  it.each<[string, Record<string, unknown>]>([
    ['Write searches', { queriesOnly: true }],
    ['Rank results', { rankOnly: true }],
    ['Both', { both: true }]
  ])('with the mode %s the build fails with its error and stores nothing', async (_, settings) => {
    useModel(settings);
    await expect(pipeline().buildRecommendations(SEED)).rejects.toThrow('The secret service is not running');
    expect(await storedRuns()).toEqual([]);
    expect(llm.log).toEqual([]);
  });
});

describe('run store and pending set', () => {
  const run = (date: string, mbids: string[]): Omit<RecommendationRun, 'id'> => ({
    date, seedItemId: 'album-seed', seedItemType: 'album', seedItem: { id: 'album-seed', type: 'album', label: 'x' }, mbQueries: [],
    finalList: mbids.map((mbid) => ({ mbid, title: mbid, artist: '', year: '', origins: [] })), strategy: 'three-queries-local-mix', status: 'completed'
  });

  it('removeRecommendedAlbum on a seed with two runs edits the later one and sets updatedAt; a run id edits that run', async () => {
    const later = await saveRecommendationRun(run('2024-05-02T10:00:00.000Z', ['a', 'b']));
    const earlier = await saveRecommendationRun(run('2024-05-01T10:00:00.000Z', ['a', 'b']));
    expect((await getLatestRecommendationRun('album-seed'))!.id).toBe(later.id);
    await removeRecommendedAlbum('album-seed', 'a');
    const edited = await musicDb.recommendations.get(later.id!);
    expect(edited!.finalList.map((a) => a.mbid)).toEqual(['b']);
    expect(Date.parse(edited!.updatedAt!)).toBeGreaterThan(Date.now() - 60000);
    expect(await musicDb.recommendations.get(earlier.id!)).toEqual(earlier);

    await removeRecommendedAlbum('album-seed', 'b', earlier.id);
    expect((await musicDb.recommendations.get(earlier.id!))!.finalList.map((a) => a.mbid)).toEqual(['a']);
    // another seed's run id, an unknown album or an unknown seed change nothing
    await removeRecommendedAlbum('album-other', 'a', earlier.id);
    await removeRecommendedAlbum('album-seed', 'zzz');
    await removeRecommendedAlbum('album-none', 'a');
    expect((await musicDb.recommendations.get(earlier.id!))!.finalList).toHaveLength(1);
    expect((await musicDb.recommendations.get(later.id!))!.updatedAt).toBe(edited!.updatedAt);
  });

  it('a build clears the seed\'s pending mark once the run is stored', async () => {
    markRecommendationPending('album-seed');
    await pipeline().buildRecommendations(SEED);
    expect(isRecommendationPending('album-seed')).toBe(false);
  });
});
