// The player page, its components and the queue, history, downloads and amplification pages of
// the program's build in Chromium, over a scripted local player in the fake native host. The
// lyrics service is a loopback fake reached through the HTTP facility (performed in Node).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { APP_DIR, servePages, waitForLanding } from '../lib/browser.mjs';
import { ALBUM, TITLES, TRACKS, openAt as openScene, playing } from './scene.mjs';

const site = servePages(APP_DIR);

// The lyrics fake: answers by the track name asked for.
let lyricsServer;
let lyricsUrl;
const lyricsAsked = [];
before(async () => {
  lyricsServer = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    lyricsAsked.push(url.pathname + url.search);
    const track = url.searchParams.get('track_name');
    if (track === 'Synced Only') return res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ plainLyrics: null, syncedLyrics: '[00:01.00] first words\n[00:04.50] <b>second</b> words' }));
    res.writeHead(404, { 'content-type': 'application/json' }).end(JSON.stringify({ code: 404, name: 'TrackNotFound', message: 'Failed to find specified track' }));
  });
  await new Promise((ok) => lyricsServer.listen(0, '127.0.0.1', ok));
  lyricsUrl = `http://127.0.0.1:${lyricsServer.address().port}`;
});
after(() => new Promise((ok) => lyricsServer.close(ok)));

const openAt = (path, options = {}) => openScene(site, path, { lyricsUrl, ...options });
const calls = (page, cmd) => page.evaluate((c) => window.__VELMAR_FAKE_HOST__.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const text = (locator) => locator.textContent().then((t) => t.trim());
/** How far each row's last button ends from the row's right edge (inside its border and padding), in pixels. */
const buttonGaps = (page, listId) => page.evaluate((id) => Array.from(document.querySelectorAll(`[data-testid="${id}"] [data-testid="track-card"]`), (row) => {
  const last = row.lastElementChild.lastElementChild.getBoundingClientRect();
  const style = getComputedStyle(row);
  return Math.round(row.getBoundingClientRect().right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight) - last.right);
}), listId);
/** A registry whose selected renderer is a network one (nothing answers there): its commands lock the controls. */
const NETWORK_RENDERER = {
  renderers: [
    { id: 'local-renderer', friendlyName: 'Local player', href: 'local', available: true },
    { id: 'renderer-1', ip: '127.0.0.1', friendlyName: 'Living Room', deviceType: 'urn:av-openhome-org:device:Source:1', href: 'http://127.0.0.1:9/description.xml', enabled: true, available: true }
  ],
  selectedRendererHref: 'http://127.0.0.1:9/description.xml',
  userSelectedRendererHref: 'http://127.0.0.1:9/description.xml'
};
/** The player as the state poll will read it at its next tick (every 750 ms). */
const playerAt = (page, state) => page.evaluate((s) => Object.assign(window.__player, s), state);

