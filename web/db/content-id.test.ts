import { describe, expect, it } from 'vitest';
import { contentHash, makeContentId } from './content-id';

describe('makeContentId', () => {
  it.each([
    ['abc', 'track', 96354, 'track-00017862'],
    ['Artist-Album', 'album', -1235876759, 'album-49a9fb97'],
    ['\u{1F3B5}', 'track', 127925, 'track-0001f3b5'],
    ['polygenelubricants', undefined, -2147483648, 'item-80000000'],
    ['a', 'album', 97, 'album-00000061'],
    ['\uD800x', 'item', 0xd800 * 31 + 120, 'item-001a2878']
  ])('%s with prefix %s', (source, prefix, hash, id) => {
    expect(contentHash(source)).toBe(hash);
    expect(makeContentId(source, prefix)).toBe(id);
  });

  it('differs by letter case and keeps the digits whatever the prefix', () => {
    expect(makeContentId('Abc')).not.toBe(makeContentId('abc'));
    expect(makeContentId('abc', 'x').slice(2)).toBe(makeContentId('abc', 'y').slice(2));
  });

  it('gives a valid id for the texts of missing tags', () => {
    expect(makeContentId(`${undefined}-${undefined}-${undefined}`, 'track')).toMatch(/^track-[0-9a-f]{8}$/);
  });

  it.each([[''], [undefined], [null]])('refuses the empty source %s', (source) => {
    expect(() => makeContentId(source as string)).toThrow('Cannot generate an id from an empty source.');
  });
});
