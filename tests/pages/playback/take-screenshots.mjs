// Screenshots of the player page (with its lyrics panel and renderer sheet) and of the queue,
// history, downloads and amplification pages, light and dark, into test-output/playback/ (not
// committed). Run after a build: node tests/pages/playback/take-screenshots.mjs
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { APP_DIR, launchBrowser } from '../lib/browser.mjs';
import { startStaticServer } from '../lib/static-server.mjs';
import { ALBUM, TRACKS, openAt, playing } from './scene.mjs';

const out = fileURLToPath(new URL('../../../test-output/playback/', import.meta.url));
mkdirSync(out, { recursive: true });
const site = { server: await startStaticServer(APP_DIR), browser: await launchBrowser() };
const lyrics = { trackId: 'trk-2', content: 'Headlights on the wet road\nthe radio low\n\nwe drive until the morning\nwherever the lights go', language: 'en', createdAt: '2024-01-01T00:00:00.000Z', updatedAt: '2024-01-01T00:00:00.000Z' };
const history = TRACKS.slice(0, 4).map((t, i) => ({ trackId: t.trackId, albumId: ALBUM.albumId, rendererId: 'local-renderer', timestamp: 1_700_000_000_000 + i * 60000, playbackDuration: 150, playbackPercentage: 75 }));
const queueing = [{ albumId: ALBUM.albumId, tracks: TRACKS }, { albumId: 'alb-elsewhere', tracks: [] }];

async function shoot(name, path, scheme, options, prepare = async () => {}) {
  const { page, close } = await openAt(site, path, { colorScheme: scheme, ...options });
  await prepare(page);
  // The page's fonts and its last transition (not a pulse that never ends) have settled.
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity));
  await page.screenshot({ path: `${out}${name}-${scheme}.png` });
  await close();
}

try {
  for (const scheme of ['light', 'dark']) {
    const play = async (page) => {
      await page.getByTestId('transport-play-pause').first().click();
      await page.evaluate(() => Object.assign(window.__player, { position: 83 }));
      await page.waitForFunction(() => document.querySelector('[data-testid="playback-position"]')?.textContent === '01:23');
    };
    await shoot('player', '/app/player', scheme, { storage: playing(TRACKS, 1) }, async (page) => {
      await page.getByTestId('album-cover').waitFor();
      await play(page);
    });
    await shoot('player-lyrics', '/app/player', scheme, { storage: { ...playing(TRACKS, 1), showLyrics: 'true' }, rows: { lyrics: [lyrics] } }, async (page) => {
      await page.getByTestId('lyrics-content').waitFor();
    });
    await shoot('player-renderers', '/app/player', scheme, { storage: playing(TRACKS, 1) }, async (page) => {
      await page.getByTestId('renderer-button').click();
      await page.getByTestId('renderer-sheet').waitFor();
    });
    await shoot('queue', '/app/queue', scheme, { storage: playing(TRACKS, 1) }, async (page) => {
      await page.getByTestId('queue-list').waitFor();
    });
    await shoot('history', '/app/history', scheme, { rows: { playbackHistory: history } }, async (page) => {
      await page.getByTestId('history-list').waitFor();
    });
    await shoot('downloads', '/app/download', scheme, { storage: { downloadQueue: JSON.stringify(queueing) }, player: { holdDownloads: true } }, async (page) => {
      await page.waitForFunction(() => window.__downloads.requested.length === 1);
      await page.evaluate(() => window.__downloads.release());
      await page.waitForFunction(() => window.__downloads.requested.length === 2);
      await page.waitForFunction(() => document.querySelector('[data-testid="download-progress"]')?.textContent === '20%');
    });
    await shoot('amplify', '/app/debug/audio-amplify', scheme, { player: { amplify: { db: 2.5, normalized: 0.8 } } }, async (page) => {
      await page.getByTestId('amplify-loudness').waitFor();
    });
  }
  console.log('SCREENSHOTS |', out);
} finally {
  await site.browser.close();
  await site.server.close();
}
