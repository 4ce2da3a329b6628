// The shell's shared pieces in a real Chromium: connectivity, themes, texts and toasts.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { HARNESS_DIR, openPage, servePages } from './lib/browser.mjs';

const site = servePages(HARNESS_DIR);

const text = (page, id) => page.getByTestId(id).textContent();

async function open(options = {}) {
  const opened = await openPage(site.browser, options);
  await opened.page.goto(site.server.url + '/');
  await opened.page.getByTestId('dock-browse').waitFor();
  return opened;
}

describe('connectivity', () => {
  it('follows the site.browser going offline and online, and the override cycles', async () => {
    const { context, page, errors } = await open();
    assert.equal(await text(page, 'raw-offline'), 'false');
    await context.setOffline(true);
    await page.waitForFunction(() => document.querySelector('[data-testid="raw-offline"]').textContent === 'true');
    assert.equal(await text(page, 'global-offline'), 'true');
    await page.evaluate(() => window.__shell.connectivity.cycleOverride());
    await page.waitForFunction(() => document.querySelector('[data-testid="override"]').textContent === 'online');
    assert.equal(await text(page, 'global-offline'), 'false');
    assert.equal(await text(page, 'raw-offline'), 'true');
    await context.setOffline(false);
    await page.waitForFunction(() => document.querySelector('[data-testid="raw-offline"]').textContent === 'false');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('themes', () => {
  const theme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

  it('a dark desktop selects the dark favourite, live switches in auto mode, and the keys are written', async () => {
    const { context, page } = await open({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'night');
    const keys = await page.evaluate(() => ['theme-mode', 'theme-fav-light', 'theme-fav-dark'].map((k) => localStorage.getItem(k)));
    assert.deepEqual(keys, ['auto', 'bumblebee', 'night']);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'bumblebee');
    await context.close();
  });

  it('mode "light" stays light on a dark desktop; a light favourite chosen in dark mode is stored but not shown', async () => {
    const { context, page } = await open({ colorScheme: 'light' });
    await page.evaluate(() => {
      window.__shell.theme.mode = 'light';
      // A query made after the theme's own is told of the change after it, and the frame after
      // that comes once the theme has reacted.
      window.__schemeSeen = false;
      matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => requestAnimationFrame(() => (window.__schemeSeen = true)));
    });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => window.__schemeSeen);
    assert.equal(await theme(page), 'bumblebee');
    await page.evaluate(() => {
      window.__shell.theme.mode = 'dark';
      window.__shell.theme.favLight = 'cupcake';
    });
    await page.waitForFunction(() => localStorage.getItem('theme-fav-light') === 'cupcake');
    assert.equal(await theme(page), 'night');
    await page.reload();
    await page.getByTestId('dock-browse').waitFor();
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'night');
    assert.equal(await page.evaluate(() => window.__shell.theme.favLight), 'cupcake');
    await context.close();
  });

  it('a hand-stored dark favourite outside the list is applied as stored', async () => {
    const { context, page } = await open();
    await page.evaluate(() => {
      localStorage.setItem('theme-mode', 'dark');
      localStorage.setItem('theme-fav-dark', 'dracula');
    });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dracula');
    await context.close();
  });
});

describe('texts', () => {
  it('a page in Italian shows the Italian texts and English for a missing key, and follows setLocale', async () => {
    const { context, page } = await open({ locale: 'it-IT' });
    assert.equal(await text(page, 'locale'), 'it');
    assert.equal(await text(page, 'dock-browse'), 'Sfoglia');
    assert.equal(await text(page, 'dock-home'), 'Home');
    assert.equal(await text(page, 'step3-middle'), ', premi');
    assert.equal(await text(page, 'url-apply'), 'Apply');
    assert.equal(await text(page, 'browse-like'), 'Like');
    assert.equal(await page.evaluate(() => localStorage.getItem('locale')), null);
    await page.evaluate(() => window.__shell.setLocale('en'));
    await page.waitForFunction(() => document.querySelector('[data-testid="dock-browse"]').textContent === 'Browse');
    assert.equal(await page.evaluate(() => localStorage.getItem('locale')), 'en');
    await context.close();
  });

  it('an English site.browser starts in English; a stored "it" wins over it', async () => {
    const { context, page } = await open({ locale: 'en-GB' });
    assert.equal(await text(page, 'dock-browse'), 'Browse');
    await page.evaluate(() => localStorage.setItem('locale', 'it'));
    await page.reload();
    await page.getByTestId('dock-browse').waitFor();
    assert.equal(await text(page, 'dock-browse'), 'Sfoglia');
    await context.close();
  });
});

describe('toasts', () => {
  it("a toast's copy button puts its detail on the clipboard; the message copies the detail too", async () => {
    const { context, page } = await open({ permissions: ['clipboard-read', 'clipboard-write'] });
    await page.evaluate(() =>
      window.__shell.toastQueue.push({ message: 'Scan failed', context: 'SMB', detail: 'stack: line 1', copyable: true, type: 'error' })
    );
    const row = page.getByTestId('toast-row');
    await row.waitFor();
    assert.match(await row.getAttribute('class'), /alert-error/);
    await row.getByTitle('Copy error', { exact: true }).click();
    await page.waitForFunction(async () => (await navigator.clipboard.readText()) === 'stack: line 1');
    await page.evaluate(() => navigator.clipboard.writeText('-'));
    await row.getByTitle('Click to copy error').click();
    await page.waitForFunction(async () => (await navigator.clipboard.readText()) === 'stack: line 1');
    await context.close();
  });

  it('a failing wrapped operation shows a warning toast without actions; retry, back and dismiss work', async () => {
    const { context, page } = await open();
    await page.evaluate(() => window.__shell.withErrorToast(async () => { throw new Error('disk full'); }, { context: 'Restore from Backup' })());
    const row = page.getByTestId('toast-row');
    assert.equal(await row.getByTestId('toast-message').textContent(), 'RESTORE FROM BACKUP | disk full');
    assert.match(await row.getAttribute('class'), /alert-warning/);
    assert.equal(await row.getByTitle('Copy error', { exact: true }).count(), 0);
    assert.equal(await row.getByTitle('Retry', { exact: true }).count(), 0);
    assert.equal(await row.getByTitle('Navigate back').count(), 0);
    await page.evaluate(() => {
      window.__retried = 0;
      window.__shell.toastQueue.push({ message: 'again', onRetry: () => window.__retried++, href: '/app' });
    });
    const second = page.getByTestId('toast-row').nth(1);
    await second.getByTitle('Retry', { exact: true }).click();
    assert.equal(await page.evaluate(() => window.__retried), 1);
    assert.equal(await second.getByTitle('Navigate back').getAttribute('href'), '/app');
    await page.getByTestId('toast-row').first().getByTitle('Dismiss').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="toast-row"]').length === 1);
    await context.close();
  });
});

