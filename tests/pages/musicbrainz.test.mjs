// The manual MusicBrainz matching pages of the program's build in Chromium, against the loopback
// fakes of the web service and the cover archive (which keep the service's 1 s limit). The page's
// HTTP requests go through the fake native host to Node, which performs them.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { APP_DIR, openPage, servePages } from './lib/browser.mjs';
import { forwardHttp } from './lib/forward.mjs';
import { startMetadataServices } from '../fakes/metadata-services.mjs';
import { putRows } from './lib/database.mjs';

const site = servePages(APP_DIR);
let fakes;

before(async () => {
  fakes = await startMetadataServices();
});
after(async () => {
  await fakes?.close();
});
beforeEach(() => {
  fakes.clear();
  fakes.setMinGap(1000); // every page is a new client: its first request starts a fresh count
  fakes.log.length = 0;
});

const SAY_HI_GROUP = '5a7f0000-0000-4000-8000-000000000101';
const DF_GROUP = 'd0b1e000-0000-4000-8000-000000000201';
const TD_GROUP = '3da7e500-0000-4000-8000-000000000301';
const MISSING_GROUP = 'deadbeef-0000-4000-8000-000000000404';

function albumRows({ albumId, title, albumartist, year, tracks = [] }) {
  return {
    album: { albumId, indexType: 'album', title, albumartist, albumartists: [albumartist], artistId: 'artist-1', libraryId: 'lib-1', libraryIds: ['lib-1'], tracks: tracks.length, year, musicbrainz: { status: 'none', matchedAt: '' } },
    tracks: tracks.map(([disk, no, trackTitle], i) => ({ trackId: `${albumId}-t${i + 1}`, indexType: 'track', albumId, title: trackTitle, album: title, artists: [albumartist], disk: { no: disk, of: 1 }, track: { no } }))
  };
}

/** A fresh page with the album in the database and the endpoints pointing at the fakes. */
async function openWithAlbum(described) {
  const http = forwardHttp({ ca: fakes.ca });
  const opened = await openPage(site.browser, { host: http.host });
  const { context, page } = opened;
  await http.expose(context);
  await context.addInitScript((endpoints) => localStorage.setItem('service-endpoints', JSON.stringify(endpoints)), fakes.endpoints);
  await page.goto(site.server.url + '/app/search');
  await page.getByTestId('search-page').waitFor();
  const { album, tracks } = albumRows(described);
  await putRows(page, { albums: [album], tracks });
  return { ...opened, close: async () => { await context.close(); http.close(); } };
}

const readAlbum = (page, albumId) => page.evaluate(async (id) => {
  const db = await new Promise((ok) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); });
  const row = await new Promise((ok) => { const r = db.transaction('albums').objectStore('albums').get(id); r.onsuccess = () => ok(r.result); });
  db.close();
  return row;
}, albumId);

/** Waits for a condition of the Node side (the fakes' log), up to 10 s. */
async function until(condition) {
  for (const end = Date.now() + 10000; !condition(); ) {
    if (Date.now() > end) throw new Error('condition not reached within 10 s');
    await new Promise((r) => setTimeout(r, 20));
  }
}

const text = (locator) => locator.textContent().then((t) => t.trim());
const statusOf = (page) => page.getByTestId('mb-url-status');
const recordingsShown = (page, count) => page.waitForFunction((n) =>
  document.querySelector('[data-testid="mb-match-bar"]')?.dataset.loading === 'false' && document.querySelector('[data-testid="mb-match-count"]')?.textContent === n, count);
const webServiceGapsOk = () => {
  const ws = fakes.webServiceLog();
  return ws.slice(1).every((e, i) => e.time - ws[i].time >= 1000);
};

