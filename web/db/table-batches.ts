// A whole table read in primary-key order a batch at a time, for work too large to hold at once
// (the sync document of a large library). The table is cut into key ranges of about one batch
// each; a few ranges are read ahead while the caller handles the one before, since the engine
// reads several ranges in about the time it takes for one. The reading starts as soon as the
// batches are asked for, so a caller can have it under way while it does something else.
// The ranges come from the table's keys, read first, or, for a table whose keys are spread
// evenly over a known form, from that form and the table's size: reading 50,000 keys takes the
// engine longer than counting them. The first and last ranges are open-ended and the ranges
// meet, so every row, one written meanwhile too, lands in one of them, as it would in one whole
// read; there is no snapshot across batches.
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

/** The keys that cut a table's key space into `parts` runs of about as many rows each, ascending. */
export type KeySpread = (parts: number) => IDBValidKey[];

type Plan = { ranges: Array<IDBKeyRange | undefined>; keys: number };

/** Ranges that meet at `bounds` (ascending), the first and last open-ended: together they hold every key. */
function rangesBetween(bounds: IDBValidKey[]): Array<IDBKeyRange | undefined> {
  if (bounds.length === 0) return [undefined];
  return [
    IDBKeyRange.upperBound(bounds[0], true),
    ...bounds.slice(1).map((upper, i) => IDBKeyRange.bound(bounds[i], upper, false, true)),
    IDBKeyRange.lowerBound(bounds[bounds.length - 1])
  ];
}

/** Ranges of one batch each from the table's keys now, and how many keys there were. */
async function rangesFromKeys(name: string, batch: number): Promise<Plan> {
  const keys = await request((await store(name)).getAllKeys());
  const bounds: IDBValidKey[] = [];
  for (let i = batch; i < keys.length; i += batch) bounds.push(keys[i]);
  return { ranges: rangesBetween(bounds), keys: keys.length };
}

/** Ranges of about one batch each from the table's size now and how its keys are spread. */
async function rangesFromSpread(name: string, batch: number, spread: KeySpread): Promise<Plan> {
  const keys = await request((await store(name)).count());
  return { ranges: rangesBetween(spread(Math.ceil(keys / batch))), keys };
}

export interface TableBatches extends AsyncIterable<Rows> {
  /** How many rows the table held when its keys were read or counted (rows written meanwhile may add to the batches). */
  readonly rowsAtStart: Promise<number>;
}

/**
 * The table's rows in key order, a batch of about `batch` rows at a time (a batch may be empty);
 * reading starts now. With `spread`, the ranges come from the table's size and that spread, not
 * from its keys.
 */
export function tableBatches(name: string, { batch = READ_BATCH, spread }: { batch?: number; spread?: KeySpread } = {}): TableBatches {
  const planned = spread ? rangesFromSpread(name, batch, spread) : rangesFromKeys(name, batch);
  const pending: Array<Promise<Rows>> = [];
  let next = 0;
  const fill = ({ ranges: all }: Plan) => {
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
