// The playback pages' scene for the page tests and the screenshots: a DLNA library with one
// album of five tracks, and a page opened on it with a scripted local player and settings stored.
import { openPage, waitForLanding } from '../lib/browser.mjs';
import { forwardHttp } from '../lib/forward.mjs';
import { fakeLocalPlayer } from './fake-player.js';
import { putRows } from '../lib/database.mjs';

// A DLNA library, switched off so that no connectivity check rewrites its flags during a test.
export const LIBRARY = { libraryId: 'dlna-lib', type: 'dlna', enabled: false, friendlyName: 'NAS', ip: '10.78.0.9', lanAvailable: true, tailscaleAvailable: false };
export const ALBUM = { albumId: 'alb-night', indexType: 'album', title: 'Night Drive', artist: 'Tones', albumartist: 'Tones', albumartists: ['Tones'], artistId: 'art-tones', libraryId: 'dlna-lib', libraryIds: ['dlna-lib'], tracks: 5 };
export const TITLES = ['Opening', 'Synced Only', 'Third Way', 'Fourth Wall', 'Fifth Gear'];
export const TRACKS = TITLES.map((title, i) => ({
  trackId: `trk-${i + 1}`, indexType: 'track', albumId: ALBUM.albumId, artistId: 'art-tones', title, album: ALBUM.title, artist: 'Tones', artists: ['Tones'],
  track: { no: i + 1, of: 5 }, disk: { no: 1, of: 1 }, duration: 200, codec: 'FLAC', container: 'FLAC', sampleRate: 44100, bitRate: 1411200, sourceRef: `${i + 1}.flac`
}));
export const queueOf = (tracks) => tracks.map((t, index) => ({ ...t, href: `http://10.78.0.9:8200/MediaItems/${t.sourceRef}`, index }));

/**
 * A page with the collection in its database and the given settings stored, opened at `path`.
 * `storage` holds localStorage texts, written just before the page at `path` first starts (the
 * page the database is seeded from writes its own queue when it unloads); `player` configures the
 * scripted local player; `lyricsUrl` is the lyrics service's base address.
 */
export async function openAt(site, path, { storage = {}, rows = {}, colorScheme, player = {}, host = {}, lyricsUrl, viewport = { width: 800, height: 1024 } } = {}) {
  const forward = forwardHttp();
  const opened = await openPage(site.browser, { host: { ...forward.host, ...host }, colorScheme, viewport });
  const { context, page } = opened;
  await forward.expose(context);
  await context.addInitScript(fakeLocalPlayer, player);
  const seeded = {
    [`library:${LIBRARY.libraryId}`]: JSON.stringify(LIBRARY),
    ...(lyricsUrl ? { 'service-endpoints': JSON.stringify({ lrclib: lyricsUrl }) } : {}),
    ...storage
  };
  await context.addInitScript(({ seeded, path }) => {
    if (location.pathname !== path || sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', 'yes');
    for (const [key, text] of Object.entries(seeded)) localStorage.setItem(key, text);
  }, { seeded, path });
  await page.goto(site.server.url + '/app/search');
  await waitForLanding(page, '/app/search');
  await putRows(page, { albums: [ALBUM], tracks: TRACKS, covers: [{ albumId: ALBUM.albumId, paths: [], status: 'missing', coverCheckedAt: '', updatedAt: '' }], ...rows });
  await page.goto(site.server.url + path);
  await waitForLanding(page);
  return { ...opened, close: async () => { await context.close(); forward.close(); } };
}

/** The stored queue of these tracks, at `currentTrack`. */
export const playing = (tracks = TRACKS, currentTrack = 0) => ({ queue: JSON.stringify(queueOf(tracks)), player: JSON.stringify({ currentTrack }) });
