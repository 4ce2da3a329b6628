// Which id each track of an album takes. The tags give each file a base id (its MusicBrainz
// track id, or a hash of album artist, album and title), so two tracks of one album with the
// same title ("Intro" on disc 1 and on disc 2) get the same one. The track with the lowest disc
// and track number keeps it: ids stored before, and other devices, know a track by it. Each
// other track of that title takes an id made of the base id with its own disc and track number,
// the same on every device whatever order its files are listed in. Two tracks at one position
// (the same title, disc and track number) are one track twice: only the first is kept.
import { makeContentId } from '$db';

export interface TrackPosition {
  disc: number;
  track: number;
}

export const derivedTrackId = (baseId: string, { disc, track }: TrackPosition) => makeContentId(`${baseId}-${disc}-${track}`, 'track');

/** A track to be written: its base id and position; `ref` names it in a failure. */
export interface TrackCandidate extends TrackPosition {
  baseId: string;
  ref: string;
}

/** A stored track of the album that stays: it keeps its position and may have to change its id. */
export interface HeldTrack extends TrackPosition {
  trackId: string;
  ref: string;
}

export type PlacedId = { trackId: string } | { sameAs: string };

export interface TrackIdPlan {
  /** Per candidate, in order: its id, or the track it repeats (it is left out). */
  placed: PlacedId[];
  /** Stored tracks whose id the rule now gives to another track. */
  moves: Array<{ from: string; to: string }>;
}

const positionKey = ({ disc, track }: TrackPosition) => `${disc}-${track}`;

/** Numbered tracks first, by disc then track; a track without a number after its disc's others. */
export function comparePositions(a: TrackPosition, b: TrackPosition): number {
  const number = (p: TrackPosition) => (p.track > 0 ? p.track : Number.POSITIVE_INFINITY);
  return a.disc - b.disc || number(a) - number(b);
}

export function planTrackIds(candidates: TrackCandidate[], held: HeldTrack[] = []): TrackIdPlan {
  const placed: PlacedId[] = candidates.map(() => ({ trackId: '' }));
  const moves: TrackIdPlan['moves'] = [];
  const groups = new Map<string, number[]>();
  candidates.forEach((c, i) => groups.set(c.baseId, [...(groups.get(c.baseId) ?? []), i]));

  for (const [baseId, members] of groups) {
    const heldHere = held.filter((h) => h.trackId === baseId || h.trackId === derivedTrackId(baseId, h));
    const positions = new Map<string, TrackPosition>();
    for (const p of [...heldHere, ...members.map((i) => candidates[i])]) positions.set(positionKey(p), { disc: p.disc, track: p.track });
    const lowest = [...positions.values()].sort(comparePositions)[0];
    const idAt = (p: TrackPosition) => (positionKey(p) === positionKey(lowest) ? baseId : derivedTrackId(baseId, p));
    const occupant = new Map<string, string>();
    for (const h of heldHere) {
      const key = positionKey(h);
      if (occupant.has(key)) continue;
      occupant.set(key, h.ref);
      if (h.trackId !== idAt(h)) moves.push({ from: h.trackId, to: idAt(h) });
    }
    for (const i of members) {
      const c = candidates[i];
      const key = positionKey(c);
      const before = occupant.get(key);
      if (before !== undefined && before !== c.ref) {
        placed[i] = { sameAs: before };
        continue;
      }
      occupant.set(key, c.ref);
      placed[i] = { trackId: idAt(c) };
    }
  }
  return { placed, moves };
}
