// The 33 album categories: a filter, an order, pages of 20 and a count each.
import type { Collection } from 'dexie';
import { musicDb, pageCollection, PAGE_SIZE, type AlbumRecord, type PagedItems } from '$db';
import { countOfflineAlbums, offlineAlbumsPage } from '$playback/offline';

export interface BrowseCategory {
  fetcher: (args?: { offset?: number }) => Promise<PagedItems<AlbumRecord>>;
  count: () => Promise<number>;
}

type Query = () => Collection<AlbumRecord, string>;

const hasTracks = (a: AlbumRecord) => a.tracks > 0;

function fromQuery(query: Query): BrowseCategory {
  return {
    fetcher: ({ offset = 0 } = {}) => pageCollection(query(), offset, PAGE_SIZE),
    count: () => query().count()
  };
}

const indexed = (field: 'format' | 'type' | 'media' | 'genre', value: string) =>
  fromQuery(() => musicDb.albums.where(field).equals(value).and(hasTracks));
const scanned = (condition: (a: AlbumRecord) => boolean) => fromQuery(() => musicDb.albums.filter(condition));
const listLength = (list: unknown) => (Array.isArray(list) ? list.length : 0);

const offline: BrowseCategory = {
  async fetcher({ offset = 0 } = {}) {
    const page = await offlineAlbumsPage({ offset, limit: PAGE_SIZE });
    return { items: page.albums.map((a, i) => ({ ...a, index: offset + i })), hasMore: page.hasMore };
  },
  count: countOfflineAlbums
};

const TYPES: Record<string, string> = {
  studio: 'studio', live: 'live', compilations: 'compilation', collections: 'collection', soundtracks: 'soundtrack',
  'dj-mixes': 'dj-mix', 'remix-albums': 'remix-album', 'rock-operas': 'rock-opera', audiobooks: 'audiobook',
  interviews: 'interview', demos: 'demo'
};
const GENRES = ['classical', 'rock', 'pop', 'electronic', 'jazz-blues', 'hip-hop-rnb', 'folk-world', 'stage-screen', 'childrens-religious', 'non-music'];

export const browseCategories: Record<string, BrowseCategory> = {
  offline,
  // Listed through the createdAt index; counted over the whole table, which is every album.
  'latest-albums': { ...fromQuery(() => musicDb.albums.orderBy('createdAt').reverse()), count: () => musicDb.albums.count() },
  'missing-mbid': scanned((a) => a.musicbrainz?.status === 'none'),
  duplicates: scanned((a) => listLength(a.libraryIds) >= 2),
  'folder-duplicates': scanned((a) => listLength(a.sourceIds) >= 2),
  'incomplete-lps': fromQuery(() => musicDb.albums.where('format').equals('lp').and((a) => a.tracks >= 1 && a.tracks <= 5)),
  'sync-failed': scanned((a) => !!a.musicbrainz?.enrichError),
  lps: indexed('format', 'lp'),
  // anyOf walks the index in key order: every "ep" album before every "single" one.
  eps: fromQuery(() => musicDb.albums.where('format').anyOf('ep', 'single').and(hasTracks)),
  'box-sets': indexed('format', 'box-set'),
  vinyl: indexed('media', 'vinyl'),
  ...Object.fromEntries(Object.entries(TYPES).map(([id, type]) => [id, indexed('type', type)])),
  ...Object.fromEntries(GENRES.map((genre) => [genre, indexed('genre', genre)])),
  'missing-release-type': scanned((a) => !a.format && hasTracks(a))
};

export const isBrowseCategory = (id: string) => Object.hasOwn(browseCategories, id);
