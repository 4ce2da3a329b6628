// Screenshots of the welcome page, the settings page and the demo home shell, light and dark,
// into test-output/shell/ (not committed). Run after a build: node tests/pages/shell/take-screenshots.mjs
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { APP_DIR, launchBrowser, openPage } from '../lib/browser.mjs';
import { startStaticServer } from '../lib/static-server.mjs';

const out = fileURLToPath(new URL('../../../test-output/shell/', import.meta.url));
mkdirSync(out, { recursive: true });
const server = await startStaticServer(APP_DIR);
const browser = await launchBrowser();
try {
  for (const scheme of ['light', 'dark']) {
    const { context, page } = await openPage(browser, { host: { answers: { get_launch_args: ['/usr/bin/velmar', '--demo'] } }, colorScheme: scheme, viewport: { width: 800, height: 1024 } });
    await page.goto(server.url + '/app/welcome/desktop');
    await page.getByTestId('welcome-desktop').waitFor();
    await page.screenshot({ path: `${out}welcome-${scheme}.png` });
    await page.goto(server.url + '/');
    await page.waitForURL((u) => u.pathname === '/app');
    await page.waitForFunction(() => !document.querySelector('[data-testid="search-input"]')?.disabled);
    await page.waitForTimeout(1500);
    await page.screenshot({ path: `${out}home-${scheme}.png` });
    await page.goto(server.url + '/app/settings');
    await page.getByTestId('settings-page').waitFor();
    await page.screenshot({ path: `${out}settings-${scheme}.png`, fullPage: true });
    await context.close();
  }
  console.log('SCREENSHOTS |', out);
} finally {
  await browser.close();
  await server.close();
}
