// Release groups, releases and release tracks of the MusicBrainz web service as the interface
// uses them, built from the service's JSON answers.

export interface ServiceArtistCredit {
  name?: string;
  joinphrase?: string;
  artist?: { id?: string; name?: string; [field: string]: unknown };
  [field: string]: unknown;
}

export interface NameCount {
  name: string;
  count?: number;
}

export interface ReleaseGroupSummary {
  id: string;
  title: string;
  primaryType?: string;
  /** The same value under the service's own key: the album taxonomy reads this one. */
  'primary-type'?: string;
  'secondary-types': string[];
  firstReleaseDate: string;
  artistCredit: string;
  artistCredits?: ServiceArtistCredit[];
  score?: number;
  genres?: NameCount[];
  tags?: NameCount[];
}

export interface ServiceMedium {
  position?: number;
  format?: string;
  tracks?: ServiceTrack[];
  [field: string]: unknown;
}

export interface ServiceTrack {
  id?: string;
  title?: string;
  position?: number;
  number?: string;
  length?: number | null;
  recording?: { id?: string; title?: string; length?: number | null; [field: string]: unknown };
  [field: string]: unknown;
}

export interface ReleaseSummary {
  id: string;
  title: string;
  date: string;
  country: string;
  status: string;
  barcode: string;
  packaging: string;
  media: ServiceMedium[];
  /** Set by `checkCoverArt` for the release page. */
  hasCoverArt?: boolean;
}

export interface RecordingEntry {
  /** Recording id. */
  id: string;
  /** Release-track id. */
  trackId: string;
  title: string;
  position: number | string;
  diskNumber: number;
  /** Milliseconds. */
  length?: number;
}

type Json = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const isRecord = (value: unknown): value is Json => value !== null && typeof value === 'object' && !Array.isArray(value);
const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** "<name><joinphrase>" of every credit, in order, with nothing added between. */
export function artistCreditText(credits: unknown): string {
  return list<ServiceArtistCredit>(credits)
    .map((credit) => text(isRecord(credit.artist) ? credit.artist.name : undefined) + text(credit.joinphrase))
    .join('');
}

/** The ids of the credited artists, in credit order. */
export function creditedArtistIds(group: Pick<ReleaseGroupSummary, 'artistCredits'>): string[] {
  return list<ServiceArtistCredit>(group.artistCredits)
    .map((credit) => (isRecord(credit.artist) ? text(credit.artist.id) : ''))
    .filter((id) => id !== '');
}

export function toReleaseGroupSummary(raw: unknown): ReleaseGroupSummary {
  const group = isRecord(raw) ? raw : {};
  const summary: ReleaseGroupSummary = {
    id: text(group.id),
    title: text(group.title),
    'secondary-types': list<unknown>(group['secondary-types']).map(text),
    firstReleaseDate: text(group['first-release-date']),
    artistCredit: artistCreditText(group['artist-credit'])
  };
  const primary = group['primary-type'];
  if (typeof primary === 'string') {
    summary.primaryType = primary;
    summary['primary-type'] = primary;
  }
  if (Array.isArray(group['artist-credit'])) summary.artistCredits = group['artist-credit'] as ServiceArtistCredit[];
  if (typeof group.score === 'number') summary.score = group.score;
  else if (typeof group.score === 'string' && group.score.trim() !== '' && Number.isFinite(Number(group.score))) summary.score = Number(group.score);
  if (Array.isArray(group.genres)) summary.genres = group.genres as NameCount[];
  if (Array.isArray(group.tags)) summary.tags = group.tags as NameCount[];
  return summary;
}

export function toReleaseSummary(raw: unknown): ReleaseSummary {
  const release = isRecord(raw) ? raw : {};
  return {
    id: text(release.id),
    title: text(release.title),
    date: text(release.date),
    country: text(release.country),
    status: text(release.status),
    barcode: text(release.barcode),
    packaging: text(release.packaging),
    media: list<ServiceMedium>(release.media)
  };
}

const present = (value: unknown) => value !== undefined && value !== null && value !== '';

/** The release's tracks, medium by medium in the service's order, track by track within each. */
export function toRecordingEntries(media: ServiceMedium[]): RecordingEntry[] {
  const entries: RecordingEntry[] = [];
  for (const medium of media) {
    for (const track of list<ServiceTrack>(medium?.tracks)) {
      const recording = isRecord(track.recording) ? track.recording : {};
      const length = present(recording.length) ? recording.length : track.length;
      const entry: RecordingEntry = {
        id: text(recording.id),
        trackId: text(track.id),
        title: present(recording.title) ? text(recording.title) : text(track.title),
        position: (present(track.position) ? track.position : track.number) as number | string,
        diskNumber: medium.position as number
      };
      if (typeof length === 'number' && Number.isFinite(length)) entry.length = length;
      entries.push(entry);
    }
  }
  return entries;
}

const asNumber = (value: unknown) => (typeof value === 'number' ? value : parseInt(text(value), 10));

/** Disc, then position, both ascending and numeric. */
export function compareRecordings(first: RecordingEntry, second: RecordingEntry): number {
  const byDisk = (asNumber(first.diskNumber) || 0) - (asNumber(second.diskNumber) || 0);
  return byDisk || (asNumber(first.position) || 0) - (asNumber(second.position) || 0);
}
