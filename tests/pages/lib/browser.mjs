// Chromium (Debian's) driven by playwright-core, with the fake native host in every page.
import { chromium } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { fakeNativeHost } from '../fake-native-host.js';
import { startStaticServer } from './static-server.mjs';
import { expectLanding, landedRoute } from '../../shared/boot-landing.mjs';

export const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
export const APP_DIR = fileURLToPath(new URL('../../../build/web', import.meta.url));
export const HARNESS_DIR = fileURLToPath(new URL('../../../build/pages-harness', import.meta.url));

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true });
}

/**
 * A fresh context and page. `host` configures the fake native host; other options go to the
 * browser context (locale, colorScheme, permissions, ...).
 */
export async function openPage(browser, { host = {}, ...contextOptions } = {}) {
  const context = await browser.newContext(contextOptions);
  await context.addInitScript(fakeNativeHost, host);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  return { context, page, errors };
}

/**
 * Serves `dir` on loopback and starts Chromium for the tests of one file (before/after hooks);
 * answers the object whose `browser` and `server` are set once the hooks have run.
 */
export function servePages(dir) {
  const site = { browser: null, server: null };
  before(async () => {
    site.server = await startStaticServer(dir);
    site.browser = await launchBrowser();
  });
  after(async () => {
    await site.browser?.close();
    await site.server?.close();
  });
  return site;
}

/**
 * Waits until the boot of the page has landed (its first page is rendered) and answers the path;
 * with `expected`, fails unless it landed there. Run it before reading the address or opening the
 * next page: until then the boot is still routing.
 */
export async function waitForLanding(page, expected, timeout = 30000) {
  const landed = await page.waitForFunction(landedRoute, undefined, { timeout });
  return expectLanding(await landed.jsonValue(), expected);
}
