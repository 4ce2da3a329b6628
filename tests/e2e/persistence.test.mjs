// Website data lives under the application's data folder: it survives a restart of the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, freshProfile } from './lib/desktop.mjs';
import { launch } from './lib/webdriver.mjs';

let desktop;
before(async () => (desktop = await startDesktop()));
after(async () => desktop?.stop());

test('localStorage and IndexedDB "velmar" survive a restart', async () => {
  const profile = freshProfile(desktop);
  let app = await launch(desktop, profile);
  await app.waitForLanding('/app/welcome/desktop');
  const wrote = await app.evaluate(`
    localStorage.setItem('persist-probe', 'kept');
    await new Promise((resolve, reject) => {
      const open = indexedDB.open('persist-probe-db', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('rows');
      open.onerror = () => reject(open.error);
      open.onsuccess = () => {
        const tx = open.result.transaction('rows', 'readwrite');
        tx.objectStore('rows').put({ title: 'Kind of Blue' }, 'alb-1');
        tx.oncomplete = () => { open.result.close(); resolve(); };
        tx.onerror = () => reject(tx.error);
      };
    });
    return location.origin;`);
  assert.equal(wrote.ok, 'velmar-app://localhost');
  await app.close();
  assert.ok(existsSync(join(profile.XDG_DATA_HOME, 'org.velmar.app', 'webview')), 'website data under the data folder');

  app = await launch(desktop, profile);
  try {
    await app.waitForLanding('/app/welcome/desktop');
    const read = await app.evaluate(`
      const stored = localStorage.getItem('persist-probe');
      const row = await new Promise((resolve, reject) => {
        const open = indexedDB.open('persist-probe-db', 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const get = open.result.transaction('rows').objectStore('rows').get('alb-1');
          get.onsuccess = () => resolve(get.result);
          get.onerror = () => reject(get.error);
        };
      });
      return { stored, row };`);
    assert.deepEqual(read.ok, { stored: 'kept', row: { title: 'Kind of Blue' } });
  } finally {
    await app.close();
  }
});
