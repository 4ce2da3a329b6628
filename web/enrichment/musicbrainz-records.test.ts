import { describe, expect, it } from 'vitest';
import { compareRecordings, creditedArtistIds, toRecordingEntries, toReleaseGroupSummary, toReleaseSummary, type RecordingEntry } from './musicbrainz-records';

const artist = (id: string, name: string) => ({ id, name });

describe('release groups', () => {
  it('a group without secondary types, first release date or credits has the empty list and texts', () => {
    expect(toReleaseGroupSummary({ id: 'g', title: 'T' })).toEqual({ id: 'g', title: 'T', 'secondary-types': [], firstReleaseDate: '', artistCredit: '' });
  });

  it.each([
    ['two artists, the first with a join phrase', [{ artist: artist('a', 'Mira Vale'), joinphrase: ' & ' }, { artist: artist('b', 'Otto Kern') }], 'Mira Vale & Otto Kern'],
    ['the artist\'s name, not the credited name', [{ name: 'As Credited', artist: artist('a', 'Real Name') }], 'Real Name'],
    ['a trailing join phrase is kept', [{ artist: artist('a', 'One'), joinphrase: ' feat. ' }], 'One feat. ']
  ])('credit: %s', (_, credits, text) => {
    const summary = toReleaseGroupSummary({ id: 'g', title: 'T', 'artist-credit': credits });
    expect(summary.artistCredit).toBe(text);
    expect(summary.artistCredits).toBe(credits);
  });

  it('keeps the type under both keys, the score, genres and tags; credited ids in order', () => {
    const summary = toReleaseGroupSummary({
      id: 'g', title: 'T', 'primary-type': 'EP', score: 98, genres: [{ name: 'techno', count: 2 }], tags: [],
      'artist-credit': [{ artist: artist('b', 'B') }, { artist: artist('a', 'A') }, { name: 'no artist object' }]
    });
    expect(summary).toMatchObject({ primaryType: 'EP', 'primary-type': 'EP', score: 98, genres: [{ name: 'techno', count: 2 }], tags: [] });
    expect(creditedArtistIds(summary)).toEqual(['b', 'a']);
  });
});

describe('releases and recordings', () => {
  it('a release without its optional fields has empty texts and no media', () => {
    expect(toReleaseSummary({ id: 'r', title: 'T', packaging: null })).toEqual({ id: 'r', title: 'T', date: '', country: '', status: '', barcode: '', packaging: '', media: [] });
  });

  it('a track without its own recording title takes the track title, without a position its number, without a recording length its own', () => {
    const entries = toRecordingEntries([
      { position: 2, tracks: [
        { id: 't1', position: 1, title: 'Track title', length: 1000, recording: { id: 'r1', length: null } },
        { id: 't2', number: 'A2', title: 'Other', recording: { id: 'r2', title: 'Recording title', length: 2000 } }
      ] },
      { position: 1 }
    ]);
    expect(entries).toEqual([
      { id: 'r1', trackId: 't1', title: 'Track title', position: 1, diskNumber: 2, length: 1000 },
      { id: 'r2', trackId: 't2', title: 'Recording title', position: 'A2', diskNumber: 2, length: 2000 }
    ]);
  });

  it('orders by disc, then position, both as numbers', () => {
    const r = (diskNumber: number, position: number | string) => ({ id: `${diskNumber}-${position}`, trackId: '', title: '', diskNumber, position }) as RecordingEntry;
    const sorted = [r(2, 1), r(1, 10), r(1, '2'), r(1, 1)].sort(compareRecordings).map((x) => x.id);
    expect(sorted).toEqual(['1-1', '1-2', '1-10', '2-1']);
  });
});
