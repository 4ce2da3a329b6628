// applyMusicBrainzMatch of a 12-track album against the instant fake (no rate limit, no pacing):
// two web-service requests, the matching and one transaction, beside the baseline of
// updateAlbumAndTracks writing the same changes alone. p50 and p99 of each.
import { performance } from 'node:perf_hooks';
import { expect, it } from 'vitest';
import { getAlbum, getAlbumTracks, updateAlbumAndTracks } from '../../web/db';
import { freshMusicDb } from '../../web/db/testing/reset';
import { createMusicBrainzClient } from '../../web/enrichment/musicbrainz-client';
import { applyMusicBrainzMatch } from '../../web/enrichment/musicbrainz';
import { createRequestPacer } from '../../web/enrichment/service-pacer';
import { installServiceHost, startFakes } from '../../web/enrichment/testing/service-fakes';
import { putTaggedAlbums } from '../../web/enrichment/testing/tagged-albums';

const GROUP = '12ab0000-0000-4000-8000-000000000701';
const RELEASE = '12ab0000-0000-4000-8000-000000000711';
const RUNS = Number(process.env.APPLY_BENCH_RUNS ?? 300);
const WARMUP = 20;

const pct = (list: number[], p: number) => {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

async function times(runs: number, work: () => Promise<unknown>): Promise<number[]> {
  for (let i = 0; i < WARMUP; i++) await work();
  const out: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await work();
    out.push(performance.now() - start);
  }
  return out;
}

it('applyMusicBrainzMatch of a 12-track album', async () => {
  const fakes = await startFakes({ minGapMs: 0 });
  const host = installServiceHost(fakes);
  try {
    await freshMusicDb();
    const tracks = Array.from({ length: 12 }, (_, i) => ({ title: `local ${i + 1}`, disk: 1, no: i + 1 }));
    await putTaggedAlbums([{ albumId: 'album-12', title: 'twelve tones', releaseGroupId: GROUP, releaseId: RELEASE, tracks }]);
    const client = createMusicBrainzClient({ pacer: createRequestPacer({ gapMs: 0 }) });
    const request = { albumId: 'album-12', releaseGroupId: GROUP, releaseId: RELEASE };
    expect((await applyMusicBrainzMatch(request, { client })).tracksUpdated).toBe(12);

    // The baseline writes what one application wrote, as it stands now in the database.
    const album = (await getAlbum('album-12'))!;
    const albumUpdates = Object.fromEntries(Object.entries(album).filter(([k]) => !['albumId', 'libraryId', 'libraryIds', 'albumartists', 'indexType'].includes(k)));
    const trackUpdates = (await getAlbumTracks({ albumId: 'album-12' })).map((t) => ({
      key: t.trackId,
      changes: { title: t.title, disk: t.disk, track: t.track, musicbrainz_recordingid: t.musicbrainz_recordingid, musicbrainz_trackid: t.musicbrainz_trackid,
        musicbrainz_albumid: t.musicbrainz_albumid, musicbrainz_releasegroupid: t.musicbrainz_releasegroupid, musicbrainz_albumartistid: t.musicbrainz_albumartistid }
    }));

    const applied = await times(RUNS, () => applyMusicBrainzMatch(request, { client }));
    const written = await times(RUNS, () => updateAlbumAndTracks({ albumId: 'album-12', albumUpdates, trackUpdates }));
    const row = (label: string, list: number[]) => `  ${label.padEnd(58)} p50 ${pct(list, 50).toFixed(2)} ms   p99 ${pct(list, 99).toFixed(2)} ms`;
    console.log([
      '', `ENRICHMENT BENCH | match application, ${RUNS} runs each after ${WARMUP} warm-up runs (fake-indexeddb, loopback fake)`,
      row('applyMusicBrainzMatch (2 requests + matching + 1 transaction)', applied),
      row('baseline: updateAlbumAndTracks of the same changes', written),
      `  ${'ratio at p50'.padEnd(58)} ${(pct(applied, 50) / pct(written, 50)).toFixed(1)}×`
    ].join('\n'));
  } finally {
    host.closeHttp();
    host.dispose();
    await fakes.close();
  }
});
