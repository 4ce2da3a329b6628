// The program's boot, routes and chrome in Chromium with the fake native host.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { APP_DIR, openPage, servePages, waitForLanding } from '../lib/browser.mjs';

const site = servePages(APP_DIR);

const DEMO = { get_launch_args: ['/usr/bin/velmar', '--demo'] };
const path = (page) => new URL(page.url()).pathname;
const chrome = (page) =>
  page.evaluate(() => ({
    top: !!document.querySelector('[data-testid="top-bar"]'),
    dock: !!document.querySelector('[data-testid="dock"]'),
    player: !!document.querySelector('[data-testid="player-bar"]')
  }));

/** A page whose boot seeded the demo catalogue, landed on the home page. */
async function openDemo(options = {}) {
  const opened = await openPage(site.browser, { host: { answers: { ...DEMO, ...(options.answers || {}) } }, ...(options.context || {}) });
  await opened.page.goto(site.server.url + '/');
  await waitForLanding(opened.page, '/app');
  return opened;
}

describe('boot and first routing', () => {
  it('a fresh profile lands on the desktop welcome page without top bar or player bar', async () => {
    const { context, page } = await openPage(site.browser);
    await page.goto(site.server.url + '/?x=1');
    await waitForLanding(page, '/app/welcome/desktop');
    assert.equal(await page.getByTestId('welcome-desktop').count(), 1);
    assert.match(await page.textContent('h1'), /Hello, Collector/);
    assert.deepEqual(await chrome(page), { top: false, dock: true, player: false });
    await context.close();
  });

  it('"/" with a query text reaches "/app" with it, and --demo seeds 20 artists once', async () => {
    const { context, page } = await openDemo();
    const count = () => page.evaluate(() => new Promise((ok) => {
      const r = indexedDB.open('velmar');
      r.onsuccess = () => { const tx = r.result.transaction('artists'); const c = tx.objectStore('artists').count(); c.onsuccess = () => { ok(c.result); r.result.close(); }; };
    }));
    assert.equal(await count(), 20);
    await page.goto(site.server.url + '/?q=abc');
    await waitForLanding(page, '/app');
    assert.equal(new URL(page.url()).search, '?q=abc');
    assert.equal(await count(), 20);
    await context.close();
  });

  it('an unknown address shows the 404 page with its path', async () => {
    const { context, page } = await openPage(site.browser);
    await page.goto(site.server.url + '/app/nowhere/here');
    await waitForLanding(page, '/app/nowhere/here');
    assert.equal(await page.textContent('[data-testid="root-error"] h1'), '404');
    assert.match(await page.textContent('[data-testid="root-error"] p'), /Not found: \/app\/nowhere\/here/);
    await context.close();
  });

  it('an unreadable stored device id or library is set aside and the start goes on', async () => {
    const { context, page } = await openPage(site.browser);
    await page.goto(site.server.url + '/app/welcome/desktop');
    await page.getByTestId('welcome-desktop').waitFor();
    await page.evaluate(() => {
      localStorage.setItem('device-id', '{not json');
      localStorage.setItem('library:broken', 'not json either');
    });
    await page.reload();
    await page.getByTestId('welcome-desktop').waitFor();
    const stored = await page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
    assert.match(JSON.parse(stored['device-id']).id, /^linux-.{5}$/);
    assert.equal(stored['library:broken'], undefined);
    const aside = Object.entries(stored).filter(([k]) => k.startsWith('unreadable:')).map(([k, v]) => [k.replace(/@.*/, ''), v]).sort();
    assert.deepEqual(aside, [['unreadable:device-id', '{not json'], ['unreadable:library:broken', 'not json either']]);
    await context.close();
  });

  it('a failure a retry can cure shows the failure with a retry instead of an empty window', async () => {
    const { context, page } = await openPage(site.browser);
    // The database cannot be opened while the mark is set (storage busy or unavailable).
    await context.addInitScript(() => {
      if (!localStorage.getItem('test-storage-unavailable')) return;
      IDBFactory.prototype.open = function () { throw new DOMException('The storage is unavailable', 'UnknownError'); };
    });
    await page.goto(site.server.url + '/app/welcome/desktop');
    await page.getByTestId('welcome-desktop').waitFor();
    await page.evaluate(() => localStorage.setItem('test-storage-unavailable', '1'));
    await page.reload();
    await page.getByTestId('boot-failure').waitFor();
    assert.match(await page.textContent('[data-testid="boot-failure-message"]'), /storage is unavailable/);
    await page.evaluate(() => localStorage.removeItem('test-storage-unavailable'));
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.getByTestId('welcome-desktop').waitFor();
    await context.close();
  });

  it('an album that does not exist: app error page with top bar and the 404 texts; a load failure says "Something went wrong"', async () => {
    const { context, page } = await openDemo();
    await page.goto(site.server.url + '/app/album/nope');
    await page.getByTestId('app-error').waitFor();
    assert.equal(await page.textContent('[data-testid="app-error-heading"]'), 'Page not found.');
    assert.equal(await page.textContent('[data-testid="app-error-message"]'), 'Album not found: nope');
    assert.equal((await chrome(page)).top, true);
    // A database read that fails inside a load: not a 404.
    await page.evaluate(() => {
      IDBObjectStore.prototype.get = () => { throw new Error('disk gone'); };
      const a = document.createElement('a');
      a.href = '/app/album/other';
      document.getElementById('main-page-content').append(a);
      a.click();
    });
    await page.waitForURL((u) => u.pathname === '/app/album/other');
    await page.waitForFunction(() => document.querySelector('[data-testid="app-error-heading"]')?.textContent === 'Something went wrong');
    assert.match(await page.textContent('[data-testid="app-error-message"]'), /disk gone/);
    assert.equal(await page.textContent('[data-testid="page-header"] h1'), 'Page not found.');
    await context.close();
  });
});

