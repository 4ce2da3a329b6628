// A deterministic music collection for tests and benchmarks. Same seed and options, same rows;
// every count is known from the options alone (see `expectedCounts`).
import { makeContentId } from '../content-id';
import type {
  AlbumRecord, ArtistRecord, CoverRecord, DownloadRecord, FolderRecord, LikeRecord, LyricsRecord,
  PlaybackHistoryRecord, PlaylistRecord, PlaylistTrackRecord, SourceType, TrackRecord
} from '../records';

export interface GeneratedLibrary {
  libraryId: string;
  type: SourceType;
  friendlyName: string;
  enabled: boolean;
  [field: string]: unknown;
}

export interface CollectionOptions {
  seed?: number;
  albums?: number;
  tracksPerAlbum?: number;
  /** Every n-th album also belongs to the next library (0: none). */
  sharedEvery?: number;
  /** Adds the edge rows (see `EDGE_ALBUMS`). */
  edgeRows?: boolean;
  /**
   * Names from this many distinct words with a Zipf-like frequency instead of the 16 fixed ones
   * (0: the fixed ones). The fixed words keep places among the common ones, so queries on them
   * still find something.
   */
  vocabulary?: number;
}

export interface GeneratedCollection {
  libraries: GeneratedLibrary[];
  artists: ArtistRecord[];
  albums: AlbumRecord[];
  tracks: TrackRecord[];
  folders: FolderRecord[];
  playlists: PlaylistRecord[];
  playlistTracks: PlaylistTrackRecord[];
  lyrics: LyricsRecord[];
  likes: LikeRecord[];
  playbackHistory: PlaybackHistoryRecord[];
  downloads: DownloadRecord[];
  covers: CoverRecord[];
}

export const SIZES = {
  few: { albums: 3, tracksPerAlbum: 4 },
  small: { albums: 40, tracksPerAlbum: 10 },
  medium: { albums: 500, tracksPerAlbum: 10 },
  large: { albums: 5000, tracksPerAlbum: 10 }
} as const;

/** The edge albums: untagged, non-BMP, track numbers that sort wrongly as text, WAV, empty. */
export const EDGE_ALBUMS = 4;
export const EDGE_TRACKS = 3 + 2 + 12 + 2;

export const LIBRARIES: GeneratedLibrary[] = [
  { libraryId: makeContentId('/home/user/Music', 'filesystem'), type: 'filesystem', friendlyName: 'Music', enabled: true, rootPath: '/home/user/Music', pathAvailable: true },
  { libraryId: makeContentId('nas.local/music', 'smb'), type: 'smb', friendlyName: 'NAS', enabled: true, host: 'nas.local', share: 'music', username: 'listener', password: 'generated-secret', proxyAvailable: true },
  { libraryId: 'uuid:4d696e69-444c-164e-9d41-b827eb000001', type: 'dlna', friendlyName: 'Media server', enabled: true, ip: '192.168.1.20', lanAvailable: true }
];

function mulberry32(seed: number) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = ['Blue', 'Night', 'River', 'Glass', 'Echo', 'Stone', 'Velvet', 'Iron', 'Silent', 'Golden', 'Paper', 'Winter', 'Neon', 'Hollow', 'Amber', 'Static'];
const SYLLABLE_START = ['b', 'br', 'c', 'ch', 'd', 'dr', 'f', 'g', 'gr', 'h', 'k', 'l', 'm', 'n', 'p', 'pr', 'r', 's', 'sh', 'st', 't', 'tr', 'v', 'w', 'z'];
const SYLLABLE_VOWEL = ['a', 'e', 'i', 'o', 'u', 'ai', 'ea', 'ou'];
const SYLLABLE_END = ['', '', '', 'n', 'r', 'l', 's', 'th', 'nd', 'x'];

/**
 * `size` distinct words by rank, and a pick that favours rank r with weight 1 / r. The fixed words
 * sit at ranks 10, 20, ... 160.
 */