describe('release-group search page', () => {
  it('lists the hits as "<credit> — <type> (<year>) — score: <n>" and opens the chosen group', async () => {
    const { page, errors, close } = await openWithAlbum({ albumId: 'album-hi', title: 'Say "Hi"', albumartist: 'The Testers', year: 1959 });
    await page.goto(`${site.server.url}/app/musicbrainz/album-hi`);
    await page.getByTestId('mb-result-card').first().waitFor();
    assert.deepEqual(await page.getByTestId('mb-result-title').allTextContents(), ['Say "Hi"', 'Say "Hi" Live']);
    assert.deepEqual(await page.getByTestId('mb-result-line').allTextContents(), ['The Testers — Album (1959) — score: 100', 'The Testers — Album (1961) — score: 98']);
    assert.equal(await text(page.getByTestId('mb-album-subtitle')), 'The Testers — 1959');
    assert.equal(fakes.webServiceLog()[0].query, 'fmt=json&query=releasegroup%3A%22Say+%5C%22Hi%5C%22%22+AND+artist%3A%22The+Testers%22&limit=10&offset=0');
    await page.getByTestId('mb-result-card').first().click();
    await page.waitForURL(`**/app/musicbrainz/album-hi/release-group/${SAY_HI_GROUP}`);
    assert.deepEqual(errors, []);
    await close();
  });

  it('shows markup in a service answer as text', async () => {
    const { page, close } = await openWithAlbum({ albumId: 'album-mk', title: 'Markup', albumartist: 'Markup Band' });
    await page.goto(`${site.server.url}/app/musicbrainz/album-mk`);
    await page.getByTestId('mb-result-card').waitFor();
    assert.equal(await text(page.getByTestId('mb-result-title')), '<img src=x onerror="window.__injected=1">Markup');
    assert.match(await text(page.getByTestId('mb-result-line')), /^<b>Markup<\/b> Band — Album \(2020\)/);
    assert.equal(await page.locator('[data-testid="musicbrainz-match-page"] img, [data-testid="musicbrainz-match-page"] b').count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    await close();
  });

  it('no hit: the info alert and the address box; a 503: the warning with its context and Retry, no box', async () => {
    const { page, close } = await openWithAlbum({ albumId: 'album-none', title: 'Nothing Here', albumartist: 'Nobody' });
    await page.goto(`${site.server.url}/app/musicbrainz/album-none`);
    const panel = page.getByTestId('error-panel');
    await panel.getByText('No results found on MusicBrainz.').waitFor();
    await page.getByTestId('mb-url-input').waitFor();
    assert.equal(await page.getByTestId('mb-url-input').getAttribute('placeholder'), 'Paste a MusicBrainz release group URL...');
    assert.equal(await panel.getByRole('button', { name: 'Retry' }).count(), 0);
    assert.equal(await panel.getByRole('link', { name: 'Back' }).getAttribute('href'), '/app/album/album-none');

    fakes.fail('query=', 503);
    await page.reload();
    await panel.getByText('Could not search MusicBrainz.').waitFor();
    assert.equal(await text(panel.locator('.badge')), 'MusicBrainz Search');
    assert.equal(await page.getByTestId('mb-url-box').count(), 0);
    await panel.getByRole('link', { name: 'Back' }).waitFor();
    fakes.clear();
    await panel.getByRole('button', { name: 'Retry' }).click();
    await panel.getByText('No results found on MusicBrainz.').waitFor();
    await close();
  });

  it('the address box: checking, valid, invalid, not found, could not verify; only the last text counts', async () => {
    const { page, close } = await openWithAlbum({ albumId: 'album-none', title: 'Nothing Here', albumartist: 'Nobody' });
    await page.goto(`${site.server.url}/app/musicbrainz/album-none`);
    const input = page.getByTestId('mb-url-input');
    await input.waitFor();
    const waitStatus = (expected) => page.waitForFunction((t) => document.querySelector('[data-testid="mb-url-status"]')?.textContent === t, expected, { timeout: 10000 });

    for (const typed of [`https://musicbrainz.org/release-group/${DF_GROUP}/`, `https://example.org/release-group/${DF_GROUP}`, 'just some words', `https://musicbrainz.org/release/${DF_GROUP}`, 'https://musicbrainz.org/release-group/1234']) {
      await input.fill(typed);
      assert.equal(await text(statusOf(page)), 'Invalid MusicBrainz URL', typed);
    }
    await input.fill('');
    assert.equal(await statusOf(page).count(), 0);

    await input.fill(`https://musicbrainz.org/release-group/${DF_GROUP.toUpperCase()}?tab=releases#top`);
    assert.equal(await text(statusOf(page)), 'Checking URL...');
    await waitStatus('Valid release group');
    const apply = page.getByTestId('mb-url-apply');
    assert.equal(await apply.getAttribute('href'), `/app/musicbrainz/album-none/release-group/${DF_GROUP}`);
    const check = fakes.webServiceLog().at(-1);
    assert.deepEqual([check.path, check.query], [`/ws/2/release-group/${DF_GROUP}`, 'fmt=json&inc=']);

    await input.fill(`https://musicbrainz.org/release-group/${MISSING_GROUP}`);
    assert.equal(await apply.getAttribute('aria-disabled'), 'true');
    await waitStatus('Release group not found');

    fakes.fail(`/release-group/${TD_GROUP}`, 503);
    await input.fill(`https://musicbrainz.org/release-group/${TD_GROUP}`);
    await waitStatus('Could not verify URL');
    fakes.clear();

    // A check left behind by newer text never sets the status: the stalled one is stopped.
    fakes.stall(`/release-group/${TD_GROUP}`);
    const before = fakes.webServiceLog().length;
    await input.fill(`https://musicbrainz.org/release-group/${TD_GROUP}`);
    await until(() => fakes.webServiceLog().length > before);
    assert.equal(fakes.webServiceLog().at(-1).path, `/ws/2/release-group/${TD_GROUP}`);
    await input.fill(`https://musicbrainz.org/release-group/${DF_GROUP}`);
    assert.equal(await text(statusOf(page)), 'Checking URL...');
    await waitStatus('Valid release group');
    await apply.click();
    await page.waitForURL(`**/release-group/${DF_GROUP}`);
    assert.ok(webServiceGapsOk());
    await close();
  });
});

describe('release page', () => {
  it('preselects the official release listed first among the nearest to 1994; cards, counts and the table', async () => {
    const { page, errors, close } = await openWithAlbum({
      albumId: 'album-td', title: 'Three Dates', albumartist: 'Quill Harbour', year: 1994,
      tracks: [[1, 7, 'Not On It'], [1, 8, 'Nor This'], [1, 9, 'Nor That']]
    });
    await page.goto(`${site.server.url}/app/musicbrainz/album-td/release-group/${TD_GROUP}`);
    await page.getByTestId('mb-release-card').first().waitFor();
    await recordingsShown(page, '0/3 tracks matched');
    assert.deepEqual(await page.getByTestId('mb-release-country').allTextContents(), ['Unknown', 'Europe', 'United Kingdom']);
    assert.deepEqual(await page.getByTestId('mb-release-year').allTextContents(), ['1990', '1995', '1993']);
    assert.deepEqual(await page.getByTestId('mb-release-status').allTextContents(), ['Bootleg', 'Official', 'Official']);
    const covers = await page.getByTestId('mb-release-card').evaluateAll((cards) => cards.map((c) => !!c.querySelector('[data-testid="mb-release-cover"]')));
    assert.deepEqual(covers, [true, false, true]);
    assert.equal(await page.locator('[data-testid="mb-release-card"][data-selected="true"]').getAttribute('data-release-id'), '3da7e500-0000-4000-8000-000000000312');
    assert.equal(await text(page.getByTestId('mb-selected-badge')), 'Europe 1995');
    assert.equal(await page.getByTestId('mb-confirm').isDisabled(), true);
    assert.equal(await page.getByTestId('mb-recordings').count(), 0);
    await page.getByTestId('mb-match-count').click();
    assert.deepEqual(await page.getByTestId('mb-recording-length').allTextContents(), ['3:35', '0:59', '']);
    assert.deepEqual(await page.getByTestId('mb-recording-row').evaluateAll((rows) => rows.map((r) => r.children[2].textContent)), ['—', '—', '—']);

    await page.getByTestId('mb-release-card').first().click();
    await page.waitForFunction(() => document.querySelector('[data-testid="mb-selected-badge"]')?.textContent === 'Unknown 1990');
    assert.equal(await page.getByTestId('mb-recordings').count(), 0);
    assert.ok(webServiceGapsOk());
    assert.deepEqual(errors, []);
    await close();
  });

  it('Confirm applies the match and opens the album; a failed application says so and Retry applies it', async () => {
    const { page, close } = await openWithAlbum({
      albumId: 'album-df', title: 'double feature', albumartist: 'Mira Vale & Otto Kern', year: 2005,
      tracks: [[1, 1, 'one'], [1, 2, 'two'], [2, 3, 'credits']]
    });
    await page.goto(`${site.server.url}/app/musicbrainz/album-df/release-group/${DF_GROUP}`);
    await recordingsShown(page, '3/3 tracks matched');
    const confirm = page.getByTestId('mb-confirm');
    assert.equal(await text(confirm), 'Confirm');
    fakes.fail(`/release-group/${DF_GROUP}`, 503);
    await confirm.click();
    const panel = page.getByTestId('error-panel');
    await panel.getByText('Could not apply the match.').waitFor();
    assert.equal(await text(confirm), 'Applying...');
    assert.equal(await confirm.isDisabled(), true);
    assert.equal((await readAlbum(page, 'album-df')).musicbrainz.status, 'none');
    fakes.clear();
    await panel.getByRole('button', { name: 'Retry' }).click();
    await page.waitForURL('**/app/album/album-df');
    const album = await readAlbum(page, 'album-df');
    assert.deepEqual([album.title, album.musicbrainz.status, album.musicbrainz.source, album.disks], ['Double Feature', 'matched', 'api', 2]);
    assert.ok(webServiceGapsOk());
    await close();
  });

  it('a group the service does not know: "Could not load releases." with Retry, Back and dismiss', async () => {
    const { page, close } = await openWithAlbum({ albumId: 'album-x', title: 'X', albumartist: 'Y' });
    await page.goto(`${site.server.url}/app/musicbrainz/album-x/release-group/${MISSING_GROUP}`);
    const panel = page.getByTestId('error-panel');
    await panel.getByText('Could not load releases.').waitFor();
    assert.equal(await page.getByTestId('mb-loading').count(), 1);
    await panel.getByRole('button', { name: 'Retry' }).waitFor();
    await panel.getByTitle('Dismiss').click();
    assert.equal(await page.getByTestId('error-panel').count(), 0);
    assert.equal(await page.getByTestId('mb-loading').count(), 1);
    await close();
  });
});
