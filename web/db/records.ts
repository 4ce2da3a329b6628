// The records of the music database, field by field. Field names are storage keys and keys of
// the backup and sync documents, so they keep their mixed forms.

/** A tag value as the tag reader gives it. */
export type TagValue = string | number | string[] | number[] | boolean | null;

export type SourceType = 'filesystem' | 'smb' | 'dlna';

export type GenreSlug =
  | 'classical' | 'rock' | 'pop' | 'electronic' | 'jazz-blues' | 'hip-hop-rnb'
  | 'folk-world' | 'stage-screen' | 'childrens-religious' | 'non-music';

export type AlbumFormat = 'lp' | 'single' | 'ep' | 'broadcast' | 'other' | 'box-set';
export type AlbumType =
  | 'studio' | 'live' | 'compilation' | 'collection' | 'soundtrack' | 'dj-mix'
  | 'remix-album' | 'rock-opera' | 'audiobook' | 'interview' | 'demo';
export type AlbumStatus = 'official' | 'bootleg' | 'promo';
export type AlbumEdition = 'remaster' | 'reissue' | 'limited';
export type AlbumMedia = 'vinyl' | 'optical' | 'tape' | 'digital';
export type ResolutionStatus = 'missing-multi-source' | 'missing-single-source';

export interface MusicBrainzState {
  status: 'none' | 'partial' | 'tagged' | 'matched';
  source?: 'file' | 'api';
  matchedAt: string;
  enrichError?: string;
}

export interface AlbumRecord {
  albumId: string;
  indexType: 'album';
  title?: string;
  albumartist?: string;
  albumartists: string[];
  albumArtistId?: string;
  artistId?: string;
  libraryId?: string;
  libraryIds?: string[];
  sourceId?: string;
  sourceIds?: string[];
  sourceType?: SourceType;
  tracks: number;
  duration?: number;
  disks?: number;
  year?: number;
  genre?: GenreSlug;
  styles?: string[];
  format?: AlbumFormat;
  type?: AlbumType;
  types?: AlbumType[];
  status?: AlbumStatus;
  edition?: AlbumEdition;
  media?: AlbumMedia;
  composers?: string[];
  conductors?: string[];
  performers?: string[];
  albumartistsort?: TagValue;
  asin?: TagValue;
  barcode?: TagValue;
  catalognumber?: TagValue;
  conductor?: TagValue;
  isrc?: TagValue;
  label?: TagValue;
  musicbrainz_albumartistid?: TagValue;
  musicbrainz_albumid?: TagValue;
  musicbrainz_artistid?: TagValue;
  musicbrainz_releasegroupid?: TagValue;
  originalyear?: TagValue;
  rating?: TagValue;
  releasecountry?: TagValue;
  releasestatus?: TagValue;
  releasetype?: TagValue;
  script?: TagValue;
  musicbrainz?: MusicBrainzState;
  resolutionStatus?: ResolutionStatus;
  createdAt?: string;
  updatedAt?: string;
  /** Demo albums only. */
  offline?: string;
  [tag: string]: unknown;
}

export interface NumberOf {
  no: number;
  of?: number | string | null;
}

export interface TrackRecord {
  trackId: string;
  indexType: 'track';
  albumId: string;
  title?: string;
  album?: string;
  artist?: string;
  artists: string[];
  artistId?: string;
  track: NumberOf | 'unknown';
  disk: NumberOf;
  genre?: GenreSlug;
  styles?: string[];
  duration?: number;
  container?: string;
  codec?: string;
  sampleRate?: number;
  bitRate?: number;
  numberOfChannels?: number;
  lossless?: boolean;
  sourceRef?: string;
  sourceTrackId?: string;
  sourceType?: SourceType;
  sourceId?: string;
  musicbrainz_trackid?: TagValue;
  musicbrainz_recordingid?: TagValue;
  musicbrainz_albumid?: TagValue;
  musicbrainz_releasegroupid?: TagValue;
  musicbrainz_albumartistid?: TagValue;
  musicbrainz_artistid?: TagValue;
  /** Demo tracks only. */
  href?: string;
  offline?: number;
  [tag: string]: unknown;
}

export interface ArtistRecord {
  artistId: string;
  name: string;
  musicbrainz_artistid?: string | string[];
}

export const FolderSyncStatus = { PENDING: 0, QUICK: 1, COMPLETE: 2, FAILED: 3 } as const;
export type FolderSyncStatus = (typeof FolderSyncStatus)[keyof typeof FolderSyncStatus];
export type FolderState = 'pending' | 'active' | 'missing';

export interface ScannedFileRecord {
  id: string;
  title: string;
  path: string;
}

export interface FolderRecord {
  sourceId: string;
  id: string;
  title: string;
  path: string;
  libraryId: string;
  sourceType: SourceType;
  items?: ScannedFileRecord[];
  synced: FolderSyncStatus;
  state: FolderState;
  error?: unknown;
  /** The album the folder's last ingest wrote or joined. */
  albumId?: string;
  /** The folder's files its last ingest left out of the collection, each with why. */
  fileErrors?: FolderFileError[];
}

export interface FolderFileError {
  path: string;
  message: string;
}

export interface LikeRecord {
  id?: number;
  itemId: string;
  type: 'album' | 'track';
  date: string;
}

export interface SelectionRecord {
  id?: number;
  key: string;
  lastUpdate: string;
  selectedIds: string[];
}

export interface LogRecord {
  id?: number;
  timestamp: number;
  operation: string;
  params: string;
  duration: number;
  slow?: boolean;
}

export interface PlaybackHistoryRecord {
  id?: number;
  trackId: string;
  albumId: string;
  rendererId?: string;
  timestamp: number;
  playbackDuration: number;
  playbackPercentage: number;
}

export interface PlaylistRecord {
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
}

export interface PlaylistTrackRecord {
  id?: number;
  playlistId: string;
  trackId: string;
  position: number;
  addedAt: string;
}

export interface DownloadRecord {
  itemId: string;
  type: 'album' | 'track';
  offlineAt: string;
}

export interface RecommendedAlbum {
  mbid: string;
  title: string;
  artist: string;
  year: string;
  origins: string[];
}

export interface RecommendationRun {
  id?: number;
  date: string;
  seedItemId: string;
  seedItemType: 'album';
  seedItem: { id: string; type: 'album'; label: string };
  mbQueries: Array<{ label: string; query: string; [extra: string]: unknown }>;
  finalList: RecommendedAlbum[];
  strategy: string;
  status: string;
  updatedAt?: string;
}

export interface LyricsRecord {
  trackId: string;
  content: string;
  language: string;
  createdAt: string;
  updatedAt: string;
}

export interface CoverRecord {
  albumId: string;
  paths?: string[];
  status?: 'available' | 'missing';
  coverCheckedAt?: string;
  updatedAt?: string;
}

/** {item, message}: one row whose write failed. */
export interface RowFailure<T = unknown> {
  item: T;
  message: string;
}

export interface PagedItems<T> {
  items: Array<T & { index: number }>;
  hasMore: boolean;
}

export interface WriteAlbumResult {
  albumId: string;
  artistsIds: string[];
  tracksIds: string[];
  /** `albums` holds the album itself when it was refused (an id collision). */
  errors: { tracks: RowFailure<TrackRecord>[]; artists: RowFailure<ArtistRecord>[]; albums: RowFailure<AlbumRecord>[] };
  skipped: { artists: number; tracks: number };
}
