// A query scored over a packed index (see `packed-index.ts`) exactly as over MiniSearch's own
// tables: the same terms met in the same order, the same products added in the same order.
//
// The order matters to the last bit: a document's sum over a query term's index terms is a sum
// of floating-point numbers, and equal scores keep the order their documents were first met.
// MiniSearch meets the terms that a query term begins by walking the tree's nodes with each
// node's entries from last to first, and the terms within an edit distance by walking them from
// first to last; the packed tree keeps every node's entries in their order, so both walks here
// visit the same nodes in the same order.
import type { SearchOptions } from 'minisearch';
import type { PackedIndex } from './packed-index';
import { fuzzyWeight, prefixWeight, rankQuery, scratch, termPlan, type QueryTerms, type ScoredMatches, type TermPlan, type TermQuery } from './query-scores';

/** How a packed index was made: what MiniSearch's options said of its fields. */
export interface PackedSetup extends QueryTerms {
  fields: string[];
  fieldIds: Record<string, number>;
}

/**
 * The matches of `query` in score order, as MiniSearch's `search(query, options)` would answer
 * them over the index before it was packed (`scoresDirectly` must hold for the options, and the
 * index must hold no postings of discarded documents: MiniSearch's search would remove them);
 * nothing when the query has more distinct terms than this pass counts.
 */
export function scorePacked(p: PackedIndex, setup: PackedSetup, query: string, options: SearchOptions): ScoredMatches | undefined {
  return rankQuery(setup, p.nextId, query, options, (merged, asked, mark, met) => scoreTerm(p, setup, merged, asked, mark, met));
}

/** Whether every posting belongs to a document of the index (see `scorePacked`). */
export function postingsAllLive(p: PackedIndex): boolean {
  if (p.dirtCount !== 0) return false;
  for (let i = 0; i < p.postingDocs.length; i++) if (p.documentIds[p.postingDocs[i]] === 0) return false;
  return true;
}

function scoreTerm(p: PackedIndex, setup: PackedSetup, options: SearchOptions, asked: TermQuery, mark: number, met: number): number {
  const plan = termPlan(setup.fieldIds, setup.fields, options, asked);
  const exact = findTerm(p, asked.term);
  if (exact >= 0) met = addPostings(p, plan, exact, 1 * asked.termBoost, mark, met);
  const fuzzy = plan.maxDistance ? fuzzyTerms(p, asked.term, plan.maxDistance) : undefined;
  if (asked.prefix) {
    prefixTerms(p, asked.term, (term, length) => {
      const distance = length - asked.term.length;
      if (!distance) return;
      // A term that is both a prefix and a fuzzy match counts as a prefix match.
      fuzzy?.delete(term);
      met = addPostings(p, plan, term, prefixWeight(plan, length, distance) * asked.termBoost, mark, met);
    });
  }
  if (fuzzy) {
    for (const [term, [distance, length]] of fuzzy) {
      if (!distance) continue;
      met = addPostings(p, plan, term, fuzzyWeight(plan, length, distance) * asked.termBoost, mark, met);
    }
  }
  return met;
}

/** Adds one index term's weighted scores, field by field as the query names them. */
function addPostings(p: PackedIndex, plan: TermPlan, term: number, termWeight: number, mark: number, met: number): number {
  const { k, b, d } = plan.bm25;
  const { part, partMark, firstMet } = scratch;
  const { postingDocs, postingFreqs, fieldLengths, fieldCount: F } = p;
  const totalCount = p.documentCount;
  for (let f = 0; f < plan.fieldIds.length; f++) {
    const fieldId = plan.fieldIds[f];
    const at = term * F + fieldId;
    const matching = p.postingCounts[at];
    if (!matching) continue;
    const start = p.postingStarts[at];
    // The same products as MiniSearch's: term weight × term boost × field boost × document boost (1).
    const weight = termWeight * plan.boosts[f];
    const avgFieldLength = p.averageFieldLength[fieldId];
    const invDocFreq = Math.log(1 + (totalCount - matching + 0.5) / (matching + 0.5));
    for (let i = start; i < start + matching; i++) {
      const docId = postingDocs[i];
      const termFreq = postingFreqs[i];
      const fieldLength = fieldLengths[docId * F + fieldId] - 1;
      const rawScore = invDocFreq * (d + (termFreq * (k + 1)) / (termFreq + k * (1 - b + (b * fieldLength) / avgFieldLength)));
      const score = weight * rawScore;
      if (partMark[docId] === mark) {
        part[docId] += score;
      } else {
        partMark[docId] = mark;
        part[docId] = score;
        firstMet[met++] = docId;
      }
    }
  }
  return met;
}

const keyLength = (p: PackedIndex, e: number) => p.keyStarts[e + 1] - p.keyStarts[e];

/** Whether entry `e`'s key stands in `text` at `at`. */
function keyAt(p: PackedIndex, e: number, text: string, at: number): boolean {
  const start = p.keyStarts[e];
  const length = p.keyStarts[e + 1] - start;
  if (length > text.length - at) return false;
  for (let i = 0; i < length; i++) if (p.keys.charCodeAt(start + i) !== text.charCodeAt(at + i)) return false;
  return true;
}

/** Whether the rest of `text` from `at` begins entry `e`'s key. */
function restBeginsKey(p: PackedIndex, e: number, text: string, at: number): boolean {
  const start = p.keyStarts[e];
  const rest = text.length - at;
  if (rest > p.keyStarts[e + 1] - start) return false;
  for (let i = 0; i < rest; i++) if (p.keys.charCodeAt(start + i) !== text.charCodeAt(at + i)) return false;
  return true;
}

