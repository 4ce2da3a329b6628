// A complete MiniSearch index packed into a few flat arrays, and back into MiniSearch's own
// tables exactly as they were.
//
// MiniSearch holds its term tree as nested maps, and per term a map of fields to a map of
// documents to counts: with 50,000 tracks that is well over a million map entries, most of the
// index's memory. Searching never changes a clean index, so once one is complete (built, or read
// from the copy kept between runs) it is packed: the tree's nodes with their entries in each
// node's own order (the walks by prefix and by edit distance must meet terms in MiniSearch's
// order, see `packed-scores.ts`), the postings as two arrays of numbers, the documents' field
// lengths and stored fields as columns of numbers over the distinct texts, each as narrow as its
// numbers allow. A text that one document alone holds (its id, its title, its address: most of
// them) lies in one long text with the others, without the cost of a string of its own. Anything
// that changes the index unpacks it first (see `TrackIndex`).
import { Distinct, Numbers, pauses } from './packing';
import type { StoredFields } from './ranked-matches';

/** The term's own entry in a tree node, beside the child nodes' keys. */
const LEAF = '';

export interface PackedIndex {
  fieldCount: number;
  documentCount: number;
  nextId: number;
  dirtCount: number;
  averageFieldLength: number[];
  /** The term tree. Node n (the root is 0) has the entries `nodeEntries[n]` up to `nodeEntries[n + 1]`, in its own order. */
  nodeEntries: Uint32Array;
  /** Entry e's key is `keys` from `keyStarts[e]` up to `keyStarts[e + 1]`; a term's own entry has the empty key. */
  keyStarts: Uint32Array;
  keys: string;
  /** Entry e leads to child node `targets[e]`, or is term t's own entry when it holds -1 - t. Children come after their parent. */
  targets: Int32Array;
  /** Term t's postings in field f, at t × fieldCount + f: where they start in `postingDocs` and how many (0: none). */
  postingStarts: Uint32Array;
  postingCounts: Uint32Array;
  /** Each posting's short document id and term frequency, in MiniSearch's order. */
  postingDocs: Uint16Array | Uint32Array;
  postingFreqs: Uint16Array | Uint32Array;
  /** By short id: 0 for no document, else 1 + the number of its id (see `textOf`). */
  documentIds: Uint32Array;
  /** By short id d and field f, at d × fieldCount + f: the field's length + 1, 0 where the document lacks it. */
  fieldLengths: Uint8Array | Uint16Array | Uint32Array;
  /** The stored fields' names, in the order MiniSearch stores them. */
  storedNames: string[];
  /** By short id d and stored field k, at d × storedNames.length + k: 0 absent, 2i + 1 for text i, 2i + 2 for `values[i]`. */
  storedCodes: Uint32Array;
  /** The distinct texts of the ids and stored fields that several documents hold: texts 0 to n - 1. */
  texts: string[];
  /** The texts that one document holds, end to end: text n + j ends at `ownTextEnds[j]`. */
  ownTexts: string;
  ownTextEnds: Uint32Array;
  /** Every distinct other stored value (numbers, flags, records), once, as JSON gives it back. */
  values: unknown[];
}

type Postings = Map<number, number>;
type TermData = Map<number, Postings>;
type TreeNode = Map<string, TreeNode | TermData>;

