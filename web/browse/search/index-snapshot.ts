// A built MiniSearch index as plain data to keep in IndexedDB, and back, exactly as it was.
//
// MiniSearch's own `toJSON`/`loadJSON` walk the term tree in its iteration order (the reverse of
// the order its nodes were made) and insert the terms again, which reverses the order of every
// node; a search over the reloaded index then meets prefix and fuzzy terms in another order, adds
// the same products in another order and ranks equal scores differently. This form keeps every
// map in its own order, so a restored index answers every query exactly as the built one did:
// the term tree as nested lists, the postings and the documents in arrays of numbers, each
// distinct text once. A restored index thereby holds one copy of an album's or an artist's name
// where the tracks read from the database bring one each.
import type MiniSearch from 'minisearch';
import { yieldToPage } from './yield';

/** Change with anything that changes what a snapshot holds or how the index uses it. */
export const SNAPSHOT_FORMAT = 1;
/** The MiniSearch release whose private tables a snapshot copies (a test checks the installed one). */
export const SNAPSHOT_ENGINE = 'minisearch 7.2.0';

export interface IndexSnapshot {
  format: number;
  engine: string;
  documentCount: number;
  nextId: number;
  dirtCount: number;
  fieldIds: Record<string, number>;
  averageFieldLength: number[];
  /** The stored fields' names, in the order the index stores them. */
  storedFields: string[];
  /** JSON: every distinct text of the documents' ids and stored fields, each once. */
  texts: string;
  /** JSON: every distinct other stored value (numbers, flags, records), each once. */
  values: string;
  /**
   * Per document in the index's order: its short id, its id (a text), its length in each field
   * plus one (0: no such field), and per stored field 0 when absent, 2k + 1 for text k, 2k + 2
   * for value k.
   */
  documents: Uint32Array;
  /**
   * JSON: the term tree, each node a list of key and value pairs in the node's order; a child
   * node is a list, a term's own entry (the empty key) holds 0 and takes the next postings.
   */
  tree: string;
  /** Per term in tree order: field count, then per field its id, n, and n pairs of short id and count. */
  postings: Uint32Array;
}

type Postings = Map<number, number>;
type TermData = Map<number, Postings>;
type TreeNode = Map<string, TreeNode | TermData>;
const LEAF = '';

interface Tables {
  _documentCount: number;
  _nextId: number;
  _dirtCount: number;
  _fieldIds: Record<string, number>;
  _avgFieldLength: number[];
  _documentIds: Map<number, unknown>;
  _idToShortId: Map<unknown, number>;
  _fieldLength: Map<number, number[]>;
  _storedFields: Map<number, Record<string, unknown>>;
  _index: { _tree: TreeNode; _size: number | undefined; _prefix: string };
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
const tablesOf = (index: MiniSearch<any>) => index as unknown as Tables;

/** Each distinct item once, numbered in the order first met. */
class Distinct<T> {
  readonly list: T[] = [];
  readonly #numbers = new Map<T, number>();

  of(item: T): number {
    let n = this.#numbers.get(item);
    if (n === undefined) {
      n = this.list.length;
      this.list.push(item);
      this.#numbers.set(item, n);
    }
    return n;
  }
}

/** A plain copy of a value parsed from JSON, so that no two documents share a record. */
function copyOf(value: unknown): unknown {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map(copyOf);
  const copy: Record<string, unknown> = {};
  for (const key of Object.keys(value)) copy[key] = copyOf((value as Record<string, unknown>)[key]);
  return copy;
}

/** A growing array of 32-bit numbers. */
class Numbers {
  #data = new Uint32Array(1 << 16);
  length = 0;

