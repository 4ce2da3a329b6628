// The album classification: format, types, status, edition, medium and credits, from the tags
// of the album's tracks and, after a match, from the MusicBrainz release group and release.
import { flowSync } from '$shell/sequential';

export type AlbumFormat = 'lp' | 'single' | 'ep' | 'broadcast' | 'other' | 'box-set';
export type AlbumType = 'studio' | 'live' | 'compilation' | 'collection' | 'soundtrack' | 'dj-mix' | 'remix-album' | 'rock-opera' | 'audiobook' | 'interview' | 'demo';
export type AlbumStatus = 'official' | 'bootleg' | 'promo';
export type AlbumEdition = 'remaster' | 'reissue' | 'limited';
export type AlbumMedia = 'vinyl' | 'optical' | 'tape';

export interface AlbumClassification {
  format: AlbumFormat;
  type: AlbumType;
  types: AlbumType[];
  status: AlbumStatus;
  edition?: AlbumEdition;
  media?: AlbumMedia;
  composers: string[];
  conductors: string[];
  performers: string[];
}

/** The tag fields the classification reads of a track. */
export interface ClassifiedTrack {
  releasetype?: unknown;
  releasestatus?: unknown;
  album?: unknown;
  albumartist?: unknown;
  composer?: unknown;
  conductor?: unknown;
  performer?: unknown;
  [tag: string]: unknown;
}

/** What is read of a MusicBrainz release group (the service's own key names). */
export interface ClassifiedReleaseGroup {
  title?: string;
  'primary-type'?: string | null;
  'secondary-types'?: string[] | null;
  [field: string]: unknown;
}

/** What is read of a MusicBrainz release. */
export interface ClassifiedRelease {
  title?: string;
  status?: string | null;
  packaging?: string | null;
  media?: Array<{ format?: string | null; [field: string]: unknown }> | null;
  [field: string]: unknown;
}

export interface ClassifyAlbumInput {
  sampleTrack: ClassifiedTrack;
  allTracks?: ClassifiedTrack[];
  mbReleaseGroup?: ClassifiedReleaseGroup | null;
  mbRelease?: ClassifiedRelease | null;
}

const FORMATS: Record<string, AlbumFormat> = { album: 'lp', single: 'single', ep: 'ep', broadcast: 'broadcast', other: 'other' };
const MEDIA: Record<string, AlbumMedia> = { Vinyl: 'vinyl', CD: 'optical', SACD: 'optical', DVD: 'optical', Cassette: 'tape', DAT: 'tape' };
const STATUSES: Record<string, AlbumStatus> = { official: 'official', bootleg: 'bootleg', promotion: 'promo' };
/** Secondary types of the service, compared exactly. */
const SECONDARY_TYPES: Record<string, AlbumType> = {
  Compilation: 'compilation', Live: 'live', Soundtrack: 'soundtrack', 'DJ-mix': 'dj-mix', Remix: 'remix-album',
  'Audio drama': 'rock-opera', Spokenword: 'audiobook', Audiobook: 'audiobook', Interview: 'interview', Demo: 'demo'
};
/** Words looked for inside a tag's release type, in this order. */
const TAG_TYPES: [string, AlbumType][] = [
  ['compilation', 'compilation'], ['live', 'live'], ['soundtrack', 'soundtrack'], ['dj-mix', 'dj-mix'], ['remix', 'remix-album'],
  ['audio drama', 'rock-opera'], ['spokenword', 'audiobook'], ['audiobook', 'audiobook'], ['interview', 'interview'], ['demo', 'demo']
];
/** The main type is the first of these that the types hold. */
const MAIN_TYPE_ORDER: AlbumType[] = ['live', 'compilation', 'collection', 'soundtrack', 'dj-mix', 'remix-album', 'rock-opera', 'audiobook', 'interview', 'demo'];
const COLLECTION_TITLE = /best of|greatest hits|anthology/i;

const lookup = <T>(table: Record<string, T>, key: unknown): T | undefined =>
  typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : undefined;
/** A tag that may be one value or a list: its first entry. */
const firstEntry = (value: unknown): unknown => (Array.isArray(value) ? value[0] : value);
const lowerText = (value: unknown): string => (value === undefined || value === null ? '' : String(value).toLowerCase());
const filled = (value: unknown) => value !== undefined && value !== null && value !== '';
const unique = <T>(values: T[]): T[] => [...new Set(values)];

