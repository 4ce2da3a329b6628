// The browsing pages of the program's own build in Chromium, over generated collections.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { runnerImport } from 'vite';
import { APP_DIR, openPage, servePages } from './lib/browser.mjs';
import { fakeLocalPlayer } from './playback/fake-player.js';

const repo = fileURLToPath(new URL('../../', import.meta.url));
const { module: fixtures } = await runnerImport(fileURLToPath(new URL('./browse/collection.ts', import.meta.url)), { root: repo, configFile: false, logLevel: 'warn' });

const site = servePages(APP_DIR);

/** Opens the app, lets it create its database, then writes the collection's rows straight into it. */
async function openWithCollection(options, host = {}) {
  const collection = fixtures.pageCollection(options);
  const opened = await openPage(site.browser, { host });
  const { page } = opened;
  await page.goto(site.server.url + '/app/search');
  await page.getByTestId('search-page').waitFor();
  await page.evaluate(async ({ tables, libraries }) => {
    for (const library of libraries) localStorage.setItem('library:' + library.libraryId, JSON.stringify(library));
    const db = await new Promise((ok, fail) => {
      const request = indexedDB.open('velmar');
      request.onsuccess = () => ok(request.result);
      request.onerror = () => fail(request.error);
    });
    for (const [name, rows] of Object.entries(tables)) {
      await new Promise((ok, fail) => {
        const tx = db.transaction(name, 'readwrite');
        for (const row of rows) tx.objectStore(name).put(row);
        tx.oncomplete = ok;
        tx.onerror = () => fail(tx.error);
      });
    }
    db.close();
  }, collection);
  return { ...opened, collection };
}

const cards = (page) => page.getByTestId('album-card');

// The spinner the list shows right after its end marker while a page loads.
const SPINNER = '[data-testid="list-end"] + * .loading-spinner';

/**
 * Scrolls the list end into view and waits until the page's own watcher of it has reacted and any
 * load that started has ended. An observer made now is told after the page's own (observers are
 * told in the order they were made), and a load shows its spinner from the moment it starts; so
 * no spinner then means no load was started. Answers whether one was.
 */
async function scrollToListEnd(page) {
  const started = await page.evaluate((spinner) => new Promise((resolve) => {
    const end = document.querySelector('[data-testid="list-end"]');
    const observer = new IntersectionObserver((entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      observer.disconnect();
      resolve(!!document.querySelector(spinner));
    }, { rootMargin: '200px' });
    observer.observe(end);
    end.scrollIntoView();
  }), SPINNER);
  await page.waitForFunction((spinner) => !document.querySelector(spinner), SPINNER);
  return started;
}
const headerTitle = (page) => page.getByTestId('page-header').locator('h1').textContent();

describe('browse categories', () => {
  it('each category header shows the count the generated rows imply', async () => {
    const { context, page, errors, collection } = await openWithCollection({ albums: 315 });
    for (const [id, expected] of Object.entries(collection.counts)) {
      await page.goto(`${site.server.url}/app/browse/${id}`);
      await page.waitForFunction((n) => document.querySelector('[data-testid="page-header"] h1')?.textContent?.endsWith(`(${n})`), expected, { timeout: 10000 })
        .catch(async () => assert.fail(`${id}: header "${await headerTitle(page)}", expected (${expected})`));
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('a category of 45 shows 20, then 40, then 45 as the list end comes into view', async () => {
    const { context, page } = await openWithCollection({ albums: 315 });
    await page.goto(`${site.server.url}/app/browse/duplicates`);
    assert.equal(await headerTitle(page).then(async (t) => (await page.waitForFunction(() => document.querySelector('[data-testid="page-header"] h1').textContent.includes('(45)')), await headerTitle(page))), 'Library Duplicates (45)');
    for (const expected of [20, 40]) {
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="album-card"]').length === n, expected);
      await page.getByTestId('list-end').scrollIntoViewIfNeeded();
    }
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="album-card"]').length === 45);
    assert.equal(await scrollToListEnd(page), false, 'nothing loads after the last page');
    assert.equal(await cards(page).count(), 45);
    await context.close();
  });

  for (const [albums, shown] of [[140, 20], [147, 21]]) {
    it(`a category of ${shown} albums: a first page of 20${shown > 20 ? ', then the 21st' : ' and nothing more'}`, async () => {
      const { context, page } = await openWithCollection({ albums }, {});
      await page.setViewportSize({ width: 1400, height: 400 });
      await page.goto(`${site.server.url}/app/browse/duplicates`);
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="album-card"]').length === 20);
      // The list's end may come into view as the first cards settle, before any scroll, and load the
      // next page then: so wait for the count the end in view must bring, then check that, with
      // every page read, the end in view starts no load.
      await scrollToListEnd(page);
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="album-card"]').length === n, shown)
        .catch(async () => assert.fail(`the end in view shows ${shown} cards, found ${await cards(page).count()}`));
      assert.equal(await scrollToListEnd(page), false, 'nothing loads after the last page');
      assert.equal(await cards(page).count(), shown);
      await context.close();
    });
  }

  it('a section lists its tiles; an unknown address answers 404 with the category named', async () => {
    const { context, page } = await openWithCollection({ albums: 10 });
    await page.goto(`${site.server.url}/app/browse/personal`);
    await page.getByTestId('browse-section-personal-primary').waitFor();
    assert.equal(await page.getByTestId('browse-section-personal-primary').locator('[data-testid^="category-"]').count(), 5);
    assert.equal(await page.getByTestId('browse-section-personal-secondary').locator('a').count(), 3);
    await page.getByTestId('category-playlist').click();
    assert.match(page.url(), /\/app\/browse\/personal$/);
    await page.goto(`${site.server.url}/app/browse/nonsense`);
    await page.getByText('Unknown browse category: nonsense').waitFor();
    await context.close();
  });
});

