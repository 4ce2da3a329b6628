// The similar-albums and Recommended pages, the chat page and the settings' model choice of the
// program's build in Chromium, against the loopback fakes of the web service (which keeps the
// service's 1 s limit) and of a chat-completions endpoint. HTTP requests of the page go through
// the fake native host to Node.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { APP_DIR, openPage, servePages } from './lib/browser.mjs';
import { forwardHttp } from './lib/forward.mjs';
import { startMetadataServices } from '../fakes/metadata-services.mjs';
import { startLlmFake } from '../fakes/llm.mjs';
import { putRows } from './lib/database.mjs';

const site = servePages(APP_DIR);
let fakes;
let llm;

before(async () => {
  [fakes, llm] = await Promise.all([startMetadataServices(), startLlmFake()]);
});
after(async () => {
  await Promise.all([fakes?.close(), llm?.close()]);
});
beforeEach(() => {
  fakes.clear();
  fakes.setMinGap(1000); // every page is a new client: its first request starts a fresh count
  fakes.log.length = 0;
  llm.clear();
});

const LISTENBRAINZ = 'https://listenbrainz.example.test';
const LIBRARY = { libraryId: 'lib-1', type: 'filesystem', enabled: false, friendlyName: 'Music', pathAvailable: true };
const group = (n) => `7ec00000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const SEED = { albumId: 'album-seed', title: 'Harbour Lights', albumartist: 'Ida Marlowe', genre: 'jazz-blues', year: 1959, releasecountry: 'GB' };

function albumRow(fields) {
  return { indexType: 'album', artistId: 'artist-1', libraryId: 'lib-1', libraryIds: ['lib-1'], tracks: 0, musicbrainz: { status: 'none', matchedAt: '' }, ...fields };
}

function runRow({ seed = SEED, date, albums, id }) {
  return {
    ...(id === undefined ? {} : { id }),
    date, seedItemId: seed.albumId, seedItemType: 'album', seedItem: { id: seed.albumId, type: 'album', label: `${seed.title} by ${seed.albumartist}` },
    mbQueries: [], finalList: albums, strategy: 'three-queries-local-mix', status: 'completed'
  };
}

const reco = (n, fields = {}) => ({ mbid: group(n), title: `Album ${n}`, artist: `Artist ${n}`, year: '1960', origins: ['discovery-period'], ...fields });

const readRuns = (page) => page.evaluate(async () => {
  const db = await new Promise((ok) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); });
  const rows = await new Promise((ok) => { const r = db.transaction('recommendations').objectStore('recommendations').getAll(); r.onsuccess = () => ok(r.result); });
  db.close();
  return rows;
});

/** A fresh page with the endpoints pointing at the fakes and, when given, the model settings. */
async function openApp({ llmSettings, rows = {}, answers = {}, failures = {} } = {}) {
  const http = forwardHttp({ ca: fakes.ca });
  const opened = await openPage(site.browser, {
    host: { ...http.host, answers: { 'plugin:secret-store|lookup': null, 'plugin:secret-store|store': null, 'plugin:secret-store|clear': null, 'plugin:opener|open_url': null, ...answers }, failures }
  });
  const { context, page } = opened;
  await http.expose(context);
  await context.addInitScript(({ endpoints, library, llmSettings }) => {
    if (sessionStorage.getItem('set-up')) return;
    sessionStorage.setItem('set-up', '1');
    localStorage.setItem('service-endpoints', JSON.stringify(endpoints));
    localStorage.setItem(`library:${library.libraryId}`, JSON.stringify(library));
    if (llmSettings) localStorage.setItem('llm', JSON.stringify(llmSettings));
  }, { endpoints: { ...fakes.endpoints, listenbrainzSite: LISTENBRAINZ }, library: LIBRARY, llmSettings });
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(`${message.type()} ${message.text()}`));
  await page.goto(site.server.url + '/app/search');
  await page.getByTestId('search-page').waitFor();
  await putRows(page, { albums: [albumRow(SEED)], ...rows });
  return { ...opened, consoleLines, close: async () => { await context.close(); http.close(); } };
}

const texts = (locator) => locator.allTextContents().then((all) => all.map((t) => t.trim()));
const stateOf = (page, testId, state) => page.waitForFunction(([id, s]) => document.querySelector(`[data-testid="${id}"]`)?.dataset.state === s, [testId, state], { timeout: 20000 });
const hostCalls = (page, cmd) => page.evaluate((c) => window.__VELMAR_FAKE_HOST__.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

describe('similar-albums page', () => {
  it('builds once when the album has no run: the spinner and the top bar\'s mark while pending, then the list', async () => {
    const { page, errors, close } = await openApp();
    await page.goto(`${site.server.url}/app/album/album-seed/recommended`);
    assert.equal((await page.getByTestId('page-header').locator('h1').textContent()).trim(), 'Similar to Harbour Lights by Ida Marlowe');
    await page.getByTestId('reco-spinner').waitFor();
    await page.getByTestId('recommendations-mark').waitFor();
    await stateOf(page, 'similar-albums-page', 'list');
    assert.equal(await page.getByTestId('reco-item').count(), 20);
    assert.equal(await page.getByTestId('reco-remove').count(), 0);
    assert.equal(await page.getByTestId('recommendations-mark').count(), 0);
    assert.equal(await page.getByTestId('reco-refresh').isDisabled(), false);
    assert.match((await page.getByTestId('reco-run-date').textContent()).trim(), /\d/);
    const ws = fakes.webServiceLog();
    assert.equal(ws.length, 3);
    assert.ok(ws.every((e) => e.status === 200));
    assert.equal((await readRuns(page)).length, 1);

    // the artist, a bullet and the year; the origins after the wand
    const dated = page.locator(`[data-mbid="${group(1)}"]`);
    assert.match((await dated.getByTestId('reco-artist-line').textContent()).trim(), /^The Gantry Five • 1958$/);
    assert.equal((await dated.getByTestId('reco-origins').textContent()).trim(), 'discovery-period • discovery-regional • discovery-classic');

    // the title opens the ListenBrainz page in the system's browser, not in the window
    const before = page.url();
    await dated.getByTestId('reco-title').click();
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.some((c) => c.cmd === 'plugin:opener|open_url'));
    assert.deepEqual(await hostCalls(page, 'plugin:opener|open_url'), [{ url: `${LISTENBRAINZ}/release-group/${group(1)}` }]);
    assert.equal(page.url(), before);

    // opened again, the page shows the stored run and builds nothing
    fakes.log.length = 0;
    await page.reload();
    await stateOf(page, 'similar-albums-page', 'list');
    assert.equal(fakes.webServiceLog().length, 0);
    assert.deepEqual(errors, []);
    await close();
  });

  it('an empty list shows "No recommendations yet." and builds no second time; refresh builds again', async () => {
    const { page, close } = await openApp();
    await putRows(page, { albums: [albumRow({ ...SEED, genre: undefined })] });
    await page.goto(`${site.server.url}/app/album/album-seed/recommended`);
    await stateOf(page, 'similar-albums-page', 'empty');
    assert.equal((await page.getByTestId('reco-empty-text').textContent()).trim(), 'No recommendations yet.');
    assert.equal((await readRuns(page)).length, 1);
    await page.getByTestId('reco-refresh').click();
    await page.waitForFunction(async () => {
      const db = await new Promise((ok) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); });
      const n = await new Promise((ok) => { const r = db.transaction('recommendations').objectStore('recommendations').count(); r.onsuccess = () => ok(r.result); });
      db.close();
      return n === 2;
    });
    await stateOf(page, 'similar-albums-page', 'empty');
    assert.equal((await readRuns(page)).length, 2);
    assert.equal(fakes.webServiceLog().length, 0);
    await close();
  });

  it('a failed build: refresh disabled while pending, then the toast and the view from before', async () => {
    const { page, close } = await openApp({ rows: { recommendations: [runRow({ date: '2024-05-01T10:00:00.000Z', albums: [reco(1), reco(2)] })] } });
    await page.goto(`${site.server.url}/app/album/album-seed/recommended`);
    await stateOf(page, 'similar-albums-page', 'list');
    fakes.fail('query=', 503);
    await page.getByTestId('reco-refresh').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="reco-refresh"]')?.disabled === true);
    assert.equal(await page.locator('[data-testid="reco-refresh"] svg.animate-spin').count(), 1);
    await page.getByTestId('toast-message').filter({ hasText: 'REFRESH RECOMMENDATIONS | HTTP 503' }).waitFor({ timeout: 20000 });
    await page.waitForFunction(() => document.querySelector('[data-testid="reco-refresh"]')?.disabled === false);
    assert.deepEqual(await texts(page.getByTestId('reco-title')), ['Album 1', 'Album 2']);
    assert.equal(fakes.webServiceLog().length, 3);
    assert.equal((await readRuns(page)).length, 1);
    await close();
  });

  it('a list the model ranked shows a title holding markup as text, and no key means no Authorization header', async () => {
    const markup = '<img src=x onerror="window.__injected=1"><b>Bold</b>';
    llm.answer({ list: [{ mbid: group(1), title: markup, artist: '<i>Ava</i>', year: '', origins: ['llm'] }, { mbid: 'not-a-uuid', title: 'dropped' }] });
    const { page, close } = await openApp({ llmSettings: { rankOnly: true, apiUrl: llm.url } });
    await page.goto(`${site.server.url}/app/album/album-seed/recommended`);
    await stateOf(page, 'similar-albums-page', 'list');
    assert.deepEqual(await texts(page.getByTestId('reco-title')), [markup]);
    assert.equal((await page.getByTestId('reco-artist-line').textContent()).trim(), '<i>Ava</i>');
    assert.equal(await page.locator('[data-testid="reco-list"] img, [data-testid="reco-list"] b, [data-testid="reco-list"] i').count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.equal(llm.log.length, 1);
    assert.equal(llm.log[0].headers.authorization, undefined);
    await close();
  });
});

describe('album page wand', () => {
  it('builds, does nothing more while the build runs, opens the list, and then only opens it', async () => {
    const { page, errors, close } = await openApp();
    await page.goto(`${site.server.url}/app/album/album-seed`);
    const wand = page.getByTestId('similar-albums');
    assert.equal(await wand.getAttribute('title'), 'Find similar albums');
    await wand.click();
    await page.waitForFunction(() => document.querySelector('[data-testid="similar-albums"]')?.title === 'Building recommendations...');
    assert.equal(await wand.isDisabled(), true);
    await wand.dispatchEvent('click'); // a press the disabled button would not take: still one build
    await page.waitForURL('**/app/album/album-seed/recommended');
    await stateOf(page, 'similar-albums-page', 'list');
    assert.equal(fakes.webServiceLog().length, 3);
    assert.equal((await readRuns(page)).length, 1);

    await page.goBack();
    await page.waitForFunction(() => document.querySelector('[data-testid="similar-albums"]')?.title === 'View similar albums');
    await wand.click();
    await page.waitForURL('**/app/album/album-seed/recommended');
    assert.equal(fakes.webServiceLog().length, 3);
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('Recommended page', () => {
  it('one group per run, "Based on: <label>"; a removal edits the run it was pressed in; an emptied run disappears', async () => {
    const other = { albumId: 'album-other', title: 'Other', albumartist: 'Someone' };
    const { page, errors, close } = await openApp({
      rows: {
        albums: [albumRow(other)],
        recommendations: [
          runRow({ id: 1, date: '2024-05-01T10:00:00.000Z', albums: [reco(1), reco(2, { year: '' })] }),
          runRow({ id: 2, date: '2024-05-02T10:00:00.000Z', albums: [reco(1), reco(3, { origins: [] })] }),
          runRow({ id: 3, seed: other, date: '2024-05-03T10:00:00.000Z', albums: [] })
        ]
      }
    });
    await page.goto(`${site.server.url}/app/browse/recommended`);
    await stateOf(page, 'recommended-browse-page', 'list');
    assert.equal((await page.getByTestId('page-header').locator('h1').textContent()).trim(), 'Recommended');
    assert.equal(await page.getByTestId('page-header-back').getAttribute('href'), '/app/browse/personal');
    assert.deepEqual(await texts(page.getByTestId('reco-group-label')), ['Based on: Harbour Lights by Ida Marlowe', 'Based on: Harbour Lights by Ida Marlowe']);
    const [older, later] = [page.getByTestId('reco-group').nth(0), page.getByTestId('reco-group').nth(1)];
    assert.deepEqual(await texts(older.getByTestId('reco-artist-line')), ['Artist 1 • 1960', 'Artist 2']);
    assert.equal(await later.locator(`[data-mbid="${group(3)}"] [data-testid="reco-origins"]`).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Remove recommendation' }).count(), 4);

    await older.locator(`[data-mbid="${group(1)}"]`).getByRole('button', { name: 'Remove recommendation' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="reco-item"]').length === 3);
    const runs = await readRuns(page);
    assert.deepEqual(runs.map((r) => r.finalList.map((a) => a.mbid)), [[group(2)], [group(1), group(3)], []]);
    assert.ok(runs[0].updatedAt && !runs[1].updatedAt);

    await page.getByTestId('reco-group').nth(0).getByRole('button', { name: 'Remove recommendation' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="reco-group"]').length === 1);
    assert.deepEqual(await texts(page.getByTestId('reco-title')), ['Album 1', 'Album 3']);
    assert.deepEqual(errors, []);
    await close();
  });

  it('draws the groups ten at a time as the end of the list scrolls into view', async () => {
    const many = Array.from({ length: 25 }, (_, r) => runRow({ date: `2024-05-01T10:${String(r).padStart(2, '0')}:00.000Z`, albums: Array.from({ length: 20 }, (_, a) => reco(r * 20 + a)) }));
    const { page, close } = await openApp({ rows: { recommendations: many } });
    await page.goto(`${site.server.url}/app/browse/recommended`);
    await stateOf(page, 'recommended-browse-page', 'list');
    assert.equal(await page.getByTestId('reco-group').count(), 10);
    for (const expected of [20, 25]) {
      await page.getByTestId('list-end').scrollIntoViewIfNeeded();
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="reco-group"]').length === n, expected);
    }
    assert.equal(await page.getByTestId('reco-item').count(), 500);
    assert.equal(await page.getByTestId('list-end').count(), 0);
    await close();
  });

  it('without runs: the empty view and the hint with the wand', async () => {
    const { page, close } = await openApp();
    await page.goto(`${site.server.url}/app/browse/recommended`);
    await stateOf(page, 'recommended-browse-page', 'empty');
    assert.equal((await page.getByTestId('reco-empty-text').textContent()).trim(), 'No recommendations yet.');
    const hint = page.getByTestId('reco-empty-hint');
    assert.equal(await hint.textContent(), 'Open any album and tap the  button to find similar music.');
    assert.deepEqual(await hint.evaluate((p) => Array.from(p.childNodes).filter((n) => n.nodeType !== Node.COMMENT_NODE).map((n) => n.nodeName)), ['#text', 'svg', '#text']);
    await close();
  });
});

describe('chat page', () => {
  const DISABLED = 'AI functionality is not enabled in this build.';

  it('asks, answers with the disabled-feature text once per question, keeps the question, never reloads', async () => {
    const { page, consoleLines, close } = await openApp({ failures: { process_query: DISABLED } });
    await page.goto(`${site.server.url}/chat`);
    assert.equal((await page.getByTestId('chat-placeholder').textContent()).trim(), 'Ask me anything...');
    const input = page.getByTestId('chat-input');
    assert.equal(await input.getAttribute('placeholder'), 'Type your question...');
    const send = page.getByTestId('chat-send');
    assert.equal(await send.isDisabled(), true);
    await input.fill('   ');
    assert.equal(await send.isDisabled(), true);
    await input.press('Enter');
    assert.deepEqual(await hostCalls(page, 'process_query'), []);

    await page.evaluate(() => (window.__notReloaded = true));
    await input.fill('hello');
    await input.press('Enter');
    await page.getByTestId('chat-answer').waitFor();
    await send.click();
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.filter((c) => c.cmd === 'process_query').length === 2);
    await page.waitForFunction(() => document.querySelector('[data-testid="chat-send"]')?.disabled === false);
    assert.deepEqual(await texts(page.getByTestId('chat-answer')), [`Error: ${DISABLED}`]);
    assert.deepEqual(await hostCalls(page, 'process_query'), [{ input: 'hello' }, { input: 'hello' }]);
    assert.equal(await input.inputValue(), 'hello');
    assert.equal(await page.evaluate(() => window.__notReloaded), true);
    assert.ok(consoleLines.some((l) => l.startsWith('error AI Query Failed:')));
    assert.equal(await page.getByTestId('chat-back').getAttribute('href'), '/app');
    await close();
  });
});

describe('advanced settings', () => {
  it('the key goes to the secret store and not into "llm"; the model choice sets the three switches', async () => {
    const { page, close } = await openApp();
    await page.goto(`${site.server.url}/app/settings/advanced`);
    await page.getByTestId('llm-mode-off').waitFor();
    assert.equal(await page.getByTestId('llm-url').getAttribute('placeholder'), 'http://127.0.0.1:11434/api/llm');
    await page.getByTestId('llm-key').fill('sk-page-test');
    await page.getByTestId('llm-model').focus();
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.some((c) => c.cmd === 'plugin:secret-store|store'));
    assert.deepEqual(await hostCalls(page, 'plugin:secret-store|store'), [{ account: 'llm-api-key', secret: 'sk-page-test' }]);
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('llm')));
    assert.deepEqual(await stored(), { apiUrl: '', model: '' });

    await page.getByTestId('llm-mode-rank').click();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('llm')).rankOnly === true);
    assert.deepEqual(await stored(), { apiUrl: '', model: '', queriesOnly: false, both: false, rankOnly: true });
    assert.equal(await page.getByTestId('llm-mode-rank').getAttribute('aria-pressed'), 'true');
    await page.getByTestId('llm-mode-both').click();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('llm')).both === true);
    assert.equal(JSON.stringify(await stored()).includes('sk-page-test'), false);
    await close();
  });
});
