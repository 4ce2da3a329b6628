// One folder's files become one album: its record, its tracks, the artists, the lyrics found in
// the tags and the files that could not be read. The album's first track (the lowest disc and
// track number) decides its identity, whatever order the files were listed in.
//
// Every id is derived from content (a MusicBrainz id of the tags, or a hash of a text made of
// tags), so the same files give the same ids on every device. The texts are built exactly as
// below, "undefined" for a missing tag included: other devices build them the same way.
import { makeContentId, type AlbumRecord, type ArtistRecord, type NumberOf, type TrackRecord } from '$db';
import { classifyAlbum, filterStyles, musicBrainzStatusFromTags, normalizeGenre, parseReleaseYear } from '$enrichment/taxonomy';
import { collectStrategy, fieldFrom, flowSync, mapSequential, reduceSequentialValue } from '$shell/sequential';
import { readAhead } from '$shell/sequential/read-ahead';
import type { SourceItem } from '../listers/source-item';
import { fileExtension } from '../tags/file-extension';
import { readTrackMetadata, readWavDuration, type TrackMetadata } from '../tags/read-track-metadata';
import { lyricsEntryOf, type LyricsEntry } from './lyrics';
import { comparePositions, planTrackIds, type TrackPosition } from './track-ids';

export interface AlbumContext {
  sourceId: string;
  libraryId: string;
}

export interface FileFailure {
  source: SourceItem;
  message: unknown;
}

/** No file of the folder gave a track; `failures` says why for each. */
export class NoTracksError extends Error {
  constructor(sourceId: string, readonly failures: FileFailure[]) {
    super(`No tracks could be read for album: ${sourceId}`);
  }
}

export interface BuiltAlbum {
  artists: ArtistRecord[];
  album: AlbumRecord;
  tracks: TrackRecord[];
  /** Per track, the id its tags give before two tracks of one title are told apart. */
  baseTrackIds: string[];
  lyrics: Array<LyricsEntry & { trackId: string }>;
  errors: FileFailure[];
}

/** Album-level tags a track does not keep. */
const ALBUM_LEVEL_TAGS = [
  'albumartist', 'albumartists', 'albumartistsort', 'asin', 'barcode', 'catalognumber', 'isrc', 'label',
  'media', 'releasecountry', 'releasestatus', 'releasetype'
];

/** Tags copied from the first track onto the album, each when present. */
const COPIED_ALBUM_TAGS = [
  'albumartists', 'albumartistsort', 'asin', 'barcode', 'catalognumber', 'conductor', 'isrc', 'label',
  'musicbrainz_albumartistid', 'musicbrainz_albumid', 'musicbrainz_artistid', 'musicbrainz_releasegroupid',
  'originalyear', 'rating', 'releasecountry', 'releasestatus', 'releasetype', 'script', 'sourceType'
];

const UNKNOWN_ARTIST = 'Unknown Artist';

type Tags = Record<string, unknown>;

const present = (value: unknown) => value !== undefined && value !== null;
const nonEmptyList = (value: unknown): value is unknown[] => Array.isArray(value) && value.length > 0;
const lastSegment = (path: string) => path.split('/').pop() ?? '';

/** A whole number: a number as it is, a text by its leading decimal digits, else 0. */
function wholeNumber(value: unknown): number {
  if (typeof value === 'number' && Number.isFinite(value)) return Math.trunc(value);
  const digits = /^\d+/.exec(String(value ?? ''));
  return digits ? Number.parseInt(digits[0], 10) : 0;
}

function numberOf(pair: unknown, fallback: NumberOf): NumberOf {
  const { no, of } = (pair ?? {}) as { no?: unknown; of?: unknown };
  if (!present(no) && !present(of)) return fallback;
  return { no: wholeNumber(no), of: present(of) ? (of as number) : null };
}

/** The track artist's id, or the failure of a file that names no artist at all. */
function trackArtistId(common: Tags): string {
  const mbIds = common.musicbrainz_artistid;
  if (nonEmptyList(mbIds)) return `artist-${mbIds[0]}`;
  if (nonEmptyList(common.artists)) return makeContentId(String(common.artists[0]), 'artist');
  if (typeof common.artist === 'string' && common.artist !== '') return makeContentId(common.artist, 'artist');
  throw new Error(`Missing artist data for track: ${(common.title as string | undefined) ?? 'Unknown'}`);
}

function trackIdOf(common: Tags): string {
  if (present(common.musicbrainz_trackid) && common.musicbrainz_trackid !== '') return `track-${common.musicbrainz_trackid}`;
  return makeContentId(`${common.albumartist}-${common.album}-${common.title}`, 'track');
}

