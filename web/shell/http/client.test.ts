import { describe, expect, it, vi } from 'vitest';
import { bodyKind } from './body';
import { createHttpClient } from './client';
import { HttpError, mapNativeHttpError } from './errors';
import type { TransportInit } from './types';

function fakeTransport(answer: () => Response | Promise<Response>) {
  const calls: { url: string; init: TransportInit }[] = [];
  const transport = vi.fn(async (url: string, init: TransportInit) => {
    calls.push({ url, init });
    return answer();
  });
  return { transport, calls };
}

const json = (value: unknown, status = 200, type = 'application/json') =>
  new Response(JSON.stringify(value), { status, headers: { 'content-type': type } });

describe('requests', () => {
  it('sends a record body as JSON with the JSON headers and the caller header beside them', async () => {
    const { transport, calls } = fakeTransport(() => json({ ok: 1 }));
    const client = createHttpClient(transport, mapNativeHttpError);
    const answer = await client.post('http://h/x', { a: [1, 2] }, { headers: { Authorization: 'Bearer t' } });
    expect(calls[0].init).toMatchObject({
      method: 'POST',
      body: '{"a":[1,2]}',
      connectTimeout: 10000,
      headers: { 'content-type': 'application/json', accept: 'application/json', Authorization: 'Bearer t' }
    });
    expect(answer).toEqual({ data: { ok: 1 }, status: 200, headers: { 'content-type': 'application/json' } });
  });

  it('sends a text body byte for byte without JSON headers', async () => {
    const { transport, calls } = fakeTransport(() => new Response('<ok/>', { headers: { 'content-type': 'text/xml' } }));
    const client = createHttpClient(transport, mapNativeHttpError);
    const envelope = '<?xml version="1.0"?><s:Envelope>é</s:Envelope>';
    await client.post('http://h/ctl', envelope, { headers: { 'content-type': 'text/xml; charset="utf-8"' } });
    expect(calls[0].init.body).toBe(envelope);
    expect(calls[0].init.headers).toEqual({ 'content-type': 'text/xml; charset="utf-8"' });
  });

  it.each([
    [undefined, null],
    ['', null],
    [false, null],
    [0, null]
  ])('an empty body (%s) sends no body', async (body, sent) => {
    const { transport, calls } = fakeTransport(() => new Response(''));
    await createHttpClient(transport, mapNativeHttpError).put('http://h', body);
    expect(calls[0].init.body).toBe(sent);
  });

  it('uses the methods of each operation and the timeout as the connection timeout', async () => {
    const { transport, calls } = fakeTransport(() => new Response(''));
    const c = createHttpClient(transport, mapNativeHttpError);
    await c.get('http://h');
    await c.patch('http://h', 'x');
    await c.del('http://h', { timeout: 500 });
    expect(calls.map((x) => [x.init.method, x.init.connectTimeout])).toEqual([
      ['GET', 10000],
      ['PATCH', 10000],
      ['DELETE', 500]
    ]);
  });
});