describe('icons', () => {
  const parts = (page) => page.evaluate(() => Array.from(document.querySelectorAll('[data-testid="signal"] [data-part]')).map((e) => e.dataset.part));

  it('the signal icon shows one arc per intensity step and everything when crossed', async () => {
    const { context, page } = await open();
    const cases = [
      [{ intensity: 0, crossed: false }, []],
      [{ intensity: 1, crossed: false }, ['dot', 'arc-1']],
      [{ intensity: 3, crossed: false }, ['dot', 'arc-1', 'arc-2', 'arc-3']],
      [{ intensity: 0, crossed: true }, ['dot', 'arc-1', 'arc-2', 'arc-3', 'cross']]
    ];
    for (const [input, expected] of cases) {
      await page.evaluate((value) => Object.assign(window.__shell.signal, value), input);
      await page
        .waitForFunction((want) => JSON.stringify(Array.from(document.querySelectorAll('[data-testid="signal"] [data-part]'), (e) => e.dataset.part)) === JSON.stringify(want), expected, { timeout: 10000 })
        .catch(() => {});
      assert.deepEqual(await parts(page), expected, JSON.stringify(input));
    }
    await context.close();
  });

  it('icons are drawn as SVG at their sizes: a class sets the size, a fixed icon keeps its own', async () => {
    const { context, page } = await open();
    const size = (id) => page.evaluate((id) => {
      const svg = document.querySelector(`[data-testid="${id}"] svg`);
      return svg instanceof SVGSVGElement ? Math.round(svg.getBoundingClientRect().width) : null;
    }, id);
    assert.equal(await size('chevron-right'), 20);
    assert.equal(await size('copy-icon'), 40);
    await context.close();
  });
});

