// A query's matches scored over MiniSearch's own tables into flat arrays, equal to what its
// `search` answers: the same documents, the same scores to the last bit, the same order.
//
// MiniSearch's `search` builds, for every matching document, a result object with the matched
// query terms and a map of matched index terms to fields, and merges those maps term by term. A
// one-letter prefix matches hundreds of index terms and most of the collection, so nearly all of
// its time goes into those objects, which nobody here reads. This pass walks the same index
// terms, fields and postings in the same order and adds the same products in the same order, so
// every sum is the same floating-point number; it keeps the sums in arrays indexed by the
// document's short id, and the order in which documents were first met, which is the order
// MiniSearch's stable sort keeps for equal scores.
import type MiniSearch from 'minisearch';
import type { SearchOptions } from 'minisearch';
import { descendingOrder } from './score-order';

type Postings = Map<number, number>;
type TermData = Map<number, Postings>;

interface IndexTerms extends Iterable<[string, TermData]> {
  get(term: string): TermData | undefined;
  atPrefix(prefix: string): Iterable<[string, TermData]>;
  fuzzyGet(term: string, maxDistance: number): Map<string, [TermData, number]>;
}

/** The parts of a MiniSearch instance the scoring reads; MiniSearch keeps them private. */
export interface IndexTables {
  _index: IndexTerms;
  _documentIds: Map<number, unknown>;
  _fieldIds: Record<string, number>;
  _fieldLength: Map<number, number[]>;
  _avgFieldLength: number[];
  _documentCount: number;
  _nextId: number;
  _options: { fields: string[]; tokenize: (text: string, field?: string) => string[]; processTerm: (term: string, field?: string) => string | string[] | null | undefined | false; searchOptions?: SearchOptions };
  removeTerm(fieldId: number, docId: number, term: string): void;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export const tablesOf = (index: MiniSearch<any>) => index as unknown as IndexTables;

/**
 * What the scoring reads at every posting, as arrays by short id: whether the document is still
 * in the index, and its length in each field. Reading them from MiniSearch's maps costs ten
 * times the arithmetic. They follow the documents, so the index builds them anew after a
 * document comes or goes.
 */
export interface DocumentColumns {
  live: Uint8Array;
  /** By field id; NaN where the document has no such field. */
  lengths: Float64Array[];
}

export function documentColumns(tables: IndexTables): DocumentColumns {
  const size = tables._nextId;
  const live = new Uint8Array(size);
  for (const docId of tables._documentIds.keys()) live[docId] = 1;
  const fieldCount = Object.keys(tables._fieldIds).length;
  const lengths = Array.from({ length: fieldCount }, () => new Float64Array(size).fill(NaN));
  for (const [docId, perField] of tables._fieldLength) {
    for (let f = 0; f < fieldCount; f++) if (perField[f] !== undefined) lengths[f][docId] = perField[f];
  }
  return { live, lengths };
}

/** Matches best first: short ids and their final scores, position by position. */
export interface ScoredMatches {
  ids: Int32Array;
  scores: Float64Array;
}

// MiniSearch's defaults for what a query does not set.
const DEFAULT_WEIGHTS = { fuzzy: 0.45, prefix: 0.375 };
const DEFAULT_BM25 = { k: 1.2, b: 0.7, d: 0.5 };
const DEFAULT_MAX_FUZZY = 6;

/**
 * Whether `scoreQuery` can answer for these options; anything else goes through MiniSearch's own
 * query. A document boost or filter needs the document's record at every posting, AND and
 * AND_NOT combine differently, and a query tree is not a text.
 */
export function scoresDirectly(query: unknown, options: SearchOptions): query is string {
  return typeof query === 'string' && !options.boostDocument && !options.filter
    && (options.combineWith === undefined || String(options.combineWith).toLowerCase() === 'or');
}

/** Reused between queries: they grow with the collection and are never handed out. */
class Scratch {
  /** One term's sum per document, valid where `partMark` holds the term's mark. */
  part = new Float64Array(0);
  partMark = new Uint32Array(0);
  /** The query's sum and matched-term bits per document, valid where `totalMark` holds its mark. */
  total = new Float64Array(0);
  totalMark = new Uint32Array(0);
  termBits = new Uint32Array(0);
  /** The query's documents in the order first met, then the current term's new ones after them. */
  firstMet = new Int32Array(0);
  #mark = 0;

  /** Ready for a query over short ids below `size`, with marks enough for all its terms. */
  begin(size: number): void {
    if (this.part.length < size) {
      const length = Math.max(size, this.part.length * 2);
      this.part = new Float64Array(length);
      this.partMark = new Uint32Array(length);
      this.total = new Float64Array(length);
      this.totalMark = new Uint32Array(length);
      this.termBits = new Uint32Array(length);
      this.firstMet = new Int32Array(2 * length);
      this.#mark = 0;
    }
    if (this.#mark > 0xffff0000) {
      this.partMark.fill(0);
      this.totalMark.fill(0);
      this.#mark = 0;
    }
  }

