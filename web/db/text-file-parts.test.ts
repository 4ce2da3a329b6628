// A text file written in parts: the file holds exactly the text added, in UTF-8, whatever its
// characters, with a placeholder filled in whether its part is written already or not; its
// parts made while earlier ones are still being written, and written in their order.
import { readdirSync, readFileSync } from 'node:fs';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installNativeHost, type FakeNativeHost } from './testing/native-host';
import { TextFileParts } from './text-file-parts';

let host: FakeNativeHost;
/** A few turns of the event loop: whatever can go on without a held write has gone on. */
const turns = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r));
};
const file = () => nodePath.join(host.root, 'parts.json');
beforeEach(() => {
  host = installNativeHost();
});
afterEach(() => host.dispose());

describe('a text file written in parts', () => {
  it.each([
    ['ASCII', 'abc,'],
    ['two-byte characters', 'é¿ü,'],
    ['three-byte characters', '日本語の名前,'],
    ['characters outside the BMP', '𝄞🎵𐍈,'],
    ['a lone surrogate, written as U+FFFD', 'a\ud800b,']
  ])('holds the text added over many parts: %s', async (_, unit) => {
    const parts = new TextFileParts(file(), 64);
    const added: string[] = [];
    await parts.add('{"total":');
    const slot = parts.reserve(3);
    added.push('{"total":', '123');
    for (let i = 0; i < 200; i++) {
      const text = `${i}:${unit.repeat(1 + (i % 7))}`;
      await parts.add(text);
      added.push(text);
    }
    await parts.fill(slot, '123');
    await parts.close();
    expect(readFileSync(file())).toEqual(Buffer.from(new TextEncoder().encode(added.join(''))));
  });

  it('fills a placeholder still among the parts not written, and refuses text of another length', async () => {
    const parts = new TextFileParts(file());
    await parts.add('é[');
    const slot = parts.reserve(2);
    await parts.add(']');
    await expect(parts.fill(slot, '7')).rejects.toThrow('does not fit');
    await parts.fill(slot, '42');
    await parts.close();
    expect(readFileSync(file(), 'utf8')).toBe('é[42]');
  });

  it('goes on making parts while two writes are on their way, and writes them one at a time in order', async () => {
    const held: Array<() => void> = [];
    let underWay = 0;
    let most = 0;
    const write = host.builtIn('plugin:fs|write_file');
    host.handle('plugin:fs|write_file', async (bytes: Uint8Array, headers?: Record<string, string>) => {
      most = Math.max(most, ++underWay);
      await new Promise<void>((release) => held.push(release));
      await write(bytes, headers);
      underWay--;
      return null;
    });
    const parts = new TextFileParts(file(), 4);
    let made = 0;
    const making = (async () => {
      for (let i = 0; i < 12; i++, made++) await parts.add(`${i},`.padEnd(4, '.'));
      await parts.close();
    })();
    let done = false;
    void making.then(() => (done = true));
    // The first write is held: the next part is made, the third waits for the first to end.
    await vi.waitFor(() => expect(held).toHaveLength(1));
    await vi.waitFor(() => expect(made).toBe(2));
    await turns();
    expect(made).toBe(2);
    while (!done) {
      held.shift()?.();
      await turns();
    }
    expect(most).toBe(1);
    expect(readFileSync(file(), 'utf8')).toBe(Array.from({ length: 12 }, (_, i) => `${i},`.padEnd(4, '.')).join(''));
  });

  it('fails at a later part or at close when a write failed, and leaves no part of the file behind', async () => {
    let writes = 0;
    const write = host.builtIn('plugin:fs|write_file');
    host.handle('plugin:fs|write_file', async (bytes: Uint8Array, headers?: Record<string, string>) => {
      if (++writes === 2) throw 'No space left on device (os error 28)';
      return write(bytes, headers);
    });
    const parts = new TextFileParts(file(), 4);
    const failed = (async () => {
      for (let i = 0; i < 12; i++) await parts.add('abcd');
      await parts.close();
    })();
    await expect(failed).rejects.toBe('No space left on device (os error 28)');
    await parts.discard();
    expect(writes).toBe(2);
    expect(readdirSync(host.root).filter((name) => name.startsWith('parts'))).toEqual([]);
  });
});
