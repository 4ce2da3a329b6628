// A complete search index as plain data to keep in IndexedDB, and back, exactly as it was.
//
// A snapshot is the index's packed form (see `packed-index.ts`): typed arrays, which IndexedDB
// stores and hands back as they are, and the distinct texts and values as JSON. Restoring it is
// checking it and taking it in, no tree to build again; the restored index answers every query
// exactly as the built one did, and unpacks into MiniSearch's tables in every map's order.
import type MiniSearch from 'minisearch';
import { PackError, packTables, type MiniSearchTables, type PackedIndex } from './packed-index';
import type { TrackIndex } from './track-index';
import { yieldToPage } from './yield';

/**
 * Change with anything that changes what a snapshot holds or how the index uses it: a snapshot
 * of another format is refused and the index built afresh. (1: MiniSearch's maps as nested
 * lists; 2: the packed form, every text a string of its own; 3: one document's own texts end
 * to end.)
 */
export const SNAPSHOT_FORMAT = 3;
/** The MiniSearch release whose private tables a snapshot copies (a test checks the installed one). */
export const SNAPSHOT_ENGINE = 'minisearch 7.2.0';

type PackedArrays = Omit<PackedIndex, 'texts' | 'values'>;

export interface IndexSnapshot extends PackedArrays {
  format: number;
  engine: string;
  fieldIds: Record<string, number>;
  /** JSON: the packed index's shared `texts`. */
  texts: string;
  /** JSON: the packed index's `values`. */
  values: string;
}

export class SnapshotError extends Error {}

/**
 * The index's contents: its packed form, or the packed form of its tables when it is not packed
 * (taken with pauses now and then; the index must not change meanwhile: the builds hand over
 * indexes that are complete and no longer written).
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function takeSnapshot(index: TrackIndex | MiniSearch<any>): Promise<IndexSnapshot> {
  let packed = 'packed' in index ? index.packed : undefined;
  if (!packed) {
    // MiniSearch tidies an index holding many replaced documents in the background, a batch of
    // terms at a time; a copy taken meanwhile would mix states, so it waits for that to end.
    const tidying = index as unknown as { _currentVacuum: Promise<void> | null; _enqueuedVacuum: Promise<void> | null };
    while (index.isVacuuming) await (tidying._enqueuedVacuum ?? tidying._currentVacuum);
    const names = (index as unknown as { _options: { storeFields: string[] } })._options.storeFields;
    try {
      packed = await packTables(index as unknown as MiniSearchTables, names);
    } catch (error) {
      throw error instanceof PackError ? new SnapshotError(error.message) : error;
    }
  }
  const { texts, values, ...arrays } = packed;
  await yieldToPage();
  return {
    format: SNAPSHOT_FORMAT,
    engine: SNAPSHOT_ENGINE,
    fieldIds: { ...(index as unknown as MiniSearchTables)._fieldIds },
    ...arrays,
    texts: JSON.stringify(texts),
    values: JSON.stringify(values)
  };
}

const ARRAYS: Array<[keyof PackedArrays, Array<new (...args: never[]) => unknown>]> = [
  ['nodeEntries', [Uint32Array]], ['keyStarts', [Uint32Array]], ['targets', [Int32Array]],
  ['postingStarts', [Uint32Array]], ['postingCounts', [Uint32Array]], ['postingDocs', [Uint16Array, Uint32Array]],
  ['postingFreqs', [Uint16Array, Uint32Array]], ['documentIds', [Uint32Array]], ['fieldLengths', [Uint8Array, Uint16Array, Uint32Array]],
  ['storedCodes', [Uint32Array]], ['ownTextEnds', [Uint32Array]]
];

/**
 * Puts the snapshot's contents into `index`, fresh from its constructor. Throws `SnapshotError`
 * for a snapshot of another format or fields, or one that does not hold together.
 */
export async function restoreSnapshot(index: TrackIndex, snapshot: IndexSnapshot): Promise<void> {
  if (snapshot?.format !== SNAPSHOT_FORMAT || snapshot.engine !== SNAPSHOT_ENGINE) throw new SnapshotError('another format');
  if (JSON.stringify(snapshot.fieldIds) !== JSON.stringify((index as unknown as MiniSearchTables)._fieldIds)) throw new SnapshotError('other fields');
  for (const [name, types] of ARRAYS) if (!types.some((type) => snapshot[name] instanceof type)) throw new SnapshotError(`${name} is not an array of numbers`);
  const numbers = [snapshot.fieldCount, snapshot.documentCount, snapshot.nextId, snapshot.dirtCount];
  if (!numbers.every((n) => Number.isInteger(n) && n >= 0) || typeof snapshot.keys !== 'string' || typeof snapshot.ownTexts !== 'string') throw new SnapshotError('documents do not add up');
  if (!Array.isArray(snapshot.averageFieldLength) || !Array.isArray(snapshot.storedNames)) throw new SnapshotError('fields do not add up');
  let texts: unknown;
  let values: unknown;
  try {
    texts = JSON.parse(snapshot.texts);
    values = JSON.parse(snapshot.values);
  } catch {
    throw new SnapshotError('texts unreadable');
  }
  if (!Array.isArray(texts) || !texts.every((t) => typeof t === 'string') || !Array.isArray(values)) throw new SnapshotError('texts unreadable');
  await yieldToPage();
  const { format: _format, engine: _engine, fieldIds: _fieldIds, ...arrays } = snapshot;
  try {
    index.adoptPacked({ ...arrays, texts, values } as PackedIndex);
  } catch (error) {
    throw new SnapshotError(error instanceof Error ? error.message : String(error));
  }
}