describe('furniture', () => {
  it('a card with only content is flat with no id; a header without back keeps its height', async () => {
    const { context, page } = await open();
    const card = page.getByTestId('plain-card').locator('section');
    assert.equal(await card.getAttribute('id'), null);
    const look = await card.evaluate((e) => {
      const style = getComputedStyle(e);
      const visibleShadow = style.boxShadow !== 'none' && style.boxShadow.replace(/rgba\(0, 0, 0, 0\) 0px 0px 0px 0px(, )?/g, '') !== '';
      return { padding: style.paddingTop, border: style.borderTopWidth, shadow: visibleShadow ? style.boxShadow : 'none' };
    });
    assert.deepEqual(look, { padding: '4px', border: '0px', shadow: 'none' });
    const headers = page.getByTestId('page-header');
    const heights = await headers.evaluateAll((all) => all.map((h) => Math.round(h.getBoundingClientRect().height)));
    assert.deepEqual(heights, [56, 56]);
    assert.equal(await headers.first().getByTestId('page-header-back').count(), 0);
    assert.equal(await page.getByTestId('header-with-back').getByTestId('page-header-back').getAttribute('href'), '/app');
    await context.close();
  });
});

describe('liveQueryState', () => {
  const field = (page, id) => page.getByTestId(id).textContent();
  const until = (page, id, value) =>
    page.waitForFunction(([id, value]) => document.querySelector(`[data-testid="${id}"]`).textContent === value, [id, value]);

  it('follows the table, keeps the last value while the dependency changes, and reports a failing query', async () => {
    const { context, page } = await open();
    await until(page, 'live-current', 'absent');
    await page.evaluate(() => window.__live.db.items.put({ id: 'a', title: 'First album' }));
    await until(page, 'live-current', 'First album');
    assert.equal(await field(page, 'live-loading'), 'false');

    // Switching to another album: the first value stays until the second answers.
    const seen = await page.evaluate(async () => {
      const { db, key } = window.__live;
      await db.items.put({ id: 'b', title: 'Second album' });
      const shown = [];
      const observer = new MutationObserver(() => shown.push(document.querySelector('[data-testid="live-current"]').textContent));
      observer.observe(document.querySelector('[data-testid="live-current"]'), { characterData: true, childList: true, subtree: true });
      key.current = 'b';
      const loading = () => document.querySelector('[data-testid="live-loading"]').textContent;
      for (const end = Date.now() + 15000; !(shown.includes('Second album') && loading() === 'false') && Date.now() < end; )
        await new Promise((r) => setTimeout(r, 10));
      observer.disconnect();
      return { shown, loading: document.querySelector('[data-testid="live-loading"]').textContent };
    });
    assert.deepEqual(seen.shown, ['Second album']);
    assert.equal(seen.loading, 'false');

    await page.evaluate(async () => {
      window.__live.key.failing = true;
      await window.__live.db.items.put({ id: 'b', title: 'Changed' });
    });
    await until(page, 'live-error', 'query failed');
    assert.equal(await field(page, 'live-loading'), 'false');
    assert.equal(await field(page, 'live-current'), 'Second album');

    await page.evaluate(async () => {
      window.__live.key.failing = false;
      await window.__live.db.items.put({ id: 'b', title: 'Recovered' });
    });
    await until(page, 'live-current', 'Recovered');
    assert.equal(await field(page, 'live-error'), 'none');
    await context.close();
  });
});
