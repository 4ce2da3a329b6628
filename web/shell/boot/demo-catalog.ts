// A pseudo-random catalogue for trying the program without a library ("--demo").
import { nanoid } from 'nanoid';
import type { AlbumRecord, ArtistRecord, TrackRecord } from '$db';

export const DEMO_LIBRARY_ID = 'demo-library';

const ADJECTIVES = ['Cosmic', 'Silent', 'Electric', 'Hidden', 'Lost', 'Golden', 'Dark', 'Liquid', 'Frozen', 'Neon', 'Vintage', 'Broken', 'Solar', 'Lunar', 'Velvet'];
const NOUNS = ['Dreams', 'Echoes', 'Horizons', 'Vibes', 'Shadows', 'Lights', 'Waves', 'Pulse', 'Memories', 'Journey', 'Requiem', 'Systems', 'Motion', 'Dust'];
const PREFIXES = ['The', 'DJ', 'Project', 'MC', ''];

const randomInt = (a: number, b: number) => Math.floor(Math.random() * (b - a + 1) + a);
const pick = (words: string[]) => words[randomInt(0, words.length - 1)];
const randomTitle = () => `${pick(ADJECTIVES)} ${pick(NOUNS)}`;

/** Now, moved back by whole calendar days at the same local clock time. */
function daysAgo(days: number): string {
  const d = new Date();
  d.setDate(d.getDate() - days);
  return d.toISOString();
}

export interface DemoCatalog {
  artists: ArtistRecord[];
  albums: AlbumRecord[];
  tracks: TrackRecord[];
}

export function generateDemoCatalog({ artistCount = 10, albumsPerArtist = 3 }: { artistCount?: number; albumsPerArtist?: number } = {}): DemoCatalog {
  const artists: ArtistRecord[] = [];
  const albums: AlbumRecord[] = [];
  const tracks: TrackRecord[] = [];
  for (let a = 0; a < artistCount; a++) {
    const artist = { artistId: nanoid(), name: `${pick(PREFIXES)} ${pick(ADJECTIVES)} ${pick(NOUNS)}`.trim() };
    artists.push(artist as ArtistRecord);
    const albumCount = randomInt(1, albumsPerArtist);
    for (let i = 0; i < albumCount; i++) {
      const sourceId = nanoid();
      const album = {
        albumId: nanoid(),
        libraryId: DEMO_LIBRARY_ID,
        libraryIds: [DEMO_LIBRARY_ID],
        sourceId,
        sourceIds: [sourceId],
        artistId: artist.artistId,
        albumartist: artist.name,
        title: randomTitle(),
        year: randomInt(1980, 2024),
        disks: 1,
        format: 'lp',
        type: 'studio',
        types: ['studio'],
        status: 'official',
        musicbrainz: { status: 'none', matchedAt: '' },
        media: 'digital',
        composers: [],
        conductors: [],
        performers: [],
        tracks: 0,
        updatedAt: daysAgo(i),
        createdAt: daysAgo(i),
        offline: 'no'
      };
      const trackCount = randomInt(4, 12);
      album.tracks = trackCount;
      albums.push(album as unknown as AlbumRecord);
      for (let n = 1; n <= trackCount; n++) {
        tracks.push({
          trackId: nanoid(),
          sourceTrackId: nanoid(),
          title: `${randomTitle()} (Part ${n})`,
          albumId: album.albumId,
          album: album.title,
          artistId: artist.artistId,
          artist: artist.name,
          href: `demo://${album.albumId}/${n}`,
          disk: { no: 1, of: 1 },
          track: { no: n, of: 10 },
          duration: randomInt(120, 480),
          offline: 0
        } as unknown as TrackRecord);
      }
    }
  }
  return { artists, albums, tracks };
}