describe('player components', () => {
  it('the codec line, and position labels as mm:ss once the hour is 0 (hh:mm:ss otherwise)', async () => {
    const { page, errors, close } = await openAt('/app/player', { storage: playing() });
    await page.getByTestId('player-page').waitFor();
    assert.equal(await text(page.getByTestId('codec-line')), 'FLAC - 44.1KHz - 1411Kbits');
    assert.equal(await text(page.getByTestId('playback-duration')), '03:20');
    await page.getByTestId('transport-play-pause').click();
    await page.waitForFunction(() => window.__player.state === 'PLAYING');
    for (const [seconds, label] of [[245, '04:05'], [3723, '01:02:03']]) {
      await playerAt(page, { position: seconds, duration: 200 });
      await page.waitForFunction((l) => document.querySelector('[data-testid="playback-position"]').textContent.trim() === l, label);
    }
    assert.deepEqual(errors, []);
    await close();
  });

  it('the seek bar: a drag past its end seeks to the duration, never beyond; ArrowLeft at 4 s seeks to 0', async () => {
    const { page, close } = await openAt('/app/player', { storage: playing() });
    await page.clock.install();
    await page.clock.resume();
    await page.getByTestId('transport-play-pause').click();
    await page.waitForFunction(() => window.__player.state === 'PLAYING');
    const bar = await page.getByTestId('seek-bar').boundingBox();
    const y = bar.y + bar.height / 2;
    await page.mouse.move(bar.x + bar.width / 2, y);
    await page.mouse.down();
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.some((c) => c.cmd === 'seek'));
    // The seek throttle lets one seek through per 400 ms on the local player.
    await page.clock.fastForward(500);
    await page.mouse.move(bar.x + bar.width + 60, y);
    await page.mouse.up();
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.filter((c) => c.cmd === 'seek').length === 2);
    const seeks = (await calls(page, 'seek')).map((a) => a.position);
    assert.ok(Math.abs(seeks[0] - 100) < 2, `first seek at the middle: ${seeks[0]}`);
    assert.equal(seeks[1], 200);

    await page.clock.fastForward(500);
    await playerAt(page, { position: 4 });
    await page.waitForFunction(() => document.querySelector('[data-testid="playback-position"]').textContent.trim() === '00:04');
    // Once with the focus on the seek bar just used, once with it elsewhere on the page.
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.filter((c) => c.cmd === 'seek').length === 3);
    assert.equal((await calls(page, 'seek')).at(-1).position, 0);
    await page.clock.fastForward(500);
    await page.getByTestId('now-playing-title').click();
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.filter((c) => c.cmd === 'seek').length === 4);
    assert.equal((await calls(page, 'seek')).at(-1).position, 0);
    await close();
  });

  it('space in the search box types a space and leaves playback alone; the space bar elsewhere plays', async () => {
    const { page, close } = await openAt('/app/search', { storage: playing() });
    await page.getByTestId('player-bar').waitFor();
    await page.getByTestId('search-input').click();
    await page.keyboard.type('a b');
    assert.equal(await page.getByTestId('search-input').inputValue(), 'a b');
    assert.deepEqual([...(await calls(page, 'play')), ...(await calls(page, 'set_playlist')), ...(await calls(page, 'pause'))], []);
    await page.getByTestId('search-input').blur();
    await page.keyboard.press(' ');
    await page.waitForFunction(() => window.__player.state === 'PLAYING');
    await close();
  });

  it('all three transport buttons are disabled while a network renderer\'s controls are locked', async () => {
    const { page, close } = await openAt('/app/player', { storage: { ...playing(TRACKS, 2), 'upnp-services': JSON.stringify(NETWORK_RENDERER) } });
    await page.clock.install();
    await page.clock.resume();
    const states = () => page.evaluate(() => ['previous', 'play-pause', 'next'].map((n) => document.querySelector(`[data-testid="transport-${n}"]`).disabled));
    await page.waitForFunction(() => !document.querySelector('[data-testid="transport-play-pause"]').disabled);
    assert.deepEqual(await states(), [false, false, false]);
    // Held still while the lock is checked: the lock's timer cannot run meanwhile.
    await page.clock.pauseAt(Date.now() + 1000);
    await page.getByTestId('transport-play-pause').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="transport-play-pause"]').disabled);
    assert.deepEqual(await states(), [true, true, true]);
    await page.clock.resume();
    await page.clock.fastForward(500);
    await page.waitForFunction(() => !document.querySelector('[data-testid="transport-play-pause"]').disabled);
    await close();
  });

  it('the player bar saves the player record every 5 s without the controls lock, even while the controls are locked', async () => {
    const { page, close } = await openAt('/app/search', { storage: { ...playing(TRACKS, 2), 'upnp-services': JSON.stringify(NETWORK_RENDERER) } });
    // Loaded again with the clock installed, so that the bar's saver runs on it too.
    await page.clock.install();
    await page.clock.resume();
    await page.reload();
    await page.getByTestId('player-bar').waitFor();
    await page.waitForFunction(() => !document.querySelector('[data-testid="player-bar"] [data-testid="transport-play-pause"]').disabled);
    // Held still while locked: the lock's timer cannot run out before the save.
    await page.clock.pauseAt(Date.now() + 1000);
    await page.evaluate(() => localStorage.removeItem('player'));
    await page.getByTestId('player-bar').getByTestId('transport-play-pause').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="player-bar"] [data-testid="transport-play-pause"]').disabled);
    await page.clock.runFor(5000);
    await page.waitForFunction(() => localStorage.getItem('player') !== null);
    const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('player')));
    assert.deepEqual(Object.keys(saved), ['currentTrack', 'RelTime', 'TrackDuration', 'volume']);
    assert.equal(saved.currentTrack, 2);
    await close();
  });
});