describe('chrome of each route', () => {
  const table = [
    ['/app', { top: true, dock: true }],
    ['/app/browse', { top: true, dock: true }],
    ['/app/settings', { top: false, dock: true }],
    ['/app/settings/advanced', { top: false, dock: true }],
    ['/app/libraries', { top: false, dock: true }],
    ['/app/library/new', { top: false, dock: true }],
    ['/app/player', { top: false, dock: true }],
    ['/app/welcome/browser', { top: false, dock: true }],
    ['/app/queue', { top: true, dock: true }]
  ];
  it('top bar and dock follow the layouts; routes outside /app have no chrome', async () => {
    const { context, page } = await openDemo();
    for (const [address, expected] of table) {
      await page.goto(site.server.url + address);
      // The chrome follows the layouts' data, rendered in the same step as the landing.
      await waitForLanding(page, address);
      const { top, dock } = await chrome(page);
      assert.deepEqual({ top, dock }, expected, address);
    }
    await page.goto(site.server.url + '/chat');
    await waitForLanding(page, '/chat');
    await page.getByTestId('chat-page').waitFor();
    assert.deepEqual(await chrome(page), { top: false, dock: false, player: false });
    await context.close();
  });
});

describe('keyboard and search', () => {
  it('Alt+B, Alt+Q and Alt+H navigate; Alt+H on home focuses the search box; Alt+Shift+H does nothing', async () => {
    const { context, page } = await openDemo();
    await page.waitForFunction(() => !document.querySelector('[data-testid="search-input"]').disabled);
    await page.keyboard.press('Alt+b');
    await page.waitForURL((u) => u.pathname === '/app/browse');
    await page.keyboard.press('Alt+q');
    await page.waitForURL((u) => u.pathname === '/app/queue');
    // A shortcut that takes a key prevents its default before it acts; listeners added now run
    // after the page's own, so they see whether any took Alt+Shift+H.
    await page.evaluate(() => {
      window.__keys = [];
      for (const type of ['keydown', 'keyup']) window.addEventListener(type, (e) => e.key === 'H' && window.__keys.push([type, e.defaultPrevented]));
    });
    await page.keyboard.press('Alt+Shift+H');
    assert.deepEqual(await page.evaluate(() => window.__keys), [['keydown', false], ['keyup', false]]);
    assert.equal(path(page), '/app/queue');
    await page.keyboard.press('Alt+h');
    await page.waitForURL((u) => u.pathname === '/app');
    await page.waitForFunction(() => !document.querySelector('[data-testid="search-input"]').disabled);
    await page.keyboard.press('Alt+h');
    await page.waitForFunction(() => document.activeElement?.dataset.testid === 'search-input');
    await context.close();
  });

  it('typing opens the search page once, later text replaces that entry, clearing returns home', async () => {
    const { context, page } = await openDemo();
    await page.goto(site.server.url + '/app/browse');
    const input = page.getByTestId('search-input');
    await input.waitFor();
    await page.waitForFunction(() => !document.querySelector('[data-testid="search-input"]').disabled);
    const depth0 = await page.evaluate(() => history.length);
    await input.fill('cos');
    await page.waitForURL((u) => u.pathname === '/app/search' && u.searchParams.get('q') === 'cos');
    assert.equal(await page.evaluate(() => history.length), depth0 + 1);
    await input.pressSequentially('mic', { delay: 50 });
    await page.waitForURL((u) => u.searchParams.get('q') === 'cosmic');
    assert.equal(await page.evaluate(() => history.length), depth0 + 1);
    await input.fill('');
    await page.waitForURL((u) => u.pathname === '/app' && !u.search);
    assert.equal(await page.evaluate(() => history.length), depth0 + 1);
    await context.close();
  });

  it('suggestions open on the empty focused box; ArrowDown and ArrowUp move between box and entries', async () => {
    const { context, page } = await openDemo();
    await page.waitForFunction(() => !document.querySelector('[data-testid="search-input"]').disabled);
    await page.getByTestId('search-input').focus();
    await page.getByTestId('search-suggestions').waitFor();
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.activeElement?.id === 'search-history-item-0');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Pink Floyd');
    await page.keyboard.press('ArrowUp');
    await page.waitForFunction(() => document.activeElement?.dataset.testid === 'search-input');
    await page.keyboard.type('x');
    await page.getByTestId('search-suggestions').waitFor({ state: 'detached' });
    await context.close();
  });
});