export function buildTrack(metadata: TrackMetadata, item: SourceItem, { sourceId }: AlbumContext, artistId: string): TrackRecord {
  const common = { ...(metadata.common as unknown as Tags) };
  const format = metadata.format;
  const { picture: _picture, lyrics: _lyrics, movementIndex, ...tags } = common;
  const genres = (Array.isArray(common.genre) ? common.genre : []) as string[];
  const artists = nonEmptyList(common.artists) ? (common.artists as string[]) : typeof common.artist === 'string' ? [common.artist] : [];
  const albumartists = nonEmptyList(common.albumartists)
    ? (common.albumartists as string[])
    : typeof common.albumartist === 'string' ? [common.albumartist] : typeof common.artist === 'string' ? [common.artist] : [];
  const track: TrackRecord = {
    ...(tags as Partial<TrackRecord>),
    track: numberOf(common.track, { no: 0, of: 'unknown' }),
    disk: numberOf(common.disk, { no: 1, of: 1 }),
    styles: filterStyles(genres),
    artists,
    albumartists,
    sourceRef: item.sourceRef,
    sourceTrackId: item.sourceTrackId,
    sourceType: item.sourceType,
    artistId,
    // A file whose headers give no duration counts as 0 s, so the album's total stays a number.
    duration: Math.round(format.duration ?? 0),
    container: format.container,
    codec: format.codec,
    sampleRate: format.sampleRate,
    numberOfChannels: format.numberOfChannels,
    lossless: format.lossless,
    sourceId,
    trackId: trackIdOf(common),
    indexType: 'track'
  } as TrackRecord;
  const pair = movementIndex as { no?: unknown } | undefined;
  if (pair && present(pair.no)) track.movementIndex = movementIndex;
  const genre = normalizeGenre(genres);
  if (genre) track.genre = genre;
  else delete track.genre;
  const bitRate = format.bitsPerSample ?? format.bitrate;
  if (typeof bitRate === 'number' && Number.isFinite(bitRate)) track.bitRate = Math.round(bitRate);
  for (const key of Object.keys(track)) if (track[key] === undefined) delete track[key];
  return track;
}

/**
 * A WAV file is never read: its record comes from its address and its folder alone. It names its
 * folder like any track, so an album of several folders can tell whose tracks are whose.
 */
export function buildWavTrack(item: SourceItem, { sourceId }: AlbumContext, duration?: number): TrackRecord {
  return {
    title: lastSegment(item.sourceRef).replace(/\.wav$/i, ''),
    album: lastSegment(sourceId.replace(/\/$/, '')),
    artist: UNKNOWN_ARTIST,
    albumartist: UNKNOWN_ARTIST,
    artists: [UNKNOWN_ARTIST],
    albumartists: [UNKNOWN_ARTIST],
    artistId: makeContentId(UNKNOWN_ARTIST, 'artist'),
    styles: [],
    duration: Math.round(duration ?? 0),
    container: 'WAV',
    codec: 'PCM',
    lossless: true,
    track: { no: 0, of: 'unknown' },
    disk: { no: 1, of: 1 },
    sourceRef: item.sourceRef,
    sourceTrackId: item.sourceTrackId,
    sourceType: item.sourceType,
    sourceId,
    trackId: makeContentId(item.sourceRef, 'track'),
    indexType: 'track'
  } as unknown as TrackRecord;
}

/** The album artist (the sample track's) first, then every track artist; one record per id, the later content winning. */
function buildArtists(tracks: TrackRecord[], sample: TrackRecord): { artists: ArtistRecord[]; albumArtist: ArtistRecord } {
  const first = sample as Tags;
  const name = String(
    (nonEmptyList(first.albumartists) ? first.albumartists[0] : undefined) ?? first.albumartist ?? first.artist ?? ''
  );
  const albumMbIds = first.musicbrainz_albumartistid;
  const albumArtist: ArtistRecord = {
    artistId: nonEmptyList(albumMbIds) ? `artist-${albumMbIds[0]}` : makeContentId(name, 'artist'),
    name
  };
  if (nonEmptyList(albumMbIds)) albumArtist.musicbrainz_artistid = albumMbIds as string[];
  const byId = new Map<string, ArtistRecord>([[albumArtist.artistId, albumArtist]]);
  for (const track of tracks as Tags[]) {
    const names = nonEmptyList(track.artists) ? (track.artists as string[]) : typeof track.artist === 'string' ? [track.artist] : [];
    const mbIds = Array.isArray(track.musicbrainz_artistid) ? (track.musicbrainz_artistid as string[]) : [];
    names.forEach((artistName, i) => {
      const mbId = mbIds[i];
      const record: ArtistRecord = { artistId: mbId ? `artist-${mbId}` : makeContentId(artistName, 'artist'), name: artistName };
      if (mbId) record.musicbrainz_artistid = mbId;
      byId.set(record.artistId, record);
    });
  }
  return { artists: [...byId.values()], albumArtist: byId.get(albumArtist.artistId) ?? albumArtist };
}

