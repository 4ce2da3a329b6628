// Small helpers for turning a large index into flat data without freezing the page.
import { yieldToPage } from './yield';

/** Each distinct item once, numbered in the order first met. */
export class Distinct<T> {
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

/** A growing array of 32-bit numbers. */
export class Numbers {
  #data = new Uint32Array(1 << 12);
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

/** Work done between two pauses while a large index is packed, written out or restored. */
const SLICE_MS = 8;

/** A function to call often: it pauses for the page once a slice of work has passed. */
export function pauses(): () => Promise<void> {
  let sliceStart = performance.now();
  return async () => {
    if (performance.now() - sliceStart < SLICE_MS) return;
    await yieldToPage();
    sliceStart = performance.now();
  };
}
