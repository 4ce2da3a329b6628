import { describe, expect, it } from 'vitest';
import { makeContentId } from '$db';
import { derivedTrackId, planTrackIds, type HeldTrack, type TrackCandidate } from './track-ids';

const INTRO = makeContentId('Vera-Two Rooms-Intro', 'track');
const SONG = makeContentId('Vera-Two Rooms-Song', 'track');
const at = (disc: number, track: number) => derivedTrackId(INTRO, { disc, track });
const candidate = (ref: string, disc: number, track: number, baseId = INTRO): TrackCandidate => ({ baseId, ref, disc, track });
const held = (ref: string, disc: number, track: number, trackId: string): HeldTrack => ({ trackId, ref, disc, track });

describe('planTrackIds', () => {
  it.each([
    ['distinct titles keep their ids', [candidate('a', 1, 1), candidate('b', 1, 2, SONG)], [], [{ trackId: INTRO }, { trackId: SONG }], []],
    ['the lowest disc and track keeps the plain id', [candidate('d2', 2, 1), candidate('d1', 1, 1)], [], [{ trackId: at(2, 1) }, { trackId: INTRO }], []],
    ['a track without a number comes after the numbered ones', [candidate('none', 1, 0), candidate('one', 1, 3)], [], [{ trackId: at(1, 0) }, { trackId: INTRO }], []],
    ['the same title, disc and track twice is one track', [candidate('x', 1, 1), candidate('y', 1, 1)], [], [{ trackId: INTRO }, { sameAs: 'x' }], []],
    ['a stored track of another folder at a higher position gives up the plain id', [candidate('d1', 1, 1)], [held('d2', 2, 1, INTRO)], [{ trackId: INTRO }], [{ from: INTRO, to: at(2, 1) }]],
    ['a stored track at a lower position keeps it', [candidate('d2', 2, 1)], [held('d1', 1, 1, INTRO)], [{ trackId: at(2, 1) }], []],
    ['a stored track with its derived id stays', [candidate('d1', 1, 1)], [held('d2', 2, 1, at(2, 1))], [{ trackId: INTRO }], []],
    ['a stored track at the same position is the track already there', [candidate('copy', 1, 1)], [held('first', 1, 1, INTRO)], [{ sameAs: 'first' }], []],
    ['stored tracks of other titles take no part', [candidate('d1', 1, 1)], [held('s', 1, 2, SONG)], [{ trackId: INTRO }], []]
  ])('%s', (_name, candidates, stored, placed, moves) => {
    expect(planTrackIds(candidates, stored)).toEqual({ placed, moves });
  });

  it('gives the same ids whatever order the tracks come in', () => {
    const tracks = [candidate('a', 1, 1), candidate('b', 2, 1), candidate('c', 3, 4), candidate('s', 1, 2, SONG)];
    const idsOf = (list: TrackCandidate[]) => {
      const { placed } = planTrackIds(list);
      return Object.fromEntries(list.map((c, i) => [c.ref, placed[i]]));
    };
    expect(idsOf([...tracks].reverse())).toEqual(idsOf(tracks));
    expect(idsOf(tracks)).toEqual({ a: { trackId: INTRO }, b: { trackId: at(2, 1) }, c: { trackId: at(3, 4) }, s: { trackId: SONG } });
  });
});