describe('dock', () => {
  it('wide: six entries with History; narrow: no History; switching history off removes it at once', async () => {
    const { context, page } = await openDemo({ context: { viewport: { width: 1000, height: 800 } } });
    const entries = () => page.$$eval('[data-testid="dock"] button', (b) => b.map((x) => x.dataset.testid));
    assert.deepEqual(await entries(), ['dock-home', 'dock-browse', 'dock-queue', 'dock-history', 'dock-libraries', 'dock-settings']);
    await page.goto(site.server.url + '/app/settings/advanced');
    await page.getByTestId('history-switch').click();
    assert.deepEqual(await entries(), ['dock-home', 'dock-browse', 'dock-queue', 'dock-libraries', 'dock-settings']);
    await page.getByTestId('history-switch').click();
    await page.setViewportSize({ width: 600, height: 800 });
    await page.waitForFunction(() => document.querySelector('[data-testid="dock"]').dataset.form === 'narrow');
    assert.deepEqual(await entries(), ['dock-home', 'dock-browse', 'dock-queue', 'dock-libraries', 'dock-settings']);
    await page.goto(site.server.url + '/app/browse/liked');
    await page.getByTestId('dock').waitFor();
    assert.equal(await page.$$eval('[data-testid="dock"] [aria-current="page"]', (x) => x.length), 0);
    await context.close();
  });
});