describe('answers', () => {
  it.each([
    ['application/json; charset=utf-8', 'json'],
    ['Application/XML', 'text'],
    [null, 'text'],
    ['application/problem+json', 'json'],
    ['application/x-custom', 'binary'],
    ['application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'binary'],
    ['text/x-anything', 'text'],
    ['application/x-thing+xml', 'text'],
    ['image/png', 'binary']
  ])('content type %s is read as %s', (type, kind) => {
    expect(bodyKind(type)).toBe(kind);
  });

  it('a status of 400 or more throws HttpError holding the read answer; 204 and 304 are answers', async () => {
    let status = 404;
    const { transport } = fakeTransport(() =>
      status === 404 ? json({ error: 'missing' }, 404) : new Response(null, { status })
    );
    const client = createHttpClient(transport, mapNativeHttpError);
    const failure = await client.get('http://h').catch((e) => e);
    expect(failure).toBeInstanceOf(HttpError);
    expect(failure.message).toBe('HTTP 404');
    expect(failure.name).toBe('HttpError');
    expect(failure.response.data).toEqual({ error: 'missing' });
    for (status of [204, 304]) expect((await client.get('http://h')).status).toBe(status);
  });

  it('JSON that does not parse reaches the caller as the parse error', async () => {
    const { transport } = fakeTransport(() => new Response('{nope', { headers: { 'content-type': 'application/json' } }));
    await expect(createHttpClient(transport, mapNativeHttpError).get('http://h')).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe('failures', () => {
  it.each([
    ['request to http://h failed: Connection Refused (os error 111)', 'ECONNREFUSED'],
    ['os error 61', 'ECONNREFUSED'],
    ['no connection', 'ECONNREFUSED'],
    ['connection timed out and dns error', 'ETIMEDOUT'],
    ['request canceled by peer', 'ETIMEDOUT'],
    ['dns error: could not resolve', 'ENOTFOUND'],
    ['network unreachable', 'ENETUNREACH'],
    ['invalid args `url`: bad', 'REQUEST_CONFIGURATION_WRONG'],
    ['REQUEST CANCELLED', 'AbortError'],
    ['something else', 'GENERIC_NETWORK_ERROR']
  ])('"%s" maps to %s and keeps its text', (text, code) => {
    const e = mapNativeHttpError(text);
    expect(e.code).toBe(code);
    expect(e.message).toBe(text);
  });

  it('refuses anything but text', () => {
    expect(() => mapNativeHttpError(new Error('x'))).toThrow(/must be text/);
  });

  it('a host text becomes the coded error; clarified timeouts and aborts carry status 499', async () => {
    let text = 'request to http://h failed: connection timed out';
    const transport = vi.fn(async () => {
      throw text;
    });
    const client = createHttpClient(transport, mapNativeHttpError);
    await expect(client.get('http://h')).rejects.toMatchObject({ code: 'ETIMEDOUT', message: text });
    await expect(client.get('http://h', { clarifyTimeoutError: true })).rejects.toMatchObject({
      name: 'TimeoutError', message: 'Request timeout', code: 'TIMEOUT', status: 499
    });
    text = 'Request cancelled';
    await expect(client.get('http://h', { clarifyTimeoutError: true })).rejects.toMatchObject({
      name: 'AbortError', message: 'Request aborted', code: 'ABORTED', status: 499
    });
  });

  it('ping answers true below 400, false otherwise with one debug line', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    let status = 200;
    const { transport, calls } = fakeTransport(() => new Response(null, { status }));
    const client = createHttpClient(transport, mapNativeHttpError);
    expect(await client.ping('http://h')).toBe(true);
    expect(calls[0].init).toMatchObject({ method: 'HEAD', connectTimeout: 2000 });
    status = 404;
    expect(await client.ping('http://h')).toBe(false);
    expect(debug).toHaveBeenCalledWith('PING FAILED |', 'http://h', 'HTTP 404');
    debug.mockRestore();
  });

  it('a ping whose peer accepts the connection and never answers is false once its total limit has passed', async () => {
    vi.useFakeTimers();
    try {
      vi.spyOn(console, 'debug').mockImplementation(() => {});
      const { transport, calls } = fakeTransport(() => new Promise<Response>(() => {}));
      const client = createHttpClient(transport, mapNativeHttpError);
      const settled = (p: Promise<boolean>) => {
        const state = { value: undefined as boolean | undefined };
        void p.then((v) => (state.value = v));
        return state;
      };
      const byDefault = settled(client.ping('http://silent', { timeout: 1000 }));
      const given = settled(client.ping('http://silent', { timeout: 1000, totalTimeout: 5000 }));
      await vi.advanceTimersByTimeAsync(1999);
      expect(byDefault.value).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1);
      expect(byDefault.value).toBe(false);
      expect((calls[0].init.signal as AbortSignal).aborted).toBe(true);
      await vi.advanceTimersByTimeAsync(2999);
      expect(given.value).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1);
      expect(given.value).toBe(false);
    } finally {
      vi.useRealTimers();
      vi.restoreAllMocks();
    }
  });
});