function zipfVocabulary(size: number, random: () => number) {
  const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const fixed = new Set(WORDS.map((w) => w.toLowerCase()));
  const seen = new Set(fixed);
  const made: string[] = [];
  while (made.length < size - WORDS.length) {
    let word = '';
    for (let n = 1 + Math.floor(random() * 3); n > 0; n--) word += pick(SYLLABLE_START) + pick(SYLLABLE_VOWEL) + pick(SYLLABLE_END);
    if (!seen.has(word)) { seen.add(word); made.push(word[0].toUpperCase() + word.slice(1)); }
  }
  const ranked = [...made];
  WORDS.forEach((w, i) => ranked.splice(Math.min(ranked.length, 10 * (i + 1) - 1), 0, w));
  const cumulative: number[] = [];
  let total = 0;
  for (let r = 1; r <= ranked.length; r++) cumulative.push((total += 1 / r));
  return () => {
    const x = random() * total;
    let lo = 0;
    let hi = cumulative.length - 1;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (cumulative[mid] < x) lo = mid + 1; else hi = mid; }
    return ranked[lo];
  };
}

const GENRES = ['rock', 'pop', 'electronic', 'jazz-blues', 'classical', 'folk-world'] as const;
const FORMATS = ['lp', 'ep', 'single', 'lp', 'lp'] as const;
const EPOCH = Date.parse('2023-01-01T00:00:00.000Z');

/** Names as collections hold them: artists with several albums, titles of one to four words, a few numbered. */
function generatedNames(word: () => string, random: () => number) {
  const words = (min: number, max: number) => Array.from({ length: min + Math.floor(random() * (max - min + 1)) }, word).join(' ');
  const artists: string[] = [];
  return {
    artist: () => {
      if (artists.length && random() < 0.75) return artists[Math.floor(random() * artists.length)];
      const name = words(1, 2);
      artists.push(name);
      return name;
    },
    album: () => words(1, 3),
    track: (n: number) => (random() < 0.1 ? `${words(1, 3)} ${n + 1}` : words(1, 4))
  };
}

export function expectedCounts(options: CollectionOptions = {}) {
  const { albums = SIZES.small.albums, tracksPerAlbum = SIZES.small.tracksPerAlbum, edgeRows = false } = options;
  return {
    albums: albums + (edgeRows ? EDGE_ALBUMS : 0),
    tracks: albums * tracksPerAlbum + (edgeRows ? EDGE_TRACKS : 0)
  };
}