/** The child entry of `node` whose key stands in `text` at `at`, or -1. */
function childAt(p: PackedIndex, node: number, text: string, at: number): number {
  for (let e = p.nodeEntries[node]; e < p.nodeEntries[node + 1]; e++) if (p.targets[e] >= 0 && keyAt(p, e, text, at)) return e;
  return -1;
}

/** The number of `term`, or -1 when the index doesn't hold it. */
export function findTerm(p: PackedIndex, term: string): number {
  let node = 0;
  for (let at = 0; at < term.length;) {
    const e = childAt(p, node, term, at);
    if (e < 0) return -1;
    at += keyLength(p, e);
    node = p.targets[e];
  }
  for (let e = p.nodeEntries[node]; e < p.nodeEntries[node + 1]; e++) if (p.targets[e] < 0) return -1 - p.targets[e];
  return -1;
}

/** Reused between walks; grown as needed. */
let stackEntries = new Int32Array(256);
let stackDepths = new Int32Array(256);

/**
 * Every term that begins with `prefix`, itself included, with its length, in the order in which
 * MiniSearch's view of the index at that prefix lists them: each node's entries from last to
 * first, each child's terms before the next entry.
 */
export function prefixTerms(p: PackedIndex, prefix: string, visit: (term: number, length: number) => void): void {
  let node = 0;
  let depth = 0;
  while (depth < prefix.length) {
    const e = childAt(p, node, prefix, depth);
    if (e >= 0) {
      depth += keyLength(p, e);
      node = p.targets[e];
      continue;
    }
    // The prefix ends inside a key: the terms under that key's child.
    let inside = -1;
    for (let k = p.nodeEntries[node]; k < p.nodeEntries[node + 1] && inside < 0; k++) if (p.targets[k] >= 0 && restBeginsKey(p, k, prefix, depth)) inside = k;
    if (inside < 0) return;
    depth += keyLength(p, inside);
    node = p.targets[inside];
  }
  let top = 0;
  const pushEntries = (n: number, d: number) => {
    const count = p.nodeEntries[n + 1] - p.nodeEntries[n];
    if (top + count > stackEntries.length) {
      const grown = Math.max(2 * stackEntries.length, top + count);
      const entries = new Int32Array(grown);
      entries.set(stackEntries);
      stackEntries = entries;
      const depths = new Int32Array(grown);
      depths.set(stackDepths);
      stackDepths = depths;
    }
    for (let e = p.nodeEntries[n]; e < p.nodeEntries[n + 1]; e++) {
      stackEntries[top] = e;
      stackDepths[top++] = d;
    }
  };
  pushEntries(node, depth);
  while (top > 0) {
    const e = stackEntries[--top];
    const d = stackDepths[top];
    const target = p.targets[e];
    if (target < 0) visit(-1 - target, d);
    else pushEntries(target, d + keyLength(p, e));
  }
}

/**
 * The terms within `maxDistance` edits of `query`: term → [distance, length], in the order
 * MiniSearch's walk finds them (each node's entries from first to last). The same Levenshtein
 * rows as its walk, in a byte matrix as its own, so that even its limits come out alike.
 */
export function fuzzyTerms(p: PackedIndex, query: string, maxDistance: number): Map<number, [number, number]> {
  const results = new Map<number, [number, number]>();
  const n = query.length + 1;
  const m = n + maxDistance;
  const matrix = new Uint8Array(m * n).fill(maxDistance + 1);
  for (let j = 0; j < n; ++j) matrix[j] = j;
  for (let i = 1; i < m; ++i) matrix[i * n] = i;
  fuzzyWalk(p, 0, query, maxDistance, results, matrix, 1, n, m);
  return results;
}

function fuzzyWalk(p: PackedIndex, node: number, query: string, maxDistance: number, results: Map<number, [number, number]>, matrix: Uint8Array, m: number, n: number, rows: number): void {
  const offset = m * n;
  key: for (let e = p.nodeEntries[node]; e < p.nodeEntries[node + 1]; e++) {
    const target = p.targets[e];
    if (target < 0) {
      const distance = matrix[offset - 1];
      if (distance <= maxDistance) results.set(-1 - target, [distance, m - 1]);
      continue;
    }
    let i = m;
    for (let pos = p.keyStarts[e]; pos < p.keyStarts[e + 1]; ++pos, ++i) {
      // Past the matrix's last row MiniSearch's walk reads nothing it could match.
      if (i >= rows) continue key;
      const char = p.keys.charCodeAt(pos);
      const thisRowOffset = n * i;
      const prevRowOffset = thisRowOffset - n;
      let minDistance = matrix[thisRowOffset];
      const jmin = Math.max(0, i - maxDistance - 1);
      const jmax = Math.min(n - 1, i + maxDistance);
      for (let j = jmin; j < jmax; ++j) {
        const different = char !== query.charCodeAt(j);
        const rpl = matrix[prevRowOffset + j] + +different;
        const del = matrix[prevRowOffset + j + 1] + 1;
        const ins = matrix[thisRowOffset + j] + 1;
        const dist = (matrix[thisRowOffset + j + 1] = Math.min(rpl, del, ins));
        if (dist < minDistance) minDistance = dist;
      }
      if (minDistance > maxDistance) continue key;
    }
    fuzzyWalk(p, target, query, maxDistance, results, matrix, i, n, rows);
  }
}