type Rule = (state: Partial<AlbumClassification>) => Partial<AlbumClassification>;

function formatRule({ sampleTrack, mbReleaseGroup, mbRelease }: ClassifyAlbumInput): Rule {
  return function format() {
    if (mbRelease?.packaging === 'Box') return { format: 'box-set' };
    const found = lookup(FORMATS, lowerText(mbReleaseGroup?.['primary-type'])) ?? lookup(FORMATS, lowerText(firstEntry(sampleTrack.releasetype)));
    return found ? { format: found } : {};
  };
}

function mediaRule({ mbRelease }: ClassifyAlbumInput): Rule {
  return function media() {
    const found = lookup(MEDIA, mbRelease?.media?.[0]?.format);
    return found ? { media: found } : {};
  };
}

function statusRule({ sampleTrack, mbRelease }: ClassifyAlbumInput): Rule {
  return function status() {
    if (filled(mbRelease?.status)) return { status: lookup(STATUSES, lowerText(mbRelease!.status)) ?? 'official' };
    return { status: lookup(STATUSES, lowerText(firstEntry(sampleTrack.releasestatus))) ?? 'official' };
  };
}

function editionRule({ sampleTrack, mbReleaseGroup, mbRelease }: ClassifyAlbumInput): Rule {
  return function edition() {
    // One title decides: the release's, else the release group's, else the tag's.
    const title = lowerText([mbRelease?.title, mbReleaseGroup?.title, sampleTrack.album].find(filled));
    if (title.includes('remaster')) return { edition: 'remaster' };
    if (title.includes('reissue')) return { edition: 'reissue' };
    if (title.includes('deluxe') || title.includes('limited')) return { edition: 'limited' };
    return {};
  };
}

function typesOf({ sampleTrack, mbReleaseGroup, mbRelease }: ClassifyAlbumInput): AlbumType[] {
  const secondary = unique((mbReleaseGroup?.['secondary-types'] ?? []).map((t) => lookup(SECONDARY_TYPES, t)).filter((t): t is AlbumType => !!t));
  if (secondary.length > 0) return secondary;
  const releaseType = lowerText(firstEntry(sampleTrack.releasetype));
  const types = TAG_TYPES.filter(([word]) => releaseType.includes(word)).map(([, type]) => type);
  const title = String(mbRelease?.title ?? mbReleaseGroup?.title ?? '');
  if (filled(sampleTrack.albumartist) && COLLECTION_TITLE.test(title)) types.push('collection');
  return unique(types);
}

function typesRule(input: ClassifyAlbumInput): Rule {
  return function types() {
    const found = typesOf(input);
    if (found.length === 0) return { type: 'studio', types: ['studio'] };
    return { type: MAIN_TYPE_ORDER.find((t) => found.includes(t)) ?? found[0], types: found };
  };
}

/** Distinct non-empty values of one credit field over all tracks, in the order first met. */
function credits(tracks: ClassifiedTrack[], field: string): string[] {
  const values = tracks.flatMap((track) => (Array.isArray(track[field]) ? (track[field] as unknown[]) : [track[field]]));
  return unique(values.filter(filled).map(String));
}

function creditsRule({ sampleTrack, allTracks = [] }: ClassifyAlbumInput): Rule {
  return function creditLists() {
    return {
      composers: credits(allTracks, 'composer'),
      conductors: credits(allTracks, 'conductor'),
      performers: credits(allTracks, 'performer').filter((name) => name !== sampleTrack.albumartist)
    };
  };
}

/**
 * Each rule merges what it finds over the defaults, in order; a rule that finds nothing, or
 * fails on unexpected input, leaves the values as they were.
 */
export function classifyAlbum(input: ClassifyAlbumInput): AlbumClassification {
  const { value } = flowSync<Partial<AlbumClassification>>(
    [formatRule(input), mediaRule(input), statusRule(input), editionRule(input), typesRule(input), creditsRule(input)],
    { strategy: 'collect' }
  )({ format: 'lp', type: 'studio', types: ['studio'], status: 'official', composers: [], conductors: [], performers: [] });
  const result: AlbumClassification = { format: value.format!, type: value.type!, types: value.types!, status: value.status! };
  if (value.edition) result.edition = value.edition;
  if (value.media) result.media = value.media;
  return { ...result, composers: value.composers!, conductors: value.conductors!, performers: value.performers! };
}
