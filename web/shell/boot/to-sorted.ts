// Our own `toSorted` on every list, whatever the web engine provides: a sorted copy.
export function installToSorted(): void {
  Object.defineProperty(Array.prototype, 'toSorted', {
    value: function toSorted<T>(this: T[], compare?: (a: T, b: T) => number): T[] {
      return Array.prototype.slice.call(this).sort(compare);
    },
    writable: true,
    configurable: true,
    enumerable: false
  });
}
