// The read-ahead: answers in order, at most `width` lookups in flight, a failure at its own item.
import { describe, expect, it } from 'vitest';
import { readAhead } from './read-ahead';

/** Lookups that finish only when the test lets them, in any order. */
function heldLookups() {
  const waiting = new Map<string, { resolve: (v: string) => void; reject: (e: Error) => void }>();
  const started: string[] = [];
  let inFlight = 0;
  let most = 0;
  const read = (item: string) =>
    new Promise<string>((resolve, reject) => {
      inFlight++;
      started.push(item);
      most = Math.max(most, inFlight);
      const done = () => inFlight--;
      waiting.set(item, { resolve: (v) => (done(), resolve(v)), reject: (e) => (done(), reject(e)) });
    });
  const settled = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { waiting, started, read, settled, most: () => most };
}

describe('readAhead', () => {
  it.each([1, 3, 10])('starts at most %i lookups ahead and answers each item its own result', async (width) => {
    const items = ['a', 'b', 'c', 'd', 'e'];
    const held = heldLookups();
    const take = readAhead(items, held.read, width);
    const answers: string[] = [];
    for (let i = 0; i < items.length; i++) {
      const answer = take(i);
      await held.settled();
      expect(held.started).toEqual(items.slice(0, Math.min(items.length, i + width)));
      // Later items finish first: the answers still belong to their own items.
      for (const [key, lookup] of [...held.waiting].reverse()) {
        lookup.resolve(key.toUpperCase());
        held.waiting.set(key, { resolve: () => {}, reject: () => {} });
      }
      answers.push(await answer);
    }
    expect(answers).toEqual(['A', 'B', 'C', 'D', 'E']);
    expect(held.most()).toBeLessThanOrEqual(width);
  });

  it('fails only the item whose lookup failed, and reports no unhandled rejection for it', async () => {
    const take = readAhead(['ok', 'bad', 'ok2'], async (item) => {
      if (item === 'bad') throw new Error('unreadable');
      return item;
    }, 3);
    expect(await take(0)).toBe('ok');
    await expect(take(1)).rejects.toThrow('unreadable');
    expect(await take(2)).toBe('ok2');
  });

  it('rejects an index outside the list', async () => {
    await expect(readAhead(['a'], async (x) => x, 2)(1)).rejects.toThrow(RangeError);
  });
});