function copiedTags(first: Tags): Tags {
  const out: Tags = {};
  for (const key of COPIED_ALBUM_TAGS) if (present(first[key])) out[key] = first[key];
  return out;
}

/**
 * Files read at once in a deep read. A file over the network costs round trips of bounded
 * blocks, so several overlap; a local file is read whole, so few are held at a time.
 */
export const NETWORK_READ_AHEAD = 4;
export const LOCAL_READ_AHEAD = 2;

function readAheadWidth(items: SourceItem[]): number {
  return items.some((item) => typeof item.href === 'string' && item.href.startsWith('file://')) ? LOCAL_READ_AHEAD : NETWORK_READ_AHEAD;
}

const numberIn = (pair: unknown, fallback: number) => {
  const no = (pair as { no?: unknown } | undefined)?.no;
  return typeof no === 'number' && Number.isFinite(no) ? no : fallback;
};

export const positionOf = (track: TrackRecord): TrackPosition => ({ disc: numberIn(track.disk, 1), track: numberIn(track.track, 0) });

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/**
 * The track whose tags stand for the album: the lowest disc and track number of the tracks read
 * from tags, then the title and artist; a folder of WAV files only is stood for by its first.
 */
export function sampleTrack(tagged: TrackRecord[], wav: TrackRecord[]): TrackRecord {
  if (tagged.length === 0) return wav[0];
  return [...tagged].sort((a, b) =>
    comparePositions(positionOf(a), positionOf(b)) ||
    text(a.title).localeCompare(text(b.title)) ||
    text(a.artist).localeCompare(text(b.artist)) ||
    a.trackId.localeCompare(b.trackId))[0];
}

interface ReadTrack {
  track: TrackRecord;
  lyrics: LyricsEntry | undefined;
  item: SourceItem;
}

type ReadOutcome = { results: ReadTrack[]; errors: Array<{ item: SourceItem; error: unknown }> };

/** A fast read takes the folder's files in order until one gives its tags. */
async function readFirstReadable(items: SourceItem[], readOne: (item: SourceItem, index: number) => Promise<ReadTrack>): Promise<ReadOutcome> {
  const outcome: ReadOutcome = { results: [], errors: [] };
  for (const [index, item] of items.entries()) {
    try {
      outcome.results.push(await readOne(item, index));
      break;
    } catch (error) {
      outcome.errors.push({ item, error });
    }
  }
  return outcome;
}

/** WAV files give their duration from their header; one that cannot be read is left out. */
async function readWavTracks(items: SourceItem[], context: AlbumContext): Promise<ReadOutcome> {
  return mapSequential(
    items,
    async (item) => ({ track: buildWavTrack(item, context, await readWavDuration(item)), lyrics: undefined, item }),
    { strategy: collectStrategy }
  ) as Promise<ReadOutcome>;
}

const failureOf = ({ item, error }: { item: SourceItem; error: unknown }): FileFailure => ({
  source: item,
  message: (error as { message?: unknown } | null)?.message ?? error
});

