import { describe, expect, it } from 'vitest';
import { descendingOrder } from './score-order';

/** What a stable comparison sort by descending score gives. */
const byComparison = (scores: Float64Array) => Array.from(scores.keys()).sort((a, c) => scores[c] - scores[a] || a - c);

// A little generator of its own, so that a failing case comes back the same.
function numbers(seed: number) {
  let x = seed;
  return () => ((x = (x * 1103515245 + 12345) % 2147483648) / 2147483648);
}

describe('descendingOrder', () => {
  const next = numbers(7);
  it.each<[string, Float64Array]>([
    ['a few scores (comparison sort)', Float64Array.from([2, 5, 5, 1, 5])],
    ['many scores, most of them repeated', Float64Array.from({ length: 5000 }, () => Math.round(next() * 40) / 8)],
    ['many distinct scores that differ in their last bits', Float64Array.from({ length: 3000 }, (_, i) => 1 + (i % 7) * Number.EPSILON + next() * 1e-12)],
    ['negative scores, zeros of both signs, infinities', Float64Array.from({ length: 2000 }, (_, i) => [-0, 0, -1.5, 3, -Infinity, Infinity, next() - 0.5][i % 7])],
    ['scores spread over many magnitudes', Float64Array.from({ length: 4000 }, () => Math.exp((next() - 0.5) * 200))]
  ])('orders %s as the stable comparison sort does', (_what, scores) => {
    expect(Array.from(descendingOrder(scores))).toEqual(byComparison(scores));
  });

  it('answers nothing for no scores', () => expect(descendingOrder(new Float64Array(0))).toHaveLength(0));
});
