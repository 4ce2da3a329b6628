// The demo library and its seeding on an empty database. Its albums are made up: their tracks have
// "demo://" addresses and no audio, so the library is never reachable (the connectivity check asks
// no server for it) and its albums say "Library is offline".
import { addLibrary, countArtists, hasLibrary, importTables, type LibraryRecord } from '$db';
import { DEMO_LIBRARY_ID, generateDemoCatalog } from './demo-catalog';

export const DEMO_LIBRARY: LibraryRecord = {
  libraryId: DEMO_LIBRARY_ID,
  UDN: DEMO_LIBRARY_ID,
  friendlyName: 'Demo Library',
  ip: '127.0.0.1',
  location: 'demo://library',
  server: 'Velmar demo',
  deviceType: 'demo',
  type: 'dlna',
  enabled: true,
  importedAt: '2024-01-01 00:00',
  lanAvailable: false,
  tailscaleAvailable: false
};

export function ensureDemoLibrary(): void {
  if (!hasLibrary(DEMO_LIBRARY_ID)) addLibrary({ ...DEMO_LIBRARY });
}

export async function seedDemoLibrary(): Promise<void> {
  ensureDemoLibrary();
  if ((await countArtists()) > 0) {
    console.info('DEMO | Database already populated. Skipping generation.');
    return;
  }
  console.info('DEMO | Seeding database with pseudo-random data...');
  const { artists, albums, tracks } = generateDemoCatalog({ artistCount: 20, albumsPerArtist: 5 });
  await importTables({ artists, albums, tracks } as unknown as Record<string, unknown>);
  console.info(`DEMO |\n    Generated ${artists.length} artists,\n    ${albums.length} albums,\n    ${tracks.length} tracks.\n  `);
}
