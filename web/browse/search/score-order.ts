// The order of a query's matches, best score first, equal scores in the order they were met: the
// order a stable sort by descending score gives, found by radix sort.
//
// A one-letter prefix matches most of the collection, and a comparison sort of tens of thousands
// of scores (a typed array's sort with a comparator above all) took most of such a query's time.
// A double's bits, with the sign bit flipped for a positive number and every bit flipped for a
// negative one, read as an unsigned number, order as the doubles do; a least-significant-digit
// radix sort over those keys is stable, so equal scores keep the order they came in, as the
// comparison sort kept them.

/** Below this many matches the comparison sort is the quicker. */
const RADIX_FROM = 512;
const DIGIT_BITS = 8;
const BUCKETS = 1 << DIGIT_BITS;
const MASK = BUCKETS - 1;
/** Digits of a 64-bit key: the first half from its low word, the rest from its high word. */
const DIGITS = 8;

const bits = new Float64Array(1);
const words = new Uint32Array(bits.buffer);
const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
const LOW = littleEndian ? 0 : 1;
const HIGH = 1 - LOW;

/** Positions 0..n-1 in descending order of `scores`, equal scores by position. */
export function descendingOrder(scores: Float64Array): Uint32Array {
  const n = scores.length;
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) order[i] = i;
  if (n < RADIX_FROM || scores.some(Number.isNaN)) {
    // NaN has no place among the keys (no score of the index is NaN): the comparison sort's.
    order.sort((a, c) => scores[c] - scores[a] || a - c);
    return order;
  }
  // Keys for ascending order of the flipped value: the smallest key is the best score.
  const high = new Uint32Array(n);
  const low = new Uint32Array(n);
  for (let i = 0; i < n; i++) {
    bits[0] = scores[i] + 0; // -0 becomes +0: the two are equal scores
    let h = words[HIGH];
    let l = words[LOW];
    if (h & 0x80000000) {
      h = ~h >>> 0;
      l = ~l >>> 0;
    } else {
      h = (h | 0x80000000) >>> 0;
    }
    high[i] = ~h >>> 0;
    low[i] = ~l >>> 0;
  }
  // Every digit's counts in one pass; a digit that puts all keys in one bucket needs no pass.
  const counts = new Uint32Array(DIGITS * BUCKETS);
  for (let i = 0; i < n; i++) {
    const l = low[i];
    const h = high[i];
    for (let d = 0; d < DIGITS / 2; d++) {
      counts[d * BUCKETS + ((l >>> (d * DIGIT_BITS)) & MASK)]++;
      counts[(d + DIGITS / 2) * BUCKETS + ((h >>> (d * DIGIT_BITS)) & MASK)]++;
    }
  }
  let from = order;
  let to = new Uint32Array(n);
  for (let d = 0; d < DIGITS; d++) {
    const keys = d < DIGITS / 2 ? low : high;
    const shift = (d % (DIGITS / 2)) * DIGIT_BITS;
    const base = d * BUCKETS;
    if (counts[base + ((keys[0] >>> shift) & MASK)] === n) continue;
    let sum = 0;
    for (let b = base; b < base + BUCKETS; b++) {
      const c = counts[b];
      counts[b] = sum;
      sum += c;
    }
    for (let i = 0; i < n; i++) {
      const p = from[i];
      to[counts[base + ((keys[p] >>> shift) & MASK)]++] = p;
    }
    [from, to] = [to, from];
  }
  return from;
}
