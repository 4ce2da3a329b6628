// The two decisions that match application and the manual release page share: which recording
// each local track is, and which release of a group to offer first.
import type { TrackRecord } from '$db';
import type { RecordingEntry, ReleaseSummary } from './musicbrainz-records';

export interface TrackMatch {
  localTrackId: string;
  localTitle: string | undefined;
  matched?: RecordingEntry;
  matchMethod: 'position' | 'title' | 'none';
}

const numberOf = (value: unknown): number => {
  if (value && typeof value === 'object') return numberOf((value as { no?: unknown }).no);
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
};

/**
 * A local track's disc number. A track whose tags name no disc (no number, or 0) is on disc 1:
 * most single-disc albums carry no disc tag, and they must still match by position.
 */
function localDisk(track: TrackRecord): number {
  const disk = numberOf(track.disk);
  return Number.isFinite(disk) && disk > 0 ? disk : 1;
}

const lower = (value: unknown) => (typeof value === 'string' ? value.toLowerCase() : undefined);

/** For each local track, in order: the recording at its disc and position, else one of the same title. */
export function matchTracks({ localTracks, recordings }: { localTracks: TrackRecord[]; recordings: RecordingEntry[] }): TrackMatch[] {
  return localTracks.map((track) => {
    const base = { localTrackId: track.trackId, localTitle: track.title };
    const disk = localDisk(track);
    const position = numberOf(track.track);
    const byPosition = Number.isFinite(position)
      ? recordings.find((r) => numberOf(r.diskNumber) === disk && numberOf(r.position) === position)
      : undefined;
    if (byPosition) return { ...base, matched: byPosition, matchMethod: 'position' };
    const title = lower(track.title);
    const byTitle = title === undefined ? undefined : recordings.find((r) => lower(r.title) === title);
    if (byTitle) return { ...base, matched: byTitle, matchMethod: 'title' };
    return { ...base, matchMethod: 'none' };
  });
}

const releaseYear = (release: ReleaseSummary) => {
  const digits = release.date.slice(0, 4);
  return /^\d{4}$/.test(digits) ? Number(digits) : NaN;
};

/**
 * The official release (any release when none is official) nearest the album's year; on equal
 * distance the one listed first. Without an album year, the first candidate.
 */
export function pickDefaultRelease(releases: ReleaseSummary[], year: number | undefined): ReleaseSummary | undefined {
  const official = releases.filter((r) => r.status === 'Official');
  const candidates = official.length > 0 ? official : releases;
  if (typeof year !== 'number' || !Number.isFinite(year)) return candidates[0];
  let best: ReleaseSummary | undefined;
  let bestDistance = Infinity;
  for (const release of candidates) {
    const distance = Math.abs(releaseYear(release) - year);
    const far = Number.isNaN(distance) ? Infinity : distance;
    if (best === undefined || far < bestDistance) {
      best = release;
      bestDistance = far;
    }
  }
  return best;
}
