// The field types of the rows another device's sync document may carry. Pages, the search
// index and the player read these fields as their records say (a title as text, libraries as a
// list of texts), so a row that holds something else is refused before anything is written.
// Only the fields this program reads are checked; further tag fields pass as they come. An
// optional field may be absent or null.
import { InvalidBackupError } from './backup-document';

type Kind = 'text' | 'texts' | 'number' | 'boolean' | 'tag' | 'textOrTexts' | 'position' | 'musicbrainz';

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v: unknown) => typeof v === 'string';
const isNumber = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
const isTexts = (v: unknown) => Array.isArray(v) && v.every(isText);

const MUSICBRAINZ_TEXTS = ['status', 'source', 'matchedAt', 'enrichError'];

const FITS: Record<Kind, (v: unknown) => boolean> = {
  text: isText,
  texts: isTexts,
  number: isNumber,
  boolean: (v) => typeof v === 'boolean',
  // As the tag reader gives a value: a text, a number, a flag, or a list of texts or numbers.
  tag: (v) => isText(v) || isNumber(v) || typeof v === 'boolean' || (Array.isArray(v) && (v.every(isText) || v.every(isNumber))),
  textOrTexts: (v) => isText(v) || isTexts(v),
  // A track's or disc's number {no, of}; a track may also be "unknown".
  position: (v) => v === 'unknown' || (isRecord(v) && isNumber(v.no) && (v.of === undefined || v.of === null || isText(v.of) || isNumber(v.of))),
  musicbrainz: (v) => isRecord(v) && MUSICBRAINZ_TEXTS.every((f) => v[f] === undefined || isText(v[f]))
};

const WHAT: Record<Kind, string> = {
  text: 'a text', texts: 'a list of texts', number: 'a number', boolean: 'true or false', tag: 'a tag value',
  textOrTexts: 'a text or a list of texts', position: 'a number record', musicbrainz: 'a MusicBrainz record'
};

const fields = (kind: Kind, names: string[]) => names.map((name) => [name, kind] as const);

const ALBUM_TAGS = [
  'albumartistsort', 'asin', 'barcode', 'catalognumber', 'conductor', 'isrc', 'label', 'musicbrainz_albumartistid',
  'musicbrainz_albumid', 'musicbrainz_artistid', 'musicbrainz_releasegroupid', 'originalyear', 'rating', 'releasecountry',
  'releasestatus', 'releasetype', 'script'
];
const TRACK_TAGS = [
  'musicbrainz_trackid', 'musicbrainz_recordingid', 'musicbrainz_albumid', 'musicbrainz_releasegroupid',
  'musicbrainz_albumartistid', 'musicbrainz_artistid'
];

/** Per table of the sync document: the fields every row must hold as text, and the kind of each other field read. */
const RULES: Record<string, { required: string[]; optional: Map<string, Kind> }> = {
  artists: {
    required: ['artistId'],
    optional: new Map([...fields('text', ['name']), ...fields('textOrTexts', ['musicbrainz_artistid'])])
  },
  albums: {
    required: ['albumId'],
    optional: new Map([
      ...fields('text', ['indexType', 'title', 'albumartist', 'albumArtistId', 'artistId', 'libraryId', 'sourceId', 'sourceType', 'genre',
        'format', 'type', 'status', 'edition', 'media', 'resolutionStatus', 'createdAt', 'updatedAt', 'offline']),
      ...fields('texts', ['albumartists', 'libraryIds', 'sourceIds', 'styles', 'types', 'composers', 'conductors', 'performers']),
      ...fields('number', ['tracks', 'duration', 'disks', 'year']),
      ...fields('musicbrainz', ['musicbrainz']),
      ...fields('tag', ALBUM_TAGS)
    ])
  },
  tracks: {
    required: ['trackId', 'albumId'],
    optional: new Map([
      ...fields('text', ['indexType', 'title', 'album', 'artist', 'artistId', 'genre', 'container', 'codec', 'sourceRef', 'sourceTrackId',
        'sourceType', 'sourceId', 'href']),
      ...fields('texts', ['artists', 'styles']),
      ...fields('number', ['duration', 'sampleRate', 'bitRate', 'numberOfChannels', 'offline']),
      ...fields('boolean', ['lossless']),
      ...fields('position', ['track', 'disk']),
      ...fields('tag', TRACK_TAGS)
    ])
  },
  playlists: { required: ['id'], optional: new Map(fields('text', ['name', 'createdAt', 'updatedAt'])) },
  playlistTracks: {
    required: [],
    optional: new Map([...fields('text', ['playlistId', 'trackId', 'addedAt']), ...fields('number', ['position'])])
  },
  lyrics: { required: ['trackId'], optional: new Map(fields('text', ['content', 'language', 'createdAt', 'updatedAt'])) }
};

/** Refuses the first row of `table` whose fields have the wrong type; `first` numbers the rows in the document. */
export function checkSyncRowFields(table: string, rows: readonly unknown[], first = 0): void {
  const rule = RULES[table];
  if (!rule) return;
  rows.forEach((row, i) => {
    const at = `Row ${first + i} of "${table}"`;
    if (!isRecord(row)) throw new InvalidBackupError(`${at} is not a record`);
    for (const field of rule.required) {
      if (!isText(row[field]) || row[field] === '') throw new InvalidBackupError(`${at} has no ${field} text`);
    }
    for (const [field, kind] of rule.optional) {
      const value = row[field];
      if (value !== undefined && value !== null && !FITS[kind](value)) {
        throw new InvalidBackupError(`${at}: "${field}" is not ${WHAT[kind]}`);
      }
    }
  });
}
