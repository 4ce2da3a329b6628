// Applying a chosen MusicBrainz release to an album: release data, year, classification, genre and
// styles, disc count and ids on the album, recording ids, titles and positions on the tracks that
// match, all in one transaction; then the cover record goes, so the new release's cover is fetched.
import { deleteCover, getAlbum, getAlbumTracks, updateAlbumAndTracks, type AlbumRecord, type TrackRecord } from '$db';
import { MusicBrainzError, musicBrainzClient, type MusicBrainzClient } from './musicbrainz-client';
import { creditedArtistIds, type ReleaseSummary } from './musicbrainz-records';
import { matchTracks, type TrackMatch } from './matching';
import { classifyAlbum, genreFromReleaseGroup, parseReleaseYear, type ClassifiedRelease, type ClassifiedReleaseGroup } from './taxonomy';

export interface MatchRequest {
  albumId: string;
  releaseGroupId: string;
  releaseId: string;
}

export interface MatchResult {
  albumId: string;
  matchedAt: string;
  tracksUpdated: number;
}

export interface MatchOptions {
  /** The service client; the interface's shared one unless a caller brings its own. */
  client?: MusicBrainzClient;
}

/** The release's year, or nothing when its date is empty, invalid or in the future. */
function yearOf(release: ReleaseSummary): number | undefined {
  try {
    return parseReleaseYear({ date: release.date });
  } catch {
    return undefined;
  }
}

function trackChanges(match: TrackMatch & { matched: NonNullable<TrackMatch['matched']> }, ids: { releaseGroupId: string; releaseId: string; artistIds: string[] }, disks: number) {
  const recording = match.matched;
  return {
    key: match.localTrackId,
    changes: {
      title: recording.title,
      disk: { no: recording.diskNumber, of: disks },
      track: { no: recording.position },
      musicbrainz_recordingid: recording.id,
      musicbrainz_trackid: recording.trackId,
      musicbrainz_albumid: ids.releaseId,
      musicbrainz_releasegroupid: ids.releaseGroupId,
      musicbrainz_albumartistid: ids.artistIds
    }
  };
}

export async function applyMusicBrainzMatch({ albumId, releaseGroupId, releaseId }: MatchRequest, { client = musicBrainzClient }: MatchOptions = {}): Promise<MatchResult> {
  const album: AlbumRecord | undefined = await getAlbum(albumId);
  if (!album) throw new Error(`Album not found: ${albumId}`);

  const { releaseGroup, releases } = await client.loadReleaseGroup(releaseGroupId);
  const listed = releases.find((r) => r.id === releaseId);
  // The group's own listing is the one trusted; a release outside it is a wrong pairing.
  if (!listed) throw new MusicBrainzError(`Release ${releaseId} not found in group ${releaseGroupId}`, 'content');
  const { release, recordings } = await client.loadReleaseRecordings(releaseId);

  const localTracks: TrackRecord[] = await getAlbumTracks({ albumId });
  const matches = matchTracks({ localTracks, recordings });

  const overrides = { title: listed.title, date: listed.date, country: listed.country, barcode: listed.barcode, packaging: listed.packaging };
  const year = yearOf(listed);
  const now = new Date().toISOString();
  const artistIds = creditedArtistIds(releaseGroup);
  const classification = classifyAlbum({ sampleTrack: overrides, allTracks: localTracks, mbReleaseGroup: releaseGroup as unknown as ClassifiedReleaseGroup, mbRelease: release as unknown as ClassifiedRelease });
  const { genre, styles } = genreFromReleaseGroup({ genres: releaseGroup.genres, tags: releaseGroup.tags });
  const disks = release.media.length;

  const albumUpdates: Record<string, unknown> = {
    ...overrides,
    ...(year === undefined ? {} : { year }),
    format: classification.format,
    type: classification.type,
    types: classification.types,
    status: classification.status,
    edition: classification.edition,
    media: classification.media,
    composers: classification.composers,
    conductors: classification.conductors,
    performers: classification.performers,
    genre,
    styles,
    disks,
    musicbrainz_releasegroupid: releaseGroupId,
    musicbrainz_albumid: releaseId,
    musicbrainz_albumartistid: artistIds,
    musicbrainz: { status: 'matched', source: 'api', matchedAt: now },
    updatedAt: now
  };
  const matched = matches.filter((m): m is TrackMatch & { matched: NonNullable<TrackMatch['matched']> } => m.matched !== undefined);
  const trackUpdates = matched.map((m) => trackChanges(m, { releaseGroupId, releaseId, artistIds }, disks));

  await updateAlbumAndTracks({ albumId, albumUpdates, trackUpdates });
  await deleteCover(albumId);
  return { albumId, matchedAt: now, tracksUpdated: matched.length };
}