export function generateCollection(options: CollectionOptions = {}): GeneratedCollection {
  const { seed = 1, albums: albumCount = SIZES.small.albums, tracksPerAlbum = SIZES.small.tracksPerAlbum, sharedEvery = 7, edgeRows = false, vocabulary = 0 } = options;
  const random = mulberry32(seed);
  const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const naming = vocabulary > 0 ? generatedNames(zipfVocabulary(vocabulary, mulberry32(seed ^ 0x5bd1e995)), mulberry32(seed + 1)) : undefined;
  const at = (ms: number) => new Date(EPOCH + ms).toISOString();
  const c: GeneratedCollection = {
    libraries: LIBRARIES.map((l) => ({ ...l })), artists: [], albums: [], tracks: [], folders: [],
    playlists: [], playlistTracks: [], lyrics: [], likes: [], playbackHistory: [], downloads: [], covers: []
  };
  const usedIds = new Set<string>();
  const artistIds = new Map<string, string>();
  // Hash ids collide now and then in 50,000 rows; the generator renames until the id is free so
  // that the counts stay exact.
  const freeId = (make: (suffix: string) => string) => {
    for (let n = 0; ; n++) {
      const id = make(n === 0 ? '' : ` (${n + 1})`);
      if (!usedIds.has(id)) { usedIds.add(id); return id; }
    }
  };
  const artistFor = (name: string) => {
    let id = artistIds.get(name);
    if (!id) {
      id = makeContentId(name, 'artist');
      artistIds.set(name, id);
      c.artists.push({ artistId: id, name });
    }
    return id;
  };

  const addAlbum = (index: number, spec: {
    albumartist?: string; title?: string; year?: number; trackTitles: Array<string | undefined>;
    trackNumbers?: Array<string | number>; diskNumbers?: number[]; wav?: boolean; libraries: GeneratedLibrary[]; tracksField?: number;
  }) => {
    const [first, ...others] = spec.libraries;
    let title = spec.title;
    const albumId = freeId((sfx) => { if (sfx && title !== undefined) title = spec.title + sfx; return makeContentId(`${spec.albumartist}-${title}`, 'album'); });
    const artistName = spec.albumartist ?? 'Unknown Artist';
    const artistId = artistFor(artistName);
    const folders = spec.libraries.map((lib, i) => {
      const path = lib.type === 'smb' ? `${spec.albumartist}/${title}${i ? ' copy' : ''}` : `/music/${lib.type}/${spec.albumartist}/${title}${i ? ' copy' : ''}`;
      const sourceId = lib.type === 'smb' ? `smb://nas.local/music/${path}` : lib.type === 'dlna' ? `64$${index}$${i}` : path;
      const folder: FolderRecord = { sourceId, id: sourceId, title: String(title), path, libraryId: lib.libraryId, sourceType: lib.type, synced: 2, state: 'active' };
      if (lib.type === 'smb') folder.items = spec.trackTitles.map((t, n) => ({ id: `${path}/${n + 1}.flac`, title: `${n + 1}.flac`, path: `${path}/${n + 1}.flac` }));
      c.folders.push(folder);
      return folder;
    });
    const createdAt = at(index * 60000);
    const tracks: TrackRecord[] = spec.trackTitles.map((trackTitle, n) => {
      const ext = spec.wav ? 'wav' : 'flac';
      const sourceRef = `${folders[0].path}/${n + 1} ${trackTitle ?? 'untitled'}.${ext}`;
      const trackId = spec.wav
        ? freeId(() => makeContentId(sourceRef, 'track'))
        : freeId((sfx) => makeContentId(`${spec.albumartist}-${title}-${trackTitle}${sfx}`, 'track'));
      const track: TrackRecord = {
        trackId, indexType: 'track', albumId, title: trackTitle, album: title, artist: spec.albumartist,
        artists: spec.albumartist ? [spec.albumartist] : [], artistId,
        track: spec.wav ? 'unknown' as const : { no: Number(String(spec.trackNumbers?.[n] ?? n + 1).match(/^\d+/)?.[0] ?? 0), of: spec.trackTitles.length },
        disk: { no: spec.diskNumbers?.[n] ?? 1, of: Math.max(1, ...(spec.diskNumbers ?? [1])) },
        duration: spec.wav ? 0 : 120 + Math.floor(random() * 300),
        container: spec.wav ? 'WAV' : 'FLAC', codec: spec.wav ? 'PCM' : 'FLAC', sampleRate: 44100, bitRate: 900000 + n,
        numberOfChannels: 2, lossless: true, sourceRef, sourceTrackId: `${folders[0].sourceId}#${n}`, sourceType: first.type
      };
      if (!spec.wav) { track.sourceId = folders[0].sourceId; track.genre = pick(GENRES); track.styles = []; }
      return track;
    });
    c.tracks.push(...tracks);
    const album: AlbumRecord = {
      albumId, indexType: 'album', title, albumartist: spec.albumartist, albumartists: spec.albumartist ? [spec.albumartist] : [],
      albumArtistId: artistId, artistId, libraryId: first.libraryId, libraryIds: [first.libraryId, ...others.map((l) => l.libraryId)],
      sourceId: folders[0].sourceId, sourceIds: folders.map((f) => f.sourceId), sourceType: first.type,
      tracks: spec.tracksField ?? tracks.length, duration: tracks.reduce((s, t) => s + (t.duration ?? 0), 0), disks: 1,
      genre: pick(GENRES), styles: [], format: pick(FORMATS), type: 'studio', types: ['studio'], status: 'official',
      composers: [], conductors: [], performers: [], musicbrainz: { status: 'none', matchedAt: '' }, createdAt, updatedAt: createdAt
    };
    if (spec.year !== undefined) album.year = spec.year;
    if (title === undefined) delete album.title;
    c.albums.push(album);
    return { album, tracks };
  };

  for (let i = 0; i < albumCount; i++) {
    const lib = c.libraries[i % c.libraries.length];
    const libs = sharedEvery > 0 && i % sharedEvery === sharedEvery - 1 ? [lib, c.libraries[(i + 1) % c.libraries.length]] : [lib];
    const albumartist = naming ? naming.artist() : `${pick(WORDS)} ${pick(WORDS)} ${i % 97}`;
    addAlbum(i, {
      albumartist, title: naming ? naming.album() : `${pick(WORDS)} ${pick(WORDS)} ${i}`, year: 1960 + (i % 60), libraries: libs,
      trackTitles: Array.from({ length: tracksPerAlbum }, (_, n) => (naming ? naming.track(n) : `${pick(WORDS)} ${pick(WORDS)} ${n + 1}`))
    });
  }

  if (edgeRows) {
    const [fs, smb] = c.libraries;
    addAlbum(albumCount, { trackTitles: [undefined, undefined, undefined], libraries: [fs] });
    addAlbum(albumCount + 1, { albumartist: 'Ensemble \u{1D11E}', title: '\u{1F3B5} Notes', year: 2001, trackTitles: ['\u{1F3B6} One', '\u{10400}\u{10401}'], libraries: [smb] });
    addAlbum(albumCount + 2, {
      albumartist: 'Long Player', title: 'Twelve', trackTitles: Array.from({ length: 12 }, (_, n) => `Part ${n + 1}`),
      trackNumbers: Array.from({ length: 12 }, (_, n) => (n % 2 ? `${n + 1}/12` : String(n + 1))),
      diskNumbers: Array.from({ length: 12 }, (_, n) => (n < 6 ? 2 : 10)), libraries: [fs]
    });
    addAlbum(albumCount + 3, { albumartist: 'Tape Deck', title: 'Raw', trackTitles: ['take one', 'take two'], wav: true, libraries: [fs], tracksField: 0 });
  }

  // Likes, lists, lyrics, history, offline copies and covers, each on a fixed stride.
  c.albums.forEach((a, i) => {
    if (i % 5 === 0) c.likes.push({ id: c.likes.length + 1, itemId: a.albumId, type: 'album', date: at(i * 1000) });
    if (i % 3 === 0) c.covers.push({ albumId: a.albumId, paths: [`${a.albumId}-cover.jpg`], status: 'available', coverCheckedAt: at(i), updatedAt: at(i) });
    else if (i % 8 === 0) c.covers.push({ albumId: a.albumId, paths: [], status: 'missing', coverCheckedAt: at(i), updatedAt: at(i) });
  });
  const offline = new Set(c.albums.filter((_, i) => i % 10 === 1).map((a) => a.albumId));
  c.tracks.forEach((t, i) => {
    if (i % 11 === 0) c.likes.push({ id: c.likes.length + 1, itemId: t.trackId, type: 'track', date: at(i * 1000 + 1) });
    if (i % 13 === 0) c.playlistTracks.push({ id: c.playlistTracks.length + 1, playlistId: 'listen-later', trackId: t.trackId, position: c.playlistTracks.length, addedAt: at(i) });
    if (i % 17 === 0) c.lyrics.push({ trackId: t.trackId, content: `la la ${i}`, language: 'en', createdAt: at(i), updatedAt: at(i) });
    if (i % 9 === 0) c.playbackHistory.push({ id: c.playbackHistory.length + 1, trackId: t.trackId, albumId: t.albumId, rendererId: 'local-renderer', timestamp: EPOCH + i, playbackDuration: 60, playbackPercentage: 50 });
    if (offline.has(t.albumId)) c.downloads.push({ itemId: t.trackId, type: 'track', offlineAt: at(i) });
  });
  for (const albumId of offline) c.downloads.push({ itemId: albumId, type: 'album', offlineAt: at(1) });
  if (c.playlistTracks.length) c.playlists.push({ id: 'listen-later', name: 'Listen Later', createdAt: at(0), updatedAt: at(1) });
  return c;
}

/** The same collection as a version-60 store held it (before libraryIds, sourceIds and the renames). */
export function toLegacy60(c: GeneratedCollection) {
  const libraryOf = new Map(c.albums.map((a) => [a.albumId, a.libraryId]));
  return {
    ...c,
    albums: c.albums.map(({ libraryIds, sourceIds, createdAt, updatedAt, ...album }, i) => ({
      ...album,
      ...(i % 4 === 0 ? { libraryIds: [...(libraryIds ?? []), album.libraryId] } : {}),
      ...(i % 6 === 5 ? {} : { updateDate: updatedAt })
    })),
    tracks: c.tracks.map((t) => ({ ...t, libraryId: libraryOf.get(t.albumId) })),
    artists: c.artists.map((a) => ({ ...a, libraryId: c.libraries[0].libraryId })),
    covers: c.covers.map(({ status, ...cover }) => (cover.paths?.length ? cover : { ...cover, status }))
  };
}