export async function buildAlbum({ items, context, fast = false }: { items: SourceItem[]; context: AlbumContext; fast?: boolean }): Promise<BuiltAlbum> {
  const { sourceId, libraryId } = context;
  const isWav = (item: SourceItem) => fileExtension(item.sourceRef) === 'wav';
  const wavItems = items.filter(isWav);
  const readable = items.filter((item) => !isWav(item));

  // A deep read has the next files' tags on their way while one is handled; a fast read asks
  // for one file at a time, until one gives its tags.
  const metadataOf = readAhead(readable, (item) => readTrackMetadata(item), fast ? 1 : readAheadWidth(readable));
  const readOne = async (item: SourceItem, index: number): Promise<ReadTrack> => {
    const metadata = await metadataOf(index);
    const artistId = trackArtistId(metadata.common as unknown as Tags);
    const track = buildTrack(metadata, item, context, artistId);
    return { track, lyrics: lyricsEntryOf((metadata.common as unknown as Tags).lyrics), item };
  };
  const read = fast ? await readFirstReadable(readable, readOne) : ((await mapSequential(readable, readOne, { strategy: collectStrategy })) as ReadOutcome);
  const wavs = await readWavTracks(wavItems, context);

  // Two tracks of one title are told apart by their positions; one track twice is left out.
  const candidates = [...read.results, ...wavs.results];
  const plan = planTrackIds(candidates.map(({ track, item }) => ({ baseId: track.trackId, ref: item.sourceRef, ...positionOf(track) })));
  const kept = candidates.flatMap((entry, i) => {
    const placed = plan.placed[i];
    return 'trackId' in placed ? [{ ...entry, baseId: entry.track.trackId, track: { ...entry.track, trackId: placed.trackId } as TrackRecord }] : [];
  });
  const repeats = candidates.flatMap((entry, i) => {
    const placed = plan.placed[i];
    return 'sameAs' in placed ? [{ source: entry.item, message: `Same title, disc and track number as ${placed.sameAs}` }] : [];
  });

  const errors: FileFailure[] = [...read.errors.map(failureOf), ...wavs.errors.map(failureOf), ...repeats];
  for (const { message } of errors) console.warn('EXTRACT ALBUM METADATA | Error |', { sourceId, message });
  if (errors.length) console.warn('EXTRACT ALBUM METADATA | Errors |', { sourceId, count: errors.length });

  const tracks = kept.map((entry) => entry.track);
  if (tracks.length === 0) throw new NoTracksError(sourceId, errors);

  const tracksOf = (wav: boolean) => kept.filter((entry) => isWav(entry.item) === wav).map((entry) => entry.track);
  const sample = sampleTrack(tracksOf(false), tracksOf(true)) as Tags;
  const { value: duration } = await reduceSequentialValue(tracks, (sum: number, track: TrackRecord) => sum + (track.duration ?? 0), 0);
  const classification = classifyAlbum({ sampleTrack: sample, allTracks: tracks });
  const { artists, albumArtist } = buildArtists(tracks, sample as TrackRecord);
  const albumTitle = sample.album as string | undefined;
  const releaseGroup = sample.musicbrainz_releasegroupid;
  const now = new Date().toISOString();

  const { value: built } = flowSync<Tags>(
    [
      function identity() {
        return {
          albumId: present(releaseGroup) && releaseGroup !== '' ? `album-${releaseGroup}` : makeContentId(`${albumArtist.name || undefined}-${albumTitle}`, 'album'),
          title: albumTitle,
          indexType: 'album'
        };
      },
      function albumArtistFields() {
        return { albumartist: albumArtist.name, albumArtistId: albumArtist.artistId, artistId: albumArtist.artistId };
      },
      function classificationFields() {
        return { ...classification };
      },
      function copiedFields() {
        return copiedTags(sample);
      },
      function genreFields() {
        const disks = Math.max(1, Number((sample.disk as NumberOf | undefined)?.of) || 0);
        return { ...(present(sample.genre) ? { genre: sample.genre } : {}), ...(present(sample.styles) ? { styles: sample.styles } : {}), disks };
      },
      function year(state: Tags) {
        return fieldFrom('year', () => parseReleaseYear(sample))(state);
      },
      function counts() {
        return { tracks: tracks.length, duration };
      },
      function places() {
        return { libraryId, libraryIds: [libraryId], sourceId, sourceIds: [sourceId] };
      },
      function musicBrainz() {
        const { status, source, matchedAt } = musicBrainzStatusFromTags(sample);
        return { musicbrainz: { status, ...(source ? { source } : {}), matchedAt } };
      },
      function times() {
        return { createdAt: now, updatedAt: now };
      }
    ],
    {
      onError: ({ operation, error }) => console.warn('BUILD ALBUM | Error |', { operation, message: (error as Error)?.message ?? String(error) })
    }
  )({});

  const album = { ...built } as AlbumRecord;
  delete album.artist;
  for (const key of Object.keys(album)) if (album[key] === undefined) delete album[key];
  const finished = tracks.map((track) => {
    const out = { ...track, albumId: album.albumId } as TrackRecord;
    for (const key of ALBUM_LEVEL_TAGS) delete out[key];
    return out;
  });
  const lyrics = kept.flatMap((entry, i) => (entry.lyrics ? [{ trackId: finished[i].trackId, ...entry.lyrics }] : []));
  return { artists, album, tracks: finished, baseTrackIds: kept.map((entry) => entry.baseId), lyrics, errors };
}