describe('player page', () => {
  it('shows cover, offline and like buttons, links, and the renderer sheet that closes on choosing, Escape and the backdrop', async () => {
    const registry = {
      renderers: [
        { id: 'local-renderer', friendlyName: 'Local player', href: 'local', available: true },
        { id: 'renderer-2', ip: '127.0.0.1', friendlyName: '<b>Kitchen</b>', deviceType: 'urn:av-openhome-org:device:Source:1', href: 'http://127.0.0.1:9/kitchen.xml', enabled: true, available: false }
      ],
      selectedRendererHref: 'local', userSelectedRendererHref: 'local'
    };
    const { page, errors, close } = await openAt('/app/player', { storage: { ...playing(), 'upnp-services': JSON.stringify(registry) } });
    await page.getByTestId('album-cover').waitFor();
    assert.equal(await page.getByTestId('player-bar').count(), 0, 'the player bar is hidden on the player page');
    assert.equal(await page.getByTestId('top-bar').count(), 0, 'so is the top bar');
    assert.equal(await page.getByTestId('offline-toggle').getAttribute('aria-label'), 'Toggle Offline');
    assert.equal(await page.getByTestId('offline-toggle').isDisabled(), false);
    assert.equal(await page.getByTestId('player-go-album').getAttribute('href'), '/app/album/alb-night');
    assert.equal(await page.getByTestId('player-go-artist').getAttribute('href'), '/app/artist/art-tones');
    assert.equal(await text(page.getByTestId('now-playing-title')), 'Opening');
    assert.equal(await page.getByTestId('renderer-button').getAttribute('title'), 'Local player');

    const sheet = page.getByTestId('renderer-sheet');
    await page.getByTestId('renderer-button').click();
    await sheet.waitFor();
    // A renderer's name is text, never markup; an unreachable renderer is still offered.
    const kitchen = page.locator('[data-testid="renderer-option"][data-href="http://127.0.0.1:9/kitchen.xml"]');
    assert.equal(await text(kitchen), '<b>Kitchen</b>');
    assert.equal(await kitchen.isDisabled(), false);
    assert.match(await page.locator('[data-testid="renderer-option"][data-href="local"]').getAttribute('class'), /btn-outline/);
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });
    await page.getByTestId('renderer-button').click();
    // The click waits for the sheet to have flown in (a button still moving is not clicked), and
    // the scan it starts is seen asked of the host before the sheet is checked: still there, and
    // not on its way out (a leaving sheet is inert).
    await page.getByTestId('btn-ssdp-refresh').click();
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.some((c) => c.cmd === 'start_ssdp_raw_scan'));
    assert.equal(await sheet.isVisible(), true, 'scanning for renderers keeps the sheet open');
    assert.equal(await sheet.getAttribute('inert'), null, 'the sheet is not closing');
    await page.getByTestId('renderer-sheet-backdrop').click({ position: { x: 10, y: 10 } });
    await sheet.waitFor({ state: 'detached' });
    await page.getByTestId('renderer-button').click();
    await page.locator('[data-testid="renderer-option"][data-href="local"]').click();
    await sheet.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
    await close();
  });

  it('a track whose album has no library: the offline button is disabled', async () => {
    const orphan = { ...ALBUM, albumId: 'alb-orphan', libraryId: undefined, libraryIds: [] };
    const track = { ...TRACKS[0], trackId: 'trk-orphan', albumId: 'alb-orphan' };
    const { page, close } = await openAt('/app/player', { storage: playing([track]), rows: { albums: [orphan], tracks: [track] } });
    await page.getByTestId('offline-toggle').waitFor();
    assert.equal(await page.getByTestId('offline-toggle').isDisabled(), true);
    await close();
  });

  it('"showLyrics" stored as "true" opens the panel at once; an empty stored record shows an empty block', async () => {
    const stored = { trackId: 'trk-1', content: '', language: 'en', createdAt: '2024-01-01T00:00:00.000Z', updatedAt: '2024-01-01T00:00:00.000Z' };
    const { page, close } = await openAt('/app/player', { storage: { ...playing(), showLyrics: 'true' }, rows: { lyrics: [stored] } });
    await page.getByTestId('lyrics-panel').waitFor();
    await page.getByTestId('lyrics-content').waitFor({ state: 'attached' });
    assert.equal(await page.getByTestId('lyrics-content').textContent(), '');
    assert.equal(await page.getByTestId('lyrics-fetch').count(), 0);
    await page.getByTestId('lyrics-close').click();
    await page.getByTestId('lyrics-panel').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('showLyrics')), 'false');
    await page.getByTestId('lyrics-toggle').click();
    await page.getByTestId('lyrics-panel').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('showLyrics')), 'true');
    await close();
  });

  it('LRCLIB answering 404 with JSON shows "No lyrics found for "<artist> - <title>""; time-synced lyrics alone are stored as their words, as text', async () => {
    const { page, close } = await openAt('/app/player', { storage: { ...playing(), showLyrics: 'true' } });
    await page.getByTestId('lyrics-fetch').click();
    await page.getByTestId('lyrics-error').waitFor();
    assert.equal(await text(page.getByTestId('lyrics-error')), 'No lyrics found for "Tones - Opening"');
    assert.equal(await page.getByTestId('lyrics-spinner').count(), 0);
    assert.ok(lyricsAsked.includes('/api/get?artist_name=Tones&track_name=Opening'), JSON.stringify(lyricsAsked));

    const panel = page.getByTestId('lyrics-panel');
    await panel.getByTestId('transport-play-pause').click();
    await page.waitForFunction(() => window.__player.state === 'PLAYING');
    await panel.getByTestId('transport-next').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="lyrics-title"]')?.textContent === 'Synced Only');
    await page.getByTestId('lyrics-fetch').click();
    await page.getByTestId('lyrics-content').waitFor();
    assert.equal(await page.getByTestId('lyrics-content').textContent(), 'first words\n<b>second</b> words');
    assert.equal(await page.getByTestId('lyrics-content').locator('b').count(), 0, 'lyrics are never markup');
    const saved = await page.evaluate(async () => {
      const db = await new Promise((ok) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); });
      return new Promise((ok) => { const r = db.transaction('lyrics').objectStore('lyrics').get('trk-2'); r.onsuccess = () => ok(r.result); });
    });
    assert.equal(saved.content, 'first words\n<b>second</b> words');
    assert.equal(saved.language, 'en');
    await close();
  });
});