  push(value: number): void {
    if (this.length === this.#data.length) {
      const grown = new Uint32Array(this.#data.length * 2);
      grown.set(this.#data);
      this.#data = grown;
    }
    this.#data[this.length++] = value;
  }

  done(): Uint32Array {
    return this.#data.slice(0, this.length);
  }
}

/** Work done between two pauses while a large index is written out or restored. */
const SLICE_MS = 8;

function pauses(): () => Promise<void> {
  let sliceStart = performance.now();
  return async () => {
    if (performance.now() - sliceStart < SLICE_MS) return;
    await yieldToPage();
    sliceStart = performance.now();
  };
}

/**
 * The index's contents, taken with pauses now and then so that the page stays responsive; the
 * index must not change meanwhile (the builds hand over indexes that are complete and no longer
 * written).
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function takeSnapshot(index: MiniSearch<any>): Promise<IndexSnapshot> {
  // MiniSearch tidies an index holding many replaced documents in the background, a batch of
  // terms at a time; a copy taken meanwhile would mix states, so it waits for that to end.
  const tidying = index as unknown as { _currentVacuum: Promise<void> | null; _enqueuedVacuum: Promise<void> | null };
  while (index.isVacuuming) await (tidying._enqueuedVacuum ?? tidying._currentVacuum);
  const pause = pauses();
  const t = tablesOf(index);
  const storedFields = [...((index as unknown as { _options: { storeFields: string[] } })._options.storeFields)];
  const fieldCount = Object.keys(t._fieldIds).length;
  const texts = new Distinct<string>();
  const values = new Distinct<string>();
  const documents = new Numbers();
  let count = 0;
  // Documents' fields are kept in the order of `_documentIds`; MiniSearch adds and removes a
  // document's lengths and stored fields together with its id, so their maps hold the same order.
  for (const [shortId, id] of t._documentIds) {
    if (typeof id !== 'string') throw new SnapshotError('an id that is not a text');
    documents.push(shortId);
    documents.push(texts.of(id));
    const lengths = t._fieldLength.get(shortId);
    for (let f = 0; f < fieldCount; f++) documents.push(lengths?.[f] === undefined ? 0 : lengths[f] + 1);
    const stored = t._storedFields.get(shortId) ?? {};
    for (const name of storedFields) {
      const value = stored[name];
      if (value === undefined) documents.push(0);
      else if (typeof value === 'string') documents.push(2 * texts.of(value) + 1);
      else documents.push(2 * values.of(JSON.stringify(value)) + 2);
    }
    if ((++count & 1023) === 0) await pause();
  }
  const postings = new Numbers();
  const encode = async (node: TreeNode): Promise<unknown[]> => {
    const out: unknown[] = [];
    for (const [key, value] of node) {
      if (key === LEAF) {
        out.push(LEAF, 0);
        const data = value as TermData;
        postings.push(data.size);
        for (const [fieldId, docs] of data) {
          postings.push(fieldId);
          postings.push(docs.size);
          for (const [docId, count] of docs) {
            postings.push(docId);
            postings.push(count);
          }
        }
        await pause();
      } else {
        out.push(key, await encode(value as TreeNode));
      }
    }
    return out;
  };
  const tree = JSON.stringify(await encode(t._index._tree));
  return {
    format: SNAPSHOT_FORMAT,
    engine: SNAPSHOT_ENGINE,
    documentCount: t._documentCount,
    nextId: t._nextId,
    dirtCount: t._dirtCount,
    fieldIds: { ...t._fieldIds },
    averageFieldLength: [...t._avgFieldLength],
    storedFields,
    texts: JSON.stringify(texts.list),
    values: `[${values.list.join(',')}]`,
    documents: documents.done(),
    tree,
    postings: postings.done()
  };
}

export class SnapshotError extends Error {}

/**
 * Fills `index`, fresh from its constructor with the options the snapshot was taken with, with
 * the snapshot's contents; pauses now and then so that the page stays responsive. Throws
 * `SnapshotError` for a snapshot of another format or fields, or one that does not add up.
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function restoreSnapshot(index: MiniSearch<any>, snapshot: IndexSnapshot): Promise<{ longestTerm: number }> {
  if (snapshot.format !== SNAPSHOT_FORMAT || snapshot.engine !== SNAPSHOT_ENGINE) throw new SnapshotError('another format');
  const t = tablesOf(index);
  if (JSON.stringify(snapshot.fieldIds) !== JSON.stringify(t._fieldIds)) throw new SnapshotError('other fields');
  const pause = pauses();

  const documentIds = new Map<number, unknown>();
  const idToShortId = new Map<unknown, number>();
  const fieldLength = new Map<number, number[]>();
  const storedFields = new Map<number, Record<string, unknown>>();
  const texts = JSON.parse(snapshot.texts) as string[];
  const values = JSON.parse(snapshot.values) as unknown[];
  const names = snapshot.storedFields;
  const fieldCount = Object.keys(t._fieldIds).length;
  const width = 2 + fieldCount + names.length;
  const columns = snapshot.documents;
  if (columns.length % width !== 0) throw new SnapshotError('documents do not add up');
  const text = (n: number) => {
    if (n >= texts.length) throw new SnapshotError('a text beyond the list');
    return texts[n];
  };
  await pause();
  for (let at = 0, count = 0; at < columns.length; at += width, count++) {
    const shortId = columns[at];
    const id = text(columns[at + 1]);
    documentIds.set(shortId, id);
    idToShortId.set(id, shortId);
    // Made at its final length: an array grown from empty keeps room for many more numbers, a
    // few megabytes over a large collection. A field the document lacks stays a hole, as
    // MiniSearch leaves it.
    let last = fieldCount - 1;
    while (last >= 0 && columns[at + 2 + last] === 0) last--;
    if (last >= 0) {
      const perField = new Array<number>(last + 1);
      for (let f = 0; f <= last; f++) {
        const length = columns[at + 2 + f];
        if (length !== 0) perField[f] = length - 1;
      }
      fieldLength.set(shortId, perField);
    }
    const stored: Record<string, unknown> = {};
    for (let k = 0; k < names.length; k++) {
      const code = columns[at + 2 + fieldCount + k];
      if (code === 0) continue;
      stored[names[k]] = code % 2 === 1 ? text((code - 1) / 2) : copyOf(values[(code - 2) / 2]);
    }
    storedFields.set(shortId, stored);
    if ((count & 1023) === 1023) await pause();
  }

  const postings = snapshot.postings;
  let at = 0;
  const next = () => {
    if (at >= postings.length) throw new SnapshotError('postings end early');
    return postings[at++];
  };
  let longestTerm = 0;
  // `depth` is the length of the term the node's path spells.
  const decode = async (encoded: unknown[], depth: number): Promise<TreeNode> => {
    const node: TreeNode = new Map();
    for (let i = 0; i < encoded.length; i += 2) {
      const key = encoded[i] as string;
      if (key !== LEAF) {
        node.set(key, await decode(encoded[i + 1] as unknown[], depth + key.length));
        continue;
      }
      longestTerm = Math.max(longestTerm, depth);
      const data: TermData = new Map();
      for (let fields = next(); fields > 0; fields--) {
        const fieldId = next();
        const docs: Postings = new Map();
        for (let n = next(); n > 0; n--) {
          const docId = next();
          docs.set(docId, next());
        }
        data.set(fieldId, docs);
      }
      node.set(LEAF, data);
      await pause();
    }
    return node;
  };
  const tree = await decode(JSON.parse(snapshot.tree) as unknown[], 0);
  if (at !== postings.length) throw new SnapshotError('postings left over');

  t._documentCount = snapshot.documentCount;
  t._nextId = snapshot.nextId;
  t._dirtCount = snapshot.dirtCount;
  t._avgFieldLength = [...snapshot.averageFieldLength];
  t._documentIds = documentIds;
  t._idToShortId = idToShortId;
  t._fieldLength = fieldLength;
  t._storedFields = storedFields;
  t._index._tree = tree;
  t._index._size = undefined;
  return { longestTerm };
}
