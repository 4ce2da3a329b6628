// A text file written in parts: the file holds exactly the text added, in UTF-8, whatever its
// characters, with a placeholder filled in whether its part is written already or not.
import { readFileSync } from 'node:fs';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installNativeHost, type FakeNativeHost } from './testing/native-host';
import { TextFileParts } from './text-file-parts';

let host: FakeNativeHost;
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
});