describe('queue, history, downloads and amplification pages', () => {
  it('queue page: the fourth row\'s "Enqueue from here" plays the fourth item and leaves the queue as it is', async () => {
    const { page, errors, close } = await openAt('/app/queue', { storage: playing() });
    await page.getByTestId('queue-list').waitFor();
    const rows = page.getByTestId('queue-list').getByTestId('track-card');
    assert.deepEqual(await rows.getByTestId('track-title').allTextContents(), TITLES);
    // The rows have no number box: the text takes the free width, the buttons sit at the right edge.
    assert.deepEqual(await buttonGaps(page, 'queue-list'), TITLES.map(() => 0));
    const before = await page.evaluate(() => localStorage.getItem('queue'));
    assert.equal(await rows.nth(3).getByTestId('track-play').getAttribute('title'), 'Enqueue from here');
    await rows.nth(3).getByTestId('track-play').click();
    await page.waitForFunction(() => window.__player.state === 'PLAYING');
    const [sent] = await calls(page, 'set_playlist');
    assert.equal(sent.index, 3);
    assert.equal(sent.autoPlay, true);
    assert.deepEqual(sent.tracks.map((t) => t.id), TRACKS.map((t) => t.trackId));
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="queue-list"] [data-testid="track-card"]')[3].classList.contains('border-primary'));
    assert.equal(await rows.count(), 5);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('queue'))).map((i) => i.trackId), JSON.parse(before).map((i) => i.trackId));
    assert.deepEqual(errors, []);
    await close();
  });

  it('an empty queue says so', async () => {
    const { page, close } = await openAt('/app/queue');
    assert.equal(await text(page.getByTestId('queue-empty')), 'Playlist is empty.');
    await close();
  });

  it('history page: rows newest first, a deleted track drawn as no longer available, play replaces the queue; switched off it lands on /app', async () => {
    const row = (trackId, timestamp) => ({ trackId, albumId: ALBUM.albumId, rendererId: 'local-renderer', timestamp, playbackDuration: 150, playbackPercentage: 75 });
    const { page, errors, close } = await openAt('/app/history', { rows: { playbackHistory: [row('trk-2', 1000), row('trk-gone', 2000), row('trk-4', 3000)] } });
    await page.getByTestId('history-list').waitFor();
    const list = page.getByTestId('history-list');
    assert.deepEqual(await list.getByTestId('track-title').allTextContents(), ['Fourth Wall', 'Synced Only']);
    assert.deepEqual(await buttonGaps(page, 'history-list'), [0, 0]);
    assert.equal(await text(list.locator('li').nth(1)), 'Track no longer available');
    await list.getByTestId('track-play').first().click();
    await page.waitForFunction(() => window.__player.state === 'PLAYING');
    assert.deepEqual((await calls(page, 'set_playlist'))[0].tracks.map((t) => t.id), ['trk-4']);
    assert.deepEqual(errors, []);

    await page.evaluate(() => localStorage.setItem('features', JSON.stringify({ playbackHistory: { enabled: false } })));
    await page.goto(site.server.url + '/app/history');
    await waitForLanding(page, '/app');
    await close();
  });

  it('history page with no rows says so', async () => {
    const { page, close } = await openAt('/app/history');
    assert.equal(await text(page.getByTestId('history-empty')), 'No listening history yet.');
    await close();
  });

  it('downloads page: one card per queued album following its progress, gone once copied; the top bar links to it', async () => {
    // An album as the import writes it: its artist is `albumartist` alone.
    const imported = { albumId: 'alb-imported', indexType: 'album', title: 'Harbour Lights', albumartist: 'Mara Quill', albumartists: ['Mara Quill'], libraryId: 'dlna-lib', libraryIds: ['dlna-lib'], tracks: 0 };
    const storage = { downloadQueue: JSON.stringify([{ albumId: ALBUM.albumId, tracks: TRACKS.slice(0, 2) }, { albumId: 'trk-3', tracks: [] }, { albumId: 'alb-unknown', tracks: [] }, { albumId: imported.albumId, tracks: [] }]) };
    const { page, errors, close } = await openAt('/app/download', { storage, player: { holdDownloads: true }, rows: { albums: [ALBUM, imported] } });
    const cards = page.getByTestId('download-card');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="download-card"]').length === 4);
    assert.deepEqual(await cards.getByTestId('download-title').allTextContents(), ['Night Drive', 'Third Way', 'Unknown Title', 'Harbour Lights']);
    assert.deepEqual(await cards.getByTestId('download-artist').allTextContents(), ['Tones', 'Tones', 'Unknown Artist', 'Mara Quill']);
    assert.deepEqual(await cards.getByTestId('download-progress').allTextContents(), ['0%', '0%', '0%', '0%']);
    assert.equal(await page.getByTitle('Download in progress...').getAttribute('href'), '/app/download');
    for (const expected of ['50%', '100%']) {
      await page.waitForFunction((n) => window.__downloads.requested.length === n, expected === '50%' ? 1 : 2);
      await page.evaluate(() => window.__downloads.release());
      if (expected === '50%') await page.waitForFunction(() => document.querySelector('[data-testid="download-progress"]').textContent === '50%');
    }
    assert.deepEqual(await page.evaluate(() => window.__downloads.requested), ['http://10.78.0.9:8200/MediaItems/1.flac', 'http://10.78.0.9:8200/MediaItems/2.flac']);
    await page.getByTestId('downloads-empty').waitFor();
    assert.equal(await page.getByTitle('Download in progress...').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  it('amplification: 0.333 shows as 33 and is not sent back; a drag sends one setting 150 ms after the last move; the gain labels; Reset', async () => {
    const { page, errors, close } = await openAt('/app/debug/audio-amplify', { player: { amplify: { db: 0, normalized: 0.333 } } });
    await page.clock.install();
    await page.clock.resume();
    await page.getByTestId('amplify-loudness').waitFor();
    assert.equal(await text(page.getByTestId('amplify-loudness')), '33');
    assert.equal(await text(page.getByTestId('amplify-normalized')), 'amplify_normalized — 0.33');
    assert.equal(await text(page.getByTestId('amplify-gain')), '0 dB');
    const sent = () => calls(page, 'set_amplify_settings');

    // Held still: the 150 ms timer runs only when the test moves the clock on.
    await page.clock.pauseAt(Date.now() + 1000);
    const slider = page.getByTestId('amplify-gain-slider');
    for (const value of ['1', '1.5', '2', '2.5']) await slider.fill(value);
    assert.equal(await text(page.getByTestId('amplify-gain')), '+2.5 dB');
    await page.clock.runFor(149);
    assert.deepEqual(await sent(), []);
    await page.clock.runFor(2);
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.some((c) => c.cmd === 'set_amplify_settings'));
    assert.deepEqual(await sent(), [{ db: 2.5, normalized: 0.33 }]);
    await slider.fill('-3.5');
    assert.equal(await text(page.getByTestId('amplify-gain')), '-3.5 dB');
    await page.clock.runFor(200);
    await page.getByTestId('amplify-reset').click();
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.filter((c) => c.cmd === 'set_amplify_settings').length === 3);
    assert.deepEqual((await sent()).slice(1), [{ db: -3.5, normalized: 0.33 }, { db: 0, normalized: 1 }]);
    assert.equal(await text(page.getByTestId('amplify-gain')), '0 dB');
    assert.equal(await text(page.getByTestId('amplify-loudness')), '100');
    assert.deepEqual(errors, []);
    await close();
  });

  it('a failing get_amplify_settings leaves the page empty', async () => {
    const { page, close } = await openAt('/app/debug/audio-amplify', { player: { amplifyFailure: 'no player' } });
    await page.getByTestId('amplify-lab-page').waitFor();
    await page.waitForFunction(() => !document.querySelector('[data-testid="amplify-spinner"]'));
    assert.equal(await page.getByTestId('amplify-back').count(), 0);
    assert.equal(await page.getByTestId('amplify-loudness-slider').count(), 0);
    await close();
  });

  it('Italian texts', async () => {
    const { page, close } = await openAt('/app/history', { storage: { locale: 'it', ...playing() } });
    assert.equal(await text(page.getByTestId('history-empty')), 'Nessuna cronologia di ascolto.');
    await page.goto(site.server.url + '/app/queue');
    assert.equal(await page.getByTestId('track-play').first().getAttribute('title'), 'Accoda da qui');
    await page.goto(site.server.url + '/app/download');
    assert.equal(await text(page.getByTestId('downloads-empty')), 'Nessun download in corso.');
    await page.goto(site.server.url + '/app/debug/audio-amplify');
    for (const words of ['Amplificazione Audio (Debug)', 'Le modifiche verranno applicate al prossimo brano', 'Loudness Percettivo', 'Guadagno dB', 'Ripristina impostazioni predefinite']) {
      await page.getByText(words).waitFor();
    }
    await page.goto(site.server.url + '/app/player');
    assert.equal(await text(page.getByTestId('player-go-album')), "Vai all'album");
    assert.equal(await text(page.getByTestId('player-go-artist')), "Vai all'artista");
    await close();
  });
});
