// Figures for a 50,000-track collection: batched writes against one request per record, one
// page of 20, backup and restore, and the size of what is stored.
import { performance } from 'node:perf_hooks';
import { expect, it } from 'vitest';
import { pageLibraryAlbums } from '../../web/db/albums';
import { assembleBackupDocument, checkBackupDocument } from '../../web/db/backup-document';
import { restoreBackupDocument } from '../../web/db/backup';
import { MusicDb, musicDb } from '../../web/db/db';
import { exportAllTables } from '../../web/db/transfer';
import { expectedCounts, generateCollection, SIZES } from '../../web/db/testing/collection';
import { freshMusicDb } from '../../web/db/testing/reset';
import { COLLECTION_TABLES, seedCollection } from '../../web/db/testing/seed';

const SIZE = { ...SIZES.large, edgeRows: true, seed: 1 };
const BASELINE_ROWS = Number(process.env.BASELINE_ROWS ?? 5000);
const figures: Array<[string, string]> = [];
const note = (label: string, value: string) => { figures.push([label, value]); };
const rate = (rows: number, ms: number) => `${Math.round(rows / (ms / 1000)).toLocaleString('en')} rows/s`;

async function timed<T>(work: () => Promise<T>): Promise<[T, number]> {
  const start = performance.now();
  const result = await work();
  return [result, performance.now() - start];
}

function median(values: number[]) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

it('music database with 50,000 tracks', async () => {
  await freshMusicDb();
  const c = generateCollection(SIZE);
  expect(c.tracks.length).toBe(expectedCounts(SIZE).tracks);
  const rows = COLLECTION_TABLES.reduce((n, t) => n + (c[t] as unknown[]).length, 0);

  // Batched: one transaction per table and batch of 2000.
  const [, batchedMs] = await timed(() => seedCollection(c, 2000));
  note(`write ${rows.toLocaleString('en')} rows (${c.tracks.length.toLocaleString('en')} tracks), batches of 2000`, `${(batchedMs / 1000).toFixed(2)} s, ${rate(rows, batchedMs)}`);

  // Baseline in the same run: one request (and so one transaction) per record.
  const baseline = new MusicDb('velmar-bench-baseline');
  await baseline.open();
  const sample = c.tracks.slice(0, BASELINE_ROWS);
  const [, singleMs] = await timed(async () => { for (const t of sample) await baseline.tracks.put(t); });
  const [, sampleBatchedMs] = await timed(() => baseline.tracks.bulkPut(sample.map((t) => ({ ...t, trackId: `${t.trackId}-b` }))));
  baseline.close();
  note(`baseline: ${sample.length} tracks one put per record`, `${(singleMs / 1000).toFixed(2)} s, ${rate(sample.length, singleMs)}`);
  note(`same ${sample.length} tracks in one bulk put`, `${(sampleBatchedMs / 1000).toFixed(2)} s, ${rate(sample.length, sampleBatchedMs)} (${(singleMs / sampleBatchedMs).toFixed(1)}× the baseline)`);

  // One page of 20, at the start and deep in the list.
  const library = c.libraries[1].libraryId;
  for (const offset of [0, 1000]) {
    const runs: number[] = [];
    for (let i = 0; i < 9; i++) {
      const [page, ms] = await timed(() => pageLibraryAlbums({ libraryId: library, offset }));
      expect(page.items).toHaveLength(20);
      runs.push(ms);
    }
    note(`page of 20 albums at offset ${offset} (median of 9)`, `${median(runs).toFixed(1)} ms`);
  }

  // Backup: read the tables, assemble, serialise.
  const [text, backupMs] = await timed(async () => JSON.stringify(assembleBackupDocument(await exportAllTables())));
  note('backup document built and serialised', `${(backupMs / 1000).toFixed(2)} s, ${(text.length / 1048576).toFixed(1)} MiB of JSON`);

  // Restore: parse, check, clear and write in one transaction.
  const [doc, parseMs] = await timed(async () => checkBackupDocument(JSON.parse(text)));
  const [, restoreMs] = await timed(() => restoreBackupDocument(doc));
  expect(await musicDb.tracks.count()).toBe(c.tracks.length);
  note('restore: parse and check the document', `${(parseMs / 1000).toFixed(2)} s`);
  note('restore: clear and write all tables in one transaction', `${(restoreMs / 1000).toFixed(2)} s, ${rate(rows, restoreMs)}`);

  // The engine here keeps everything in memory; the stored size is estimated from the rows'
  // structured text. The size on disk of the real web view needs the program.
  const stored = COLLECTION_TABLES.reduce((n, t) => n + JSON.stringify(c[t]).length, 0);
  note('stored rows as text (estimate of the data size)', `${(stored / 1048576).toFixed(1)} MiB`);

  console.log(['', 'MUSIC DATABASE BENCH | fake-indexeddb in node, one run', ...figures.map(([k, v]) => `  ${k.padEnd(62)} ${v}`)].join('\n'));
});
