import { describe, expect, it } from 'vitest';
import { matchTracks, pickDefaultRelease } from './matching';
import type { RecordingEntry } from './musicbrainz-records';

const rec = (diskNumber: number, position: number, title: string): RecordingEntry => ({ id: `r${diskNumber}-${position}`, trackId: `t${diskNumber}-${position}`, title, diskNumber, position });
const local = (trackId: string, disk: unknown, no: unknown, title: string) => ({ trackId, title, disk: { no: disk }, track: { no } }) as never;

describe('matchTracks', () => {
  it('by disc and position first, then by title ignoring case, else none; nothing is exclusive', () => {
    const recordings = [rec(1, 1, 'Alpha'), rec(1, 2, 'Beta'), rec(2, 1, 'Gamma')];
    const matches = matchTracks({
      localTracks: [local('a', 1, 1, 'whatever'), local('b', '1', '2', 'x'), local('c', 2, 5, 'GAMMA'), local('d', 3, 3, 'Nope'), local('e', 1, 1, 'again')],
      recordings
    });
    expect(matches.map((m) => [m.localTrackId, m.matchMethod, m.matched?.id])).toEqual([
      ['a', 'position', 'r1-1'], ['b', 'position', 'r1-2'], ['c', 'title', 'r2-1'], ['d', 'none', undefined], ['e', 'position', 'r1-1']
    ]);
    expect(matches[3]).toEqual({ localTrackId: 'd', localTitle: 'Nope', matchMethod: 'none' });
  });

  it.each([[undefined], [0], [null], ['']])('a track without a disc number (%s) is on disc 1', (disk) => {
    expect(matchTracks({ localTracks: [local('a', disk, 2, 'x')], recordings: [rec(1, 2, 'B')] })[0].matchMethod).toBe('position');
  });
});

const release = (id: string, status: string, date: string) => ({ id, title: id, status, date, country: '', barcode: '', packaging: '', media: [] });

describe('pickDefaultRelease', () => {
  const threeDates = [release('bootleg-1990', 'Bootleg', '1990-08-14'), release('official-1995', 'Official', '1995-02'), release('official-1993', 'Official', '1993-04-19')];
  it.each([
    [1992, 'official-1993'],
    [1994, 'official-1995'], // as near as 1993: the one listed first
    [1990, 'official-1993'], // the bootleg is no candidate while official releases exist
    [undefined, 'official-1995']
  ])('album year %s picks %s', (year, id) => expect(pickDefaultRelease(threeDates, year)?.id).toBe(id));

  it('a group of bootlegs picks among all; a release without a readable year is never nearer', () => {
    expect(pickDefaultRelease([release('a', 'Bootleg', ''), release('b', 'Bootleg', '2001')], 1990)?.id).toBe('b');
    expect(pickDefaultRelease([release('a', 'Official', ''), release('b', 'Official', '')], 1990)?.id).toBe('a');
    expect(pickDefaultRelease([], 1990)).toBeUndefined();
  });
});