describe('settings', () => {
  it('number fields clamp to their bounds; an empty entry stores the lower bound', async () => {
    const { context, page } = await openDemo();
    await page.goto(site.server.url + '/app/settings/advanced');
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('features')).playbackHistory);
    for (const [id, entry, field, expected] of [
      ['history-threshold', '150', 'threshold', 100],
      ['history-threshold', '0', 'threshold', 1],
      ['history-threshold', '', 'threshold', 1],
      ['history-max-entries', '30000', 'maxEntries', 25000],
      ['history-max-entries', '', 'maxEntries', 100]
    ]) {
      await page.getByTestId(id).fill(entry);
      await page.getByTestId(id).blur();
      assert.equal((await stored())[field], expected, `${entry} in ${field}`);
    }
    await context.close();
  });

  it('the API key goes to the secret store, never to localStorage', async () => {
    const { context, page } = await openDemo({ answers: { 'plugin:secret-store|store': null, 'plugin:secret-store|lookup': null, 'plugin:secret-store|clear': null } });
    await page.goto(site.server.url + '/app/settings/advanced');
    await page.getByTestId('llm-key').fill('sk-123');
    await page.getByTestId('llm-model').click();
    await page.waitForFunction(() => window.__VELMAR_FAKE_HOST__.calls.some((c) => c.cmd === 'plugin:secret-store|store' && c.args.secret === 'sk-123'));
    const llm = await page.evaluate(() => localStorage.getItem('llm'));
    assert.ok(llm !== null && !llm.includes('apiKey') && !llm.includes('sk-123'), llm);
    await context.close();
  });

  it('Italian changes the page and the dock at once; "Language" stays English', async () => {
    const { context, page } = await openDemo();
    await page.goto(site.server.url + '/app/settings');
    await page.getByTestId('locale-select').selectOption('it');
    await page.waitForFunction(() => document.querySelector('[data-testid="page-header"] h1').textContent === 'Impostazioni');
    assert.match(await page.textContent('[data-testid="dock"]'), /Impostazioni/);
    assert.match(await page.textContent('[data-testid="settings-page"]'), /Language/);
    await page.getByTestId('locale-select').selectOption('en');
    await page.waitForFunction(() => document.querySelector('[data-testid="page-header"] h1').textContent === 'Settings');
    await context.close();
  });

  it('light mode shows only the light favourites, dark only the dark ones, auto both', async () => {
    const { context, page } = await openDemo();
    await page.goto(site.server.url + '/app/settings');
    for (const [mode, light, dark] of [['LIGHT', 1, 0], ['DARK', 0, 1], ['AUTO', 1, 1]]) {
      await page.getByRole('button', { name: mode, exact: true }).click();
      assert.equal(await page.getByTestId('light-themes').count(), light, mode);
      assert.equal(await page.getByTestId('dark-themes').count(), dark, mode);
    }
    await context.close();
  });
});

describe('scroll restoration', () => {
  it('back restores the list offset after 200 ms; a link does not', async () => {
    const { context, page } = await openDemo({ context: { viewport: { width: 900, height: 500 } } });
    await page.goto(site.server.url + '/app/browse/lps');
    await waitForLanding(page, '/app/browse/lps');
    const main = () => page.evaluate(() => document.getElementById('main-page-content').scrollTop);
    await page.waitForFunction(() => document.getElementById('main-page-content')?.scrollHeight > 1200, null, { timeout: 10000 });
    await page.evaluate(() => document.getElementById('main-page-content').scrollTo(0, 600));
    await page.evaluate(() => document.querySelector('[data-testid="dock-settings"]').click());
    await page.waitForURL((u) => u.pathname === '/app/settings');
    await page.evaluate(() => document.getElementById('main-page-content').scrollTo(0, 0));
    await page.goBack();
    await page.waitForURL((u) => u.pathname === '/app/browse/lps');
    await page.waitForFunction(() => document.getElementById('main-page-content').scrollTop > 500);
    assert.ok((await main()) >= 590);
    await page.evaluate(() => document.querySelector('[data-testid="dock-settings"]').click());
    await page.waitForURL((u) => u.pathname === '/app/settings');
    await page.evaluate(() => document.getElementById('main-page-content').scrollTo(0, 0));
    await page.evaluate(() => {
      const a = document.createElement('a');
      a.href = '/app/browse/lps';
      document.getElementById('main-page-content').append(a);
      a.click();
    });
    await page.waitForURL((u) => u.pathname === '/app/browse/lps');
    // A restore is a 200 ms timer set on arrival. Timers of equal delay run in the order they were
    // set, so once a 200 ms timer set after the arrival has run, a restore would have run too.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    assert.ok((await main()) < 100, 'a link does not restore the offset');
    await context.close();
  });
});
