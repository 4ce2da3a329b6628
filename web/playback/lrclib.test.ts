// The LRCLIB lookup against a loopback fake through the HTTP facility: found, time-synced only,
// not found (a 404 with JSON, an empty answer), a body that is not JSON, a service that never
// answers, and what is kept of time-synced lyrics.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHttpFacility, httpFacilityCommands } from '../../tests/fakes/http-facility.mjs';
import { installNativeHost } from '$db/testing/native-host';
import { fetchLrclibLyrics, lyricsText } from './lrclib';

type Answer = { status: number; type?: string; body?: string } | 'hang';
let answer: Answer;
const seen: { path: string; userAgent?: string }[] = [];
const hanging = new Set<http.ServerResponse>();
let server: http.Server;

beforeAll(async () => {
  server = http.createServer((request, response) => {
    seen.push({ path: request.url!, userAgent: request.headers['user-agent'] });
    if (answer === 'hang') return void hanging.add(response);
    response.writeHead(answer.status, { 'content-type': answer.type ?? 'application/json' }).end(answer.body ?? '');
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  installNativeHost({ extra: httpFacilityCommands(createHttpFacility()) });
  localStorage.setItem('service-endpoints', JSON.stringify({ lrclib: `http://127.0.0.1:${(server.address() as AddressInfo).port}` }));
});
afterAll(() => new Promise((ok) => {
  for (const r of hanging) r.destroy();
  server.closeAllConnections();
  server.close(ok);
}));
beforeEach(() => {
  seen.length = 0;
  localStorage.setItem('service-endpoints', JSON.stringify({ lrclib: `http://127.0.0.1:${(server.address() as AddressInfo).port}` }));
});

const json = (status: number, value: unknown): Answer => ({ status, body: JSON.stringify(value) });
const query = { artist: 'Sigur Rós', title: 'Hoppípolla & co' };

describe('fetchLrclibLyrics', () => {
  it('asks /api/get by artist and title, form-encoded in that order, and answers both texts', async () => {
    answer = json(200, { id: 1, plainLyrics: 'line one\nline two', syncedLyrics: '[00:01.00] line one' });
    expect(await fetchLrclibLyrics(query)).toEqual({ plainLyrics: 'line one\nline two', syncedLyrics: '[00:01.00] line one' });
    expect(seen[0].path).toBe('/api/get?artist_name=Sigur+R%C3%B3s&track_name=Hopp%C3%ADpolla+%26+co');
    expect(seen[0].userAgent).toMatch(/^Velmar\//);
  });

  it.each([
    ['a 404 with a JSON body', json(404, { code: 404, name: 'TrackNotFound', message: 'Failed to find specified track' })],
    ['an answer without lyrics', json(200, { id: 2, plainLyrics: '', syncedLyrics: null, instrumental: true })],
    ['a 500 with a JSON body holding lyrics', json(500, { plainLyrics: 'x' })]
  ])('%s: "No lyrics found for "<artist> - <title>""', async (_, given) => {
    answer = given;
    await expect(fetchLrclibLyrics(query)).rejects.toThrow('No lyrics found for "Sigur Rós - Hoppípolla & co"');
  });

  it('time-synced lyrics alone count as found', async () => {
    answer = json(200, { plainLyrics: null, syncedLyrics: '[00:01.20] one' });
    expect(await fetchLrclibLyrics(query)).toEqual({ plainLyrics: '', syncedLyrics: '[00:01.20] one' });
  });

  it.each([
    ['a body that is not JSON', query, { status: 502, type: 'text/html', body: '<html>Bad gateway</html>' } as Answer, 'LRCLIB answered 502 with a body that is not JSON'],
    ['a missing artist', { artist: '', title: 't' }, json(200, {}), 'artist and title are required']
  ])('%s fails with a message', async (_, asked, given, message) => {
    answer = given;
    await expect(fetchLrclibLyrics(asked)).rejects.toThrow(message);
  });

  it('a service that accepts the request and never answers fails at the bound', async () => {
    answer = 'hang';
    const started = Date.now();
    await expect(fetchLrclibLyrics(query, { limitMs: 300 })).rejects.toThrow('LRCLIB did not answer within 0.3 s');
    expect(Date.now() - started).toBeLessThan(5000);
  });

  it('a refused connection names the failure', async () => {
    localStorage.setItem('service-endpoints', JSON.stringify({ lrclib: 'http://127.0.0.1:9' }));
    await expect(fetchLrclibLyrics(query)).rejects.toThrow(/^LRCLIB request failed: .*connection refused/);
  });
});

describe('lyricsText', () => {
  it.each([
    ['plain lyrics are kept as they are', { plainLyrics: 'a\n\nb', syncedLyrics: '[00:01.00] x' }, 'a\n\nb'],
    ['time-synced only: the words without their time tags', { plainLyrics: '', syncedLyrics: '[00:01.20] one\n[00:03.5]two\n[01:02.00][01:30.00] chorus\n[00:09.00] ' }, 'one\ntwo\nchorus'],
    ['nothing at all', { plainLyrics: '', syncedLyrics: '' }, '']
  ])('%s', (_, fetched, expected) => {
    expect(lyricsText(fetched)).toBe(expected);
  });
});
