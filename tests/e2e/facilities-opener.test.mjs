// External links go to the desktop's default handler; the page stays where it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, freshProfile, until } from './lib/desktop.mjs';
import { launch, invokeInPage } from './lib/webdriver.mjs';

let desktop;
let app;
let opened;

before(async () => {
  desktop = await startDesktop();
  const profile = freshProfile(desktop);
  // A stand-in browser registered as the default handler of https and mailto.
  opened = join(profile.HOME, 'opened.txt');
  const script = join(profile.HOME, 'fake-browser');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  const apps = join(profile.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n`);
  writeFileSync(join(profile.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/mailto=fake-browser.desktop\n');
  app = await launch(desktop, profile);
  await app.waitForLanding('/app/welcome/desktop');
});

after(async () => {
  await app?.close();
  await desktop?.stop();
});

// The addresses the stand-in browser has been started with, once there are `count` of them (the
// desktop's handler runs as a process of its own, a little after the call).
async function openedUrls(count) {
  const read = () => (existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n') : []);
  await until(() => read().length >= count, `${count} opened addresses`, 15000).catch(() => {});
  return read();
}

test('open_url hands an address to the default handler', async () => {
  assert.deepEqual(await invokeInPage(app, 'plugin:opener|open_url', { url: 'mailto:someone@example.org' }), { ok: null });
  assert.deepEqual(await openedUrls(1), ['mailto:someone@example.org']);
});

test('a click on a target="_blank" https link opens the browser and leaves the page where it was', async () => {
  const before = await app.url();
  await app.exec(`const a = document.createElement('a'); a.id = 'ext'; a.href = 'https://example.org/page?x=1';
    a.target = '_blank'; a.textContent = 'external'; a.style.cssText = 'position:fixed;top:10px;left:10px;z-index:99999;font-size:30px';
    document.body.appendChild(a); return true;`);
  await app.click(await app.findCss('#ext'));
  assert.deepEqual(await openedUrls(2), ['mailto:someone@example.org', 'https://example.org/page?x=1']);
  assert.equal(await app.url(), before);
});

test('clicks the script leaves to the web view: same-window links and non-web schemes', async () => {
  const results = await app.exec(`
    function click(href, target, init) {
      const a = document.createElement('a'); a.href = href; if (target) a.target = target;
      document.body.appendChild(a);
      let prevented = null;
      a.addEventListener('click', (e) => { prevented = e.defaultPrevented; e.preventDefault(); });
      a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
      a.remove();
      return prevented;
    }
    return [
      click('https://example.org/plain'),                               // no target, no modifier
      click('https://example.org/alt', '_blank', { altKey: true }),
      click('ftp://example.org/file', '_blank'),
      click('https://example.org/ctrl', null, { ctrlKey: true }),
    ];`);
  // The capture-phase script runs first: only the Ctrl click is taken over.
  assert.deepEqual(results, [false, false, false, true]);
  const urls = await openedUrls(3);
  assert.equal(urls.at(-1), 'https://example.org/ctrl');
  assert.equal(urls.length, 3);
});