/** MiniSearch's private tables that a packed index replaces. */
export interface MiniSearchTables {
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

export class PackError extends Error {}

/**
 * The index's tables packed, with pauses now and then so that the page stays responsive; the
 * index must not change meanwhile. Document ids must be texts.
 */
export async function packTables(t: MiniSearchTables, storedNames: readonly string[]): Promise<PackedIndex> {
  const pause = pauses();
  const fieldCount = Object.keys(t._fieldIds).length;
  const texts = new Distinct<string>();
  const valueTexts = new Distinct<string>();
  const size = t._nextId;
  const width = storedNames.length;
  // Per text (there are at most as many as ids and stored fields): the first document met
  // holding it, and whether another did too.
  const holder = new Int32Array(size * (width + 1)).fill(-1);
  const shared = new Uint8Array(holder.length);
  const textOfDoc = (text: string, docId: number) => {
    const n = texts.of(text);
    if (holder[n] === -1) holder[n] = docId;
    else if (holder[n] !== docId) shared[n] = 1;
    return n;
  };

  const documentIds = new Uint32Array(size);
  let count = 0;
  for (const [shortId, id] of t._documentIds) {
    if (typeof id !== 'string') throw new PackError('an id that is not a text');
    documentIds[shortId] = 1 + textOfDoc(id, shortId);
    if ((++count & 1023) === 0) await pause();
  }
  let longestField = 0;
  for (const perField of t._fieldLength.values()) for (const length of perField) if (length > longestField) longestField = length;
  const fieldLengths = new (longestField < 0xff ? Uint8Array : longestField < 0xffff ? Uint16Array : Uint32Array)(size * fieldCount);
  for (const [shortId, perField] of t._fieldLength) {
    for (let f = 0; f < fieldCount; f++) if (perField[f] !== undefined) fieldLengths[shortId * fieldCount + f] = perField[f] + 1;
  }
  await pause();
  const storedCodes = new Uint32Array(size * width);
  count = 0;
  for (const [shortId, stored] of t._storedFields) {
    for (let k = 0; k < width; k++) {
      const value = stored[storedNames[k]];
      if (value === undefined) continue;
      storedCodes[shortId * width + k] = typeof value === 'string' ? 2 * textOfDoc(value, shortId) + 1 : 2 * valueTexts.of(JSON.stringify(value)) + 2;
    }
    if ((++count & 1023) === 0) await pause();
  }
  // Shared texts first, then the own ones in the order met.
  const renumbered = new Uint32Array(texts.list.length);
  const sharedTexts: string[] = [];
  const ownParts: string[] = [];
  const ownEnds = new Numbers();
  let ownLength = 0;
  texts.list.forEach((text, n) => {
    if (shared[n]) renumbered[n] = sharedTexts.push(text) - 1;
  });
  texts.list.forEach((text, n) => {
    if (shared[n]) return;
    renumbered[n] = sharedTexts.length + ownParts.length;
    ownParts.push(text);
    ownLength += text.length;
    ownEnds.push(ownLength);
  });
  for (let d = 0; d < size; d++) if (documentIds[d] !== 0) documentIds[d] = 1 + renumbered[documentIds[d] - 1];
  for (let i = 0; i < storedCodes.length; i++) {
    const code = storedCodes[i];
    if (code % 2 === 1) storedCodes[i] = 2 * renumbered[(code - 1) / 2] + 1;
  }
  await pause();

  // The tree breadth first: a node's entries lie together, and a child comes after its parent.
  const nodeEntries = new Numbers();
  const keyStarts = new Numbers();
  const targets = new Numbers();
  const keyParts: string[] = [];
  let keyLength = 0;
  const nodes: TreeNode[] = [t._index._tree];
  const terms: TermData[] = [];
  for (let n = 0; n < nodes.length; n++) {
    nodeEntries.push(targets.length);
    for (const [key, value] of nodes[n]) {
      keyStarts.push(keyLength);
      keyParts.push(key);
      keyLength += key.length;
      if (key === LEAF) {
        targets.push((-1 - terms.length) >>> 0);
        terms.push(value as TermData);
      } else {
        targets.push(nodes.length);
        nodes.push(value as TreeNode);
      }
    }
    if ((n & 1023) === 1023) await pause();
  }
  nodeEntries.push(targets.length);
  keyStarts.push(keyLength);

  const postingStarts = new Uint32Array(terms.length * fieldCount);
  const postingCounts = new Uint32Array(terms.length * fieldCount);
  const postingDocs = new Numbers();
  const postingFreqs = new Numbers();
  let highestFreq = 0;
  for (let term = 0; term < terms.length; term++) {
    for (const [fieldId, docs] of terms[term]) {
      if (!(fieldId >= 0 && fieldId < fieldCount) || docs.size === 0) throw new PackError('postings of an unknown field');
      postingStarts[term * fieldCount + fieldId] = postingDocs.length;
      postingCounts[term * fieldCount + fieldId] = docs.size;
      for (const [docId, freq] of docs) {
        postingDocs.push(docId);
        postingFreqs.push(freq);
        if (freq > highestFreq) highestFreq = freq;
      }
    }
    if ((term & 255) === 255) await pause();
  }
  const freqs = postingFreqs.done();
  const docs = postingDocs.done();
  return {
    fieldCount,
    documentCount: t._documentCount,
    nextId: t._nextId,
    dirtCount: t._dirtCount,
    averageFieldLength: [...t._avgFieldLength],
    nodeEntries: nodeEntries.done(),
    keyStarts: keyStarts.done(),
    keys: keyParts.join(''),
    targets: new Int32Array(targets.done().buffer),
    postingStarts,
    postingCounts,
    postingDocs: size <= 0x10000 ? Uint16Array.from(docs) : docs,
    postingFreqs: highestFreq <= 0xffff ? Uint16Array.from(freqs) : freqs,
    documentIds,
    fieldLengths,
    storedNames: [...storedNames],
    storedCodes,
    texts: sharedTexts,
    ownTexts: ownParts.join(''),
    ownTextEnds: ownEnds.done(),
    values: valueTexts.list.map((text) => JSON.parse(text))
  };
}

/** A plain copy of a stored value, so that no two documents share a record. */
export function copyOf(value: unknown): unknown {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map(copyOf);
  const copy: Record<string, unknown> = {};
  for (const key of Object.keys(value)) copy[key] = copyOf((value as Record<string, unknown>)[key]);
  return copy;
}

/** MiniSearch's tables rebuilt from a packed index, every map in its original order. */
export function unpackInto(p: PackedIndex, t: MiniSearchTables): void {
  const F = p.fieldCount;
  const build = (node: number): TreeNode => {
    const map: TreeNode = new Map();
    for (let e = p.nodeEntries[node]; e < p.nodeEntries[node + 1]; e++) {
      const target = p.targets[e];
      if (target >= 0) map.set(p.keys.slice(p.keyStarts[e], p.keyStarts[e + 1]), build(target));
      else map.set(LEAF, termData(p, -1 - target));
    }
    return map;
  };
  const documentIds = new Map<number, unknown>();
  const idToShortId = new Map<unknown, number>();
  const fieldLength = new Map<number, number[]>();
  const storedFields = new Map<number, Record<string, unknown>>();
  for (let d = 0; d < p.nextId; d++) {
    if (p.documentIds[d] === 0) continue;
    const id = textOf(p, p.documentIds[d] - 1);
    documentIds.set(d, id);
    idToShortId.set(id, d);
    // At its final length, holes where the document lacks a field, as MiniSearch leaves them.
    let last = F - 1;
    while (last >= 0 && p.fieldLengths[d * F + last] === 0) last--;
    if (last >= 0) {
      const perField = new Array<number>(last + 1);
      for (let f = 0; f <= last; f++) if (p.fieldLengths[d * F + f] !== 0) perField[f] = p.fieldLengths[d * F + f] - 1;
      fieldLength.set(d, perField);
    }
    storedFields.set(d, storedRecord(p, d));
  }
  t._documentCount = p.documentCount;
  t._nextId = p.nextId;
  t._dirtCount = p.dirtCount;
  t._avgFieldLength = [...p.averageFieldLength];
  t._documentIds = documentIds;
  t._idToShortId = idToShortId;
  t._fieldLength = fieldLength;
  t._storedFields = storedFields;
  t._index._tree = build(0);
  t._index._size = undefined;
}

/** A term's postings as MiniSearch keeps them: its fields in the order they were first met. */
function termData(p: PackedIndex, term: number): TermData {
  const F = p.fieldCount;
  const fields: number[] = [];
  for (let f = 0; f < F; f++) if (p.postingCounts[term * F + f] > 0) fields.push(f);
  fields.sort((a, b) => p.postingStarts[term * F + a] - p.postingStarts[term * F + b]);
  const data: TermData = new Map();
  for (const f of fields) {
    const docs: Postings = new Map();
    const start = p.postingStarts[term * F + f];
    for (let i = start; i < start + p.postingCounts[term * F + f]; i++) docs.set(p.postingDocs[i], p.postingFreqs[i]);
    data.set(f, docs);
  }
  return data;
}

/** One stored value of document `docId`, undefined when it has none (a record is copied). */
export function storedValue(p: PackedIndex, docId: number, k: number): unknown {
  const code = p.storedCodes[docId * p.storedNames.length + k];
  if (code === 0) return undefined;
  return code % 2 === 1 ? textOf(p, (code - 1) / 2) : copyOf(p.values[(code - 2) / 2]);
}

/** Text `n`: a shared one, or one document's own. */
export function textOf(p: PackedIndex, n: number): string {
  if (n < p.texts.length) return p.texts[n];
  const j = n - p.texts.length;
  return p.ownTexts.slice(j === 0 ? 0 : p.ownTextEnds[j - 1], p.ownTextEnds[j]);
}

/** Document `docId`'s stored fields as MiniSearch's record of them (absent ones left out). */
export function storedRecord(p: PackedIndex, docId: number, record: Record<string, unknown> = {}): Record<string, unknown> {
  for (let k = 0; k < p.storedNames.length; k++) {
    const value = storedValue(p, docId, k);
    if (value !== undefined) record[p.storedNames[k]] = value;
  }
  return record;
}

/** The stored fields of a packed index, read as they are asked for. */
export function packedStoredFields(p: PackedIndex): StoredFields {
  const positions = new Map(p.storedNames.map((name, k) => [name, k]));
  return {
    record: (docId, into) => storedRecord(p, docId, into) as ReturnType<StoredFields['record']>,
    field: (docId, name) => {
      const k = positions.get(name);
      return (k === undefined ? undefined : storedValue(p, docId, k)) as never;
    }
  };
}

/**
 * Checks that the arrays of a packed index read from outside hold together, so that a damaged
 * one is refused instead of misread: every number points inside its array, the tree is a tree
 * (each child after its parent, met once), each term has one entry. Answers the length of the
 * longest term.
 */
export function checkPacked(p: PackedIndex): number {
  const fail = (what: string): never => { throw new PackError(what); };
  const F = p.fieldCount;
  const S = p.storedNames.length;
  const entries = p.targets.length;
  const nodes = p.nodeEntries.length - 1;
  if (nodes < 1 || p.nodeEntries[0] !== 0 || p.nodeEntries[nodes] !== entries) fail('nodes do not add up');
  for (let n = 0; n < nodes; n++) if (p.nodeEntries[n] > p.nodeEntries[n + 1]) fail('nodes do not add up');
  if (p.keyStarts.length !== entries + 1 || p.keyStarts[0] !== 0 || p.keyStarts[entries] !== p.keys.length) fail('keys do not add up');
  const terms = p.postingStarts.length / F;
  if (!Number.isInteger(terms) || p.postingCounts.length !== p.postingStarts.length) fail('postings do not add up');
  const seenNode = new Uint8Array(nodes);
  const seenTerm = new Uint8Array(terms);
  const depth = new Uint32Array(nodes);
  let longest = 0;
  for (let n = 0; n < nodes; n++) {
    if (n > 0 && !seenNode[n]) fail('a node outside the tree');
    for (let e = p.nodeEntries[n]; e < p.nodeEntries[n + 1]; e++) {
      const keyLength = p.keyStarts[e + 1] - p.keyStarts[e];
      if (p.keyStarts[e + 1] < p.keyStarts[e]) fail('keys do not add up');
      const target = p.targets[e];
      if (target >= 0) {
        if (keyLength === 0 || target <= n || target >= nodes || seenNode[target]) fail('a tree that is not one');
        seenNode[target] = 1;
        depth[target] = depth[n] + keyLength;
      } else {
        const term = -1 - target;
        if (keyLength !== 0 || term >= terms || seenTerm[term]) fail('a term entry that is not one');
        seenTerm[term] = 1;
        longest = Math.max(longest, depth[n]);
      }
    }
  }
  if (seenTerm.some((seen) => !seen)) fail('a term outside the tree');
  const postings = p.postingDocs.length;
  if (p.postingFreqs.length !== postings) fail('postings do not add up');
  for (let i = 0; i < p.postingStarts.length; i++) {
    if (p.postingCounts[i] > 0 && p.postingStarts[i] + p.postingCounts[i] > postings) fail('postings beyond the list');
  }
  for (let i = 0; i < postings; i++) if (p.postingDocs[i] >= p.nextId) fail('a posting of no document');
  if (p.documentIds.length !== p.nextId || p.fieldLengths.length !== p.nextId * F || p.storedCodes.length !== p.nextId * S) fail('documents do not add up');
  const ends = p.ownTextEnds;
  for (let j = 0; j < ends.length; j++) if (ends[j] < (j === 0 ? 0 : ends[j - 1])) fail('texts do not add up');
  if ((ends.length === 0 ? 0 : ends[ends.length - 1]) !== p.ownTexts.length) fail('texts do not add up');
  const textCount = p.texts.length + ends.length;
  let documents = 0;
  for (let d = 0; d < p.nextId; d++) {
    if (p.documentIds[d] > textCount) fail('a text beyond the list');
    if (p.documentIds[d] !== 0) documents++;
  }
  if (documents !== p.documentCount) fail('documents do not add up');
  for (let i = 0; i < p.storedCodes.length; i++) {
    const code = p.storedCodes[i];
    if (code === 0) continue;
    if (code % 2 === 1 ? (code - 1) / 2 >= textCount : (code - 2) / 2 >= p.values.length) fail('a stored value beyond the list');
  }
  return longest;
}