  /** A new mark: every slot counts as empty again without clearing the arrays. */
  nextMark(): number {
    return ++this.#mark;
  }
}

/** Shared by the scorers of one query at a time. */
export const scratch = new Scratch();

/** The query side of an index: how it splits and folds a text, and its default options. */
export interface QueryTerms {
  tokenize: (text: string, field?: string) => string[];
  processTerm: (term: string, field?: string) => string | string[] | null | undefined | false;
  searchOptions?: SearchOptions;
}

/**
 * Scores one query term into the scratch arrays (see `scoreTerm`): its sums in `part` under
 * `mark`, each document met for the first time appended to `firstMet` from `met` on; answers the
 * new end.
 */
export type TermScorer = (options: SearchOptions, asked: TermQuery, mark: number, met: number) => number;

/**
 * The matches of `query` in score order, computed as MiniSearch's `search(query, options)` would
 * over the same index (`scoresDirectly` must hold for the options); nothing when the query has
 * more distinct terms than this pass counts. The index is tidied as its own search tidies it:
 * postings of discarded documents met on the way are removed.
 */
export function scoreQuery(tables: IndexTables, columns: DocumentColumns, query: string, options: SearchOptions): ScoredMatches | undefined {
  return rankQuery(tables._options, tables._nextId, query, options, (merged, asked, mark, met) => scoreTerm(tables, columns, merged, asked, mark, met));
}

/**
 * The matches of `query` over short ids below `size`, each term scored by `scoreTerm`, combined
 * with OR as MiniSearch combines them; nothing when the query has more distinct terms than this
 * pass counts.
 */
export function rankQuery(setup: QueryTerms, size: number, query: string, options: SearchOptions, scoreTerm: TermScorer): ScoredMatches | undefined {
  const { tokenize, processTerm, searchOptions: defaults } = setup;
  const merged = { tokenize, processTerm, ...defaults, ...options } as SearchOptions & Pick<QueryTerms, 'tokenize' | 'processTerm'>;
  const terms = merged.tokenize(query).flatMap((term) => merged.processTerm(term)).filter((term): term is string => !!term);
  // A document's score is multiplied by how many distinct query texts it matched: one bit each.
  const termBit = new Map<string, number>();
  for (const term of terms) if (!termBit.has(term)) termBit.set(term, 1 << termBit.size);
  if (termBit.size > 31) return undefined;

  scratch.begin(size);
  const { total, part, totalMark, termBits, firstMet } = scratch;
  const queryMark = scratch.nextMark();
  let met = 0;
  for (let i = 0; i < terms.length; i++) {
    const asked = termQueryOf(merged, terms[i], i, terms);
    const bit = termBit.get(asked.term)!;
    const from = met;
    const to = scoreTerm(merged, asked, scratch.nextMark(), from);
    // OR: a document met before adds this term's sum to its own; a new one joins the order at
    // the end, in the order this term met it.
    met = from;
    for (let p = from; p < to; p++) {
      const docId = firstMet[p];
      if (totalMark[docId] === queryMark) {
        total[docId] = total[docId] + part[docId];
        termBits[docId] |= bit;
      } else {
        totalMark[docId] = queryMark;
        total[docId] = part[docId];
        termBits[docId] = bit;
        firstMet[met++] = docId;
      }
    }
  }
  const ids = new Int32Array(met);
  const scores = new Float64Array(met);
  for (let p = 0; p < met; p++) {
    const docId = firstMet[p];
    ids[p] = docId;
    scores[p] = total[docId] * popCount(termBits[docId]);
  }
  return sortByScore(ids, scores);
}

export interface TermQuery {
  term: string;
  fuzzy: boolean | number;
  prefix: boolean;
  termBoost: number;
}

export function termQueryOf(options: SearchOptions, term: string, i: number, terms: string[]): TermQuery {
  const fuzzy = typeof options.fuzzy === 'function' ? options.fuzzy(term, i, terms) : (options.fuzzy || false);
  const prefix = typeof options.prefix === 'function' ? options.prefix(term, i, terms) : options.prefix === true;
  const termBoost = typeof options.boostTerm === 'function' ? options.boostTerm(term, i, terms) : 1;
  return { term, fuzzy, prefix, termBoost };
}

/** What the scoring of one query term needs beyond the term: its fields, weights and reach. */
export interface TermPlan {
  fieldIds: number[];
  /** By position in `fieldIds`. */
  boosts: number[];
  fuzzyWeight: number;
  prefixWeight: number;
  bm25: { k: number; b: number; d: number };
  /** The edit distance of fuzzy matches; 0: none. */
  maxDistance: number;
}

export function termPlan(fieldIdOf: Record<string, number>, indexFields: string[], options: SearchOptions, asked: TermQuery): TermPlan {
  const fields = options.fields || indexFields;
  const boosts = fields.map((field) => (options.boost && Object.prototype.hasOwnProperty.call(options.boost, field) ? options.boost[field] : 0) || 1);
  const { fuzzy: fuzzyWeight, prefix: prefixWeight } = { ...DEFAULT_WEIGHTS, ...options.weights };
  const bm25 = options.bm25 ?? DEFAULT_BM25;
  const maxFuzzy = options.maxFuzzy ?? DEFAULT_MAX_FUZZY;
  let maxDistance = 0;
  if (asked.fuzzy) {
    const fuzzy = asked.fuzzy === true ? 0.2 : asked.fuzzy;
    maxDistance = fuzzy < 1 ? Math.min(maxFuzzy, Math.round(asked.term.length * fuzzy)) : fuzzy;
  }
  return { fieldIds: fields.map((field) => fieldIdOf[field]), boosts, fuzzyWeight, prefixWeight, bm25, maxDistance };
}

/** The weight of an index term of `length` that the query term begins, `distance` letters longer. */
export const prefixWeight = (plan: TermPlan, length: number, distance: number) => (plan.prefixWeight * length) / (length + 0.3 * distance);

/** The weight of an index term of `length` within `distance` edits of the query term. */
export const fuzzyWeight = (plan: TermPlan, length: number, distance: number) => (plan.fuzzyWeight * length) / (length + distance);

/**
 * One query term: the exact index term, then every longer one that it begins, then the fuzzy
 * ones that are not also prefix matches, each weighted by how far it lies from the query term.
 * Adds each document met for the first time to `firstMet` from `met` on; answers the new end.
 */
function scoreTerm(tables: IndexTables, columns: DocumentColumns, options: SearchOptions, asked: TermQuery, mark: number, met: number): number {
  const plan = termPlan(tables._fieldIds, tables._options.fields, options, asked);
  const index = tables._index;
  const add = (derived: string, weight: number, data: TermData | undefined) => {
    if (data != null) met = addTermScores(tables, columns, plan.fieldIds, plan.boosts, plan.bm25, derived, weight * asked.termBoost, data, mark, met);
  };

  add(asked.term, 1, index.get(asked.term));
  const prefixMatches = asked.prefix ? index.atPrefix(asked.term) : undefined;
  const fuzzyMatches = plan.maxDistance ? index.fuzzyGet(asked.term, plan.maxDistance) : undefined;
  if (prefixMatches) {
    for (const [term, data] of prefixMatches) {
      const distance = term.length - asked.term.length;
      if (!distance) continue;
      // A term that is both a prefix and a fuzzy match counts as a prefix match.
      fuzzyMatches?.delete(term);
      add(term, prefixWeight(plan, term.length, distance), data);
    }
  }
  if (fuzzyMatches) {
    for (const term of fuzzyMatches.keys()) {
      const [data, distance] = fuzzyMatches.get(term)!;
      if (!distance) continue;
      add(term, fuzzyWeight(plan, term.length, distance), data);
    }
  }
  return met;
}

function addTermScores(
  tables: IndexTables, columns: DocumentColumns, fieldIds: number[], boosts: number[], bm25: { k: number; b: number; d: number },
  derived: string, termWeight: number, data: TermData, mark: number, met: number
): number {
  const { k, b, d } = bm25;
  const { part, partMark, firstMet } = scratch;
  const { live } = columns;
  const totalCount = tables._documentCount;
  for (let f = 0; f < fieldIds.length; f++) {
    const fieldId = fieldIds[f];
    const postings = data.get(fieldId);
    if (postings == null) continue;
    const lengths = columns.lengths[fieldId];
    // The same product as MiniSearch's: term weight × term boost × field boost × document boost (1).
    const weight = termWeight * boosts[f];
    const avgFieldLength = tables._avgFieldLength[fieldId];
    let matching = postings.size;
    let invDocFreq = Math.log(1 + (totalCount - matching + 0.5) / (matching + 0.5));
    for (const [docId, termFreq] of postings) {
      if (live[docId] !== 1) {
        // A discarded document's posting: dropped here, and counted out of the rest of this field.
        tables.removeTerm(fieldId, docId, derived);
        matching -= 1;
        invDocFreq = Math.log(1 + (totalCount - matching + 0.5) / (matching + 0.5));
        continue;
      }
      const fieldLength = lengths[docId];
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

function popCount(bits: number): number {
  let n = bits - ((bits >>> 1) & 0x55555555);
  n = (n & 0x33333333) + ((n >>> 2) & 0x33333333);
  return (((n + (n >>> 4)) & 0x0f0f0f0f) * 0x01010101) >>> 24;
}

/** Best score first; equal scores keep the order in which the query met them. */
function sortByScore(ids: Int32Array, scores: Float64Array): ScoredMatches {
  const order = descendingOrder(scores);
  const sortedIds = new Int32Array(ids.length);
  const sortedScores = new Float64Array(ids.length);
  for (let i = 0; i < order.length; i++) {
    sortedIds[i] = ids[order[i]];
    sortedScores[i] = scores[order[i]];
  }
  return { ids: sortedIds, scores: sortedScores };
}
