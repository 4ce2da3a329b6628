// The default language-model endpoint, on loopback port 11434. That port is a common one of local
// model servers, so the test binds it only inside a network namespace of its own: run plainly, it
// runs itself again inside `unshare -n` with only "lo" up.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { AlbumRecord } from '$db';

const self = fileURLToPath(import.meta.url);
const repo = fileURLToPath(new URL('../../', import.meta.url));

if (!process.env.VELMAR_LOOPBACK_NETNS) {
  it('the default endpoint, in a loopback-only network namespace', async () => {
    const vitest = fileURLToPath(new URL('../../node_modules/vitest/vitest.mjs', import.meta.url));
    const child = spawn('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh', process.execPath, vitest, 'run', self], {
      cwd: repo,
      env: { ...process.env, VELMAR_LOOPBACK_NETNS: '1', NO_COLOR: '1', FORCE_COLOR: '0' },
      stdio: ['ignore', 'pipe', 'pipe']
    });
    let report = '';
    child.stdout!.on('data', (chunk) => (report += chunk));
    child.stderr!.on('data', (chunk) => (report += chunk));
    const code = await new Promise((done) => child.on('exit', (c, signal) => done(signal ?? c)));
    expect(report).toMatch(/Tests\s+[1-9]\d* passed/);
    expect(report).not.toMatch(/failed/);
    expect(code).toBe(0);
  }, 120000);
} else {
  const { freshMusicDb } = await import('$db/testing/reset');
  const { LLM_KEY } = await import('$shell/settings/llm-settings');
  const { startLlmFake } = await import('../../tests/fakes/llm.mjs');
  const { DEFAULT_LLM_ENDPOINT } = await import('./llm-endpoint');
  const { createMusicBrainzClient } = await import('./musicbrainz-client');
  const { createRecommendationPipeline } = await import('./recommendation-pipeline');
  const { createRequestPacer } = await import('./service-pacer');
  const { installServiceHost, startFakes } = await import('./testing/service-fakes');

  let fakes: Awaited<ReturnType<typeof startFakes>>;
  let llm: Awaited<ReturnType<typeof startLlmFake>>;
  let host: ReturnType<typeof installServiceHost>;
  beforeAll(async () => {
    fakes = await startFakes({ minGapMs: 0 });
    llm = await startLlmFake({ port: 11434 });
    host = installServiceHost(fakes);
  });
  afterAll(async () => {
    host?.closeHttp();
    host?.dispose();
    await Promise.all([fakes?.close(), llm?.close()]);
  });

  describe('the default endpoint', () => {
    it('is on loopback', () => {
      expect(new URL(DEFAULT_LLM_ENDPOINT)).toMatchObject({ hostname: '127.0.0.1', port: '11434', pathname: '/api/llm' });
    });

    it('rankOnly with no address or key sends the ranking there, without an Authorization header', async () => {
      vi.spyOn(console, 'info').mockImplementation(() => {});
      await freshMusicDb();
      localStorage.setItem(LLM_KEY, JSON.stringify({ rankOnly: true }));
      llm.answer({ rankEcho: true });
      const client = createMusicBrainzClient({ pacer: createRequestPacer({ gapMs: 0 }) });
      const seed = { albumId: 'album-seed', title: 'Harbour Lights', albumartist: 'Ida Marlowe', genre: 'jazz-blues', year: 1959, releasecountry: 'GB' } as AlbumRecord;
      const run = await createRecommendationPipeline({ musicBrainzGet: (path, params) => client.musicBrainzGet(path, params) }).buildRecommendations(seed);
      expect(llm.log).toHaveLength(1);
      expect(llm.log[0]).toMatchObject({ method: 'POST', path: '/api/llm', status: 200 });
      expect(llm.log[0].headers.host).toBe('127.0.0.1:11434');
      expect(llm.log[0].headers).not.toHaveProperty('authorization');
      expect((llm.log[0].body as { model: string }).model).toBe('glm-4-air');
      expect(run.finalList).toHaveLength(20);
      expect(run.finalList[0].origins).toHaveLength(1); // the echo's reversed merge order: a single-origin album first
    });
  });
}
