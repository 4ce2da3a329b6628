// How much MusicBrainz data an album's tags carry, before any match with the web service.
import type { MusicBrainzState } from '$db';

/** A list counts even when empty; a missing value, empty text or zero does not. */
const hasValue = (value: unknown) => Array.isArray(value) || (value !== undefined && value !== null && value !== '' && value !== 0);

/** "tagged" names release group, release and album artists; "partial" any MusicBrainz tag; else "none". A match stays as it is. */
export function musicBrainzStatusFromTags(record: Record<string, unknown>): MusicBrainzState {
  const current = record.musicbrainz as MusicBrainzState | undefined;
  if (current?.status === 'matched') return current;
  const artists = record.musicbrainz_albumartistid;
  if (hasValue(record.musicbrainz_releasegroupid) && hasValue(record.musicbrainz_albumid) && Array.isArray(artists) && artists.length > 0) {
    return { status: 'tagged', source: 'file', matchedAt: '' };
  }
  if (Object.keys(record).some((name) => name.startsWith('musicbrainz_') && hasValue(record[name]))) {
    return { status: 'partial', source: 'file', matchedAt: '' };
  }
  return { status: 'none', matchedAt: '' };
}
