// The queries the browsing benchmark times, which the search tests also check against
// MiniSearch's own answers: short prefixes, whole words, pairs, typos and numbers.
export const SEARCH_BENCH_QUERIES = [
  'b', 'bl', 'blu', 'blue', 'night river', 'glass', 'ech', 'stone 12', 'velvet iron', 'silnt', 'goldn', 'paper winter',
  'neon', 'hollow amber', 'static 3', 'amber 47', 'rivr', 'w', 'wi', 'win', 'echo 99', 'iron night 5', 'gl', 's'
];

/** A pasted text: 30,000 characters of the same words. */
export const PASTED_QUERY = SEARCH_BENCH_QUERIES.join(' ').repeat(200).slice(0, 30000);
/** One word of 30,000 letters. */
export const ONE_LONG_WORD = 'blue'.repeat(7500);