describe('home page', () => {
  it('loads the picks once when shown and again on Refresh, not when what a load reads changes', async () => {
    const { context, page, errors } = await openWithCollection({ albums: 40 });
    await page.goto(`${site.server.url}/app`);
    const picks = page.getByTestId('random-picks');
    await page.waitForFunction(() => document.querySelector('[data-testid="random-picks"]')?.dataset.loading === 'false');
    assert.equal(await picks.getByTestId('album-card').count(), 6);
    // Each load sets data-loading from "false" to "true" as it starts.
    await page.evaluate(() => {
      window.__pickLoads = 0;
      new MutationObserver((records) => { window.__pickLoads += records.filter((r) => r.oldValue === 'false').length; })
        .observe(document.querySelector('[data-testid="random-picks"]'), { attributes: true, attributeFilter: ['data-loading'], attributeOldValue: true });
    });
    // The offline override (a load filters the pool by it) set and cleared, as the connectivity
    // check rewrites the libraries' flags (another filter) every few seconds.
    for (let i = 0; i < 2; i++) await page.getByTestId('network-button').click();
    await page.getByTestId('picks-refresh').click();
    await page.waitForFunction(() => window.__pickLoads > 0 && document.querySelector('[data-testid="random-picks"]').dataset.loading === 'false');
    assert.equal(await page.evaluate(() => window.__pickLoads), 1, 'only the Refresh loaded the picks again');
    assert.equal(await picks.getByTestId('album-card').count(), 6);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('album page', () => {
  it('shows the tracks in disc and track order by number, not by text', async () => {
    const { context, page, collection } = await openWithCollection({ albums: 5, edgeRows: true });
    const album = collection.albums.find((a) => a.title === 'Twelve');
    await page.goto(`${site.server.url}/app/album/${album.albumId}`);
    await page.getByTestId('album-tracks').waitFor();
    const titles = await page.getByTestId('album-tracks').getByTestId('track-title').allTextContents();
    assert.deepEqual(titles, Array.from({ length: 12 }, (_, i) => `Part ${i + 1}`));
    assert.deepEqual(await page.getByTestId('track-number').allTextContents(), Array.from({ length: 12 }, (_, i) => String(i + 1)));
    assert.equal(await page.getByTestId('album-page-artist').textContent(), 'Long Player');
    await context.close();
  });

  it('separators stand only between values that are there; the glyph buttons have names from the texts', async () => {
    const { context, page, errors, collection } = await openWithCollection({ albums: 5 });
    const album = collection.albums[2];
    const tracks = collection.tables.tracks.filter((t) => t.albumId === album.albumId);
    await page.goto(`${site.server.url}/app/album/${album.albumId}`);
    await page.getByTestId('album-tracks').waitFor();
    const minutes = await page.getByTestId('album-meta').textContent();
    assert.match(minutes, new RegExp(`^${album.year} • ${tracks.length} tracks • \\S`));
    // On the album page the rows leave the album out: nothing follows the artist, so no bullet either.
    const lines = await page.getByTestId('album-tracks').locator('[data-testid="track-artist-link"]').evaluateAll((links) => links.map((a) => a.parentElement.textContent.trim()));
    assert.ok(lines.length > 0 && lines.every((l) => !l.includes('•')), JSON.stringify(lines));
    await page.goto(`${site.server.url}/app/search?q=${encodeURIComponent(tracks[0].title)}`);
    await page.locator('[data-testid="search-page"]:not([data-index-version="0"])').waitFor();
    await page.getByTestId('track-album-link').first().waitFor();
    const searchLine = await page.getByTestId('track-album-link').first().evaluate((a) => a.parentElement.textContent.replace(/\s+/g, ' ').trim());
    assert.match(searchLine, /^\S.* • \S/);

    for (const [locale, names] of [
      ['en', ['Add to queue', 'MusicBrainz match', 'Add to Listen Later']],
      ['it', ['Aggiungi alla coda', 'Abbinamento MusicBrainz', 'Aggiungi ad Ascolta Dopo']]
    ]) {
      await page.evaluate((l) => localStorage.setItem('locale', l), locale);
      await page.goto(`${site.server.url}/app/album/${album.albumId}`);
      await page.getByTestId('album-tracks').waitFor();
      const [enqueue, musicbrainz, later] = [page.getByTestId('album-enqueue'), page.locator('[data-testid^="musicbrainz-"]').first(), page.getByTestId('track-listen-later').first()];
      for (const [button, name] of [[enqueue, names[0]], [musicbrainz, names[1]], [later, names[2]]]) {
        assert.equal(await button.getAttribute('title'), name, locale);
        assert.equal(await button.getAttribute('aria-label'), name, locale);
      }
      await page.getByRole('button', { name: names[0], exact: true }).waitFor();
    }
    await page.evaluate(() => localStorage.removeItem('locale'));

    // Previous, pause, play and next are drawn, not left to a font that may not have the glyph.
    // The bar shows pause once the renderer state poll finds the local player playing.
    await context.addInitScript(fakeLocalPlayer);
    await page.goto(`${site.server.url}/app/album/${album.albumId}`);
    await page.getByTestId('album-play').click();
    const controls = page.getByTestId('player-bar').getByTestId('transport-controls');
    const playPause = controls.getByTestId('transport-play-pause');
    const drawnButtons = () => controls.locator('button').evaluateAll((list) => list.map((b) => ({ name: b.getAttribute('aria-label'), text: b.textContent.trim(), drawn: !!b.querySelector('svg path') })));
    for (const [press, middle] of [[false, 'Pause'], [true, 'Play']]) {
      if (press) await playPause.click();
      await page.locator(`[data-testid="player-bar"] [data-testid="transport-play-pause"][aria-label="${middle}"]`).waitFor();
      const buttons = await drawnButtons();
      assert.deepEqual(buttons.map((b) => b.name), ['Previous track', middle, 'Next track']);
      for (const b of buttons) assert.deepEqual([b.text, b.drawn], ['', true], b.name);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('a missing album answers "Album not found: <id>"', async () => {
    const { context, page } = await openWithCollection({ albums: 3 });
    await page.goto(`${site.server.url}/app/album/album-nothere`);
    await page.getByText('Album not found: album-nothere').waitFor();
    await context.close();
  });

  it('like and listen later round trips', async () => {
    const { context, page, errors, collection } = await openWithCollection({ albums: 6 });
    // Album 1 has no like in the generated rows (every fifth album from 0 is liked).
    const album = collection.albums[1];
    await page.goto(`${site.server.url}/app/album/${album.albumId}`);
    const like = page.getByTestId('album-action-bar').getByTestId('like-button');
    await like.waitFor();
    assert.equal(await like.getAttribute('aria-label'), 'Like');
    await like.click();
    await page.waitForFunction(() => document.querySelector('[data-testid="album-action-bar"] [data-testid="like-button"]').getAttribute('aria-label') === 'Unlike');
    await page.goto(`${site.server.url}/app/browse/liked`);
    await page.getByTestId('album-grid').waitFor();
    assert.equal(await cards(page).first().getByTestId('album-title-link').textContent(), album.title);
    const likedBefore = collection.tables.likes.filter((l) => l.type === 'album').length;
    assert.equal(await headerTitle(page), `Liked Albums (${likedBefore + 1})`);

    await page.goto(`${site.server.url}/app/album/${album.albumId}`);
    await page.getByTestId('album-action-bar').getByTestId('like-button').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="album-action-bar"] [data-testid="like-button"]').getAttribute('aria-label') === 'Like');

    const row = page.getByTestId('album-tracks').getByTestId('track-card').nth(2);
    const trackTitle = await row.getByTestId('track-title').textContent();
    await row.getByTestId('track-listen-later').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="album-tracks"] [data-testid="track-listen-later"]')[2].dataset.inList === 'true');
    await page.goto(`${site.server.url}/app/browse/listen-later`);
    await page.locator('[data-testid="listen-later"][data-loaded="true"]').waitFor();
    const listed = await page.getByTestId('track-title').allTextContents();
    assert.equal(listed.at(-1), trackTitle);

    await page.goto(`${site.server.url}/app/album/${album.albumId}`);
    await page.getByTestId('album-tracks').getByTestId('track-listen-later').nth(2).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="album-tracks"] [data-testid="track-listen-later"]')[2].dataset.inList === 'false');
    await page.goto(`${site.server.url}/app/browse/listen-later`);
    await page.locator('[data-testid="listen-later"][data-loaded="true"]').waitFor();
    assert.equal((await page.getByTestId('track-title').allTextContents()).length, listed.length - 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('covers', () => {
  it('"Insights" counts the albums that have a cover, not the records of covers looked for and not found', async () => {
    const { context, page, collection } = await openWithCollection({ albums: 24 });
    const covers = collection.tables.covers;
    const withCover = covers.filter((c) => c.status === 'available').length;
    assert.ok(withCover > 0 && covers.some((c) => c.status === 'missing'), 'the rows hold both kinds');
    await page.goto(`${site.server.url}/app/libraries`);
    await page.getByTestId('insights').waitFor();
    assert.equal(await page.getByTestId('insights-covers').textContent(), String(withCover));
    await context.close();
  });

  it('"Download cover" on an album without a MusicBrainz release says why nothing is downloaded, and asks nothing', async () => {
    const { context, page, errors, collection } = await openWithCollection({ albums: 3 });
    const album = collection.albums[1];
    assert.equal(album.musicbrainz_albumid, undefined);
    await page.goto(`${site.server.url}/app/album/${album.albumId}`);
    await page.getByTestId('advanced-toggle').click();
    await page.getByTestId('tool-download-cover').click();
    await page.getByTestId('toast-message').waitFor();
    assert.deepEqual(await page.getByTestId('toast-message').allTextContents(), ['No cover was downloaded: covers are found by MusicBrainz release, and this album has none yet. Match it with MusicBrainz first.']);
    assert.equal(await page.getByTestId('tool-download-cover').textContent(), 'Download cover');
    const asked = await page.evaluate(() => window.__VELMAR_FAKE_HOST__.calls.filter((c) => c.cmd.includes('http')).map((c) => c.args));
    assert.deepEqual(asked, []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('manage-database page', () => {
  it('a long export path stays inside a 440 px window', async () => {
    const folder = '/home/annalisaferraresi/.local/share/org.velmar.app/exports/backupsofthewholecollection/december2024';
    const long = `${folder}/database.json`;
    const { context, page } = await openWithCollection({ albums: 1 }, { answers: { 'plugin:path|join': long, 'plugin:fs|exists': false } });
    await page.setViewportSize({ width: 440, height: 800 });
    await page.evaluate((f) => localStorage.setItem('backup_folder_path', f), folder);
    await page.goto(`${site.server.url}/app/libraries/manage`);
    await page.waitForFunction((l) => document.querySelector('[data-testid="reset-destination"]')?.textContent === l, long);
    const widths = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth,
      destination: document.querySelector('[data-testid="reset-destination"]').getBoundingClientRect().right,
      folder: document.querySelector('[data-testid="backup-folder"]').getBoundingClientRect().right,
      change: document.querySelector('[data-testid="btn-change-folder"]').getBoundingClientRect().right
    }));
    for (const [name, right] of Object.entries(widths)) assert.ok(right <= 440, `${name} reaches ${right} px`);
    await context.close();
  });
});

describe('search page', () => {
  const search = async (page, q) => {
    await page.goto(`${site.server.url}/app/search?q=${encodeURIComponent(q)}`);
    await page.locator('[data-testid="search-page"]:not([data-index-version="0"])').waitFor();
    return page;
  };

  it('finds by title, album and artist, with a typo, and says when nothing matches', async () => {
    const { context, page, errors } = await openWithCollection({ albums: 20, edgeRows: true });
    for (const [q, expected] of [
      ['Part 7', 'Part 7'], // title
      ['Twelwe', 'Part 1'], // album, one letter wrong
      ['Player', 'Part 1'] // artist
    ]) {
      await search(page, q);
      await page.getByTestId('track-title').first().waitFor();
      const titles = await page.getByTestId('track-title').allTextContents();
      assert.ok(titles.includes(expected), `${q}: ${titles}`);
      assert.ok(titles.length <= 20);
    }
    await search(page, '?!');
    await page.getByText('Nothing has been found :/').waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('hides the matches of an unreachable library and shows them on request', async () => {
    const { context, page } = await openWithCollection({ albums: 20, edgeRows: true });
    // The edge album with the non-BMP title sits only on the SMB library, which has no LAN flag.
    await search(page, 'Notes');
    await page.getByText('Some libraries are unreachable').waitFor();
    await page.getByTestId('btn-show-remote').waitFor();
    assert.match(await page.getByTestId('btn-show-remote').textContent(), /^Show hidden \(\d+\)$/);
    await page.getByTestId('btn-show-remote-empty').click();
    await page.getByTestId('track-title').first().waitFor();
    assert.ok((await page.getByTestId('track-title').allTextContents()).some((t) => t.includes('One')));
    await context.close();
  });
});
