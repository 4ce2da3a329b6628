// A whole table read in primary-key order a batch at a time, for work too large to hold at once
// (the sync document of a large library). The table's keys are read first and cut into ranges of
// one batch; a few ranges are read ahead while the caller handles the one before, since the
// engine reads several ranges in about the time it takes for one. The reading starts as soon as
// the batches are asked for, so a caller can have it under way while it does something else.
// The first and last ranges are open-ended and the ranges meet, so a row written meanwhile lands
// in one of them, as it would in one whole read; there is no snapshot across batches.
//
// These are plain reads of the engine's store, past the database library's layers: they see the
// rows as stored, and nothing they do is a write that a layer would have to hear of.
import { musicDb } from './db';

export const READ_BATCH = 2000;
/** Ranges read at once: more gains little and holds more rows in memory. */
const READ_AHEAD = 4;

type Rows = Array<Record<string, unknown>>;

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

async function store(name: string): Promise<IDBObjectStore> {
  if (!musicDb.isOpen()) await musicDb.open();
  return musicDb.backendDB().transaction(name, 'readonly').objectStore(name);
}

/** The ranges of one batch each that together cover every key, from the table's keys now, and how many keys there were. */
async function batchRanges(name: string, batch: number): Promise<{ ranges: Array<IDBKeyRange | undefined>; keys: number }> {
  const keys = await request((await store(name)).getAllKeys());
  if (keys.length <= batch) return { ranges: [undefined], keys: keys.length };
  const bounds: IDBValidKey[] = [];
  for (let i = batch; i < keys.length; i += batch) bounds.push(keys[i]);
  const ranges = [
    IDBKeyRange.upperBound(bounds[0], true),
    ...bounds.slice(1).map((upper, i) => IDBKeyRange.bound(bounds[i], upper, false, true)),
    IDBKeyRange.lowerBound(bounds[bounds.length - 1])
  ];
  return { ranges, keys: keys.length };
}

export interface TableBatches extends AsyncIterable<Rows> {
  /** How many rows the table held when its keys were read (rows written meanwhile may add to the batches). */
  readonly rowsAtStart: Promise<number>;
}

/** The table's rows in key order, a batch at a time (a batch may be empty); reading starts now. */
export function tableBatches(name: string, batch = READ_BATCH): TableBatches {
  const planned = batchRanges(name, batch);
  const pending: Array<Promise<Rows>> = [];
  let next = 0;
  const fill = ({ ranges: all }: { ranges: Array<IDBKeyRange | undefined> }) => {
    while (next < all.length && pending.length < READ_AHEAD) {
      const range = all[next++];
      const rows = store(name).then((s) => request(s.getAll(range)) as Promise<Rows>);
      // Met when its turn comes; one left behind by a caller that stopped early is not unheard.
      rows.catch(() => {});
      pending.push(rows);
    }
  };
  const started = planned.then(fill);
  started.catch(() => {});
  const rowsAtStart = planned.then((p) => p.keys);
  rowsAtStart.catch(() => {});
  return {
    rowsAtStart,
    async *[Symbol.asyncIterator]() {
      const plan = await planned;
      await started;
      while (pending.length > 0) {
        const rows = await pending.shift()!;
        fill(plan);
        yield rows;
      }
    }
  };
}
