// Enrichment in the real program against the loopback metadata fakes (which keep the web
// service's 1 s limit), with the fakes' test CA in the program's trust bundle: covers fetched over
// TLS through the archive's redirect and stored under the application's data folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, freshProfile } from './lib/desktop.mjs';
import { launch } from './lib/webdriver.mjs';
import { startProgramFakes } from './lib/metadata-fakes.mjs';
import { FIXTURES } from '../fakes/metadata-services.mjs';

const DF_GROUP = 'd0b1e000-0000-4000-8000-000000000201';
const DF_RELEASE = 'd0b1e000-0000-4000-8000-000000000211';
const LIBRARY = { libraryId: 'lib-e2e', type: 'filesystem', enabled: false, friendlyName: 'E2E', pathAvailable: true };

let desktop;
let services;
let profile;
let app;

before(async () => {
  desktop = await startDesktop();
  services = await startProgramFakes();
  profile = freshProfile(desktop);
  app = await launch(desktop, profile, { wrap: services.wrap });
  await app.waitFor('return document.readyState === "complete" && (location.pathname.startsWith("/app/welcome") || !!document.querySelector("[data-testid=app-layout]"))', 30000);
});

after(async () => {
  await app?.close();
  await desktop?.stop();
  await services?.close();
});

const coversFolder = () => join(profile.XDG_DATA_HOME, 'org.velmar.app', 'covers');

/** Writes rows straight into the interface's database. */
async function putRows(tables) {
  const r = await app.evaluate(`return await new Promise((ok, fail) => {
    const open = indexedDB.open('velmar');
    open.onerror = () => fail(String(open.error));
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction(Object.keys(args[0]), 'readwrite');
      for (const [name, rows] of Object.entries(args[0])) for (const row of rows) tx.objectStore(name).put(row);
      tx.oncomplete = () => { db.close(); ok(true); };
      tx.onerror = () => fail(String(tx.error));
    };
  });`, tables);
  if (r.err) throw new Error(`writing the database: ${r.err}`);
}

test('an album without a cover record shows the archive\'s front cover, fetched over https through the redirect and stored', async () => {
  await app.exec(`localStorage.setItem('service-endpoints', arguments[0]); localStorage.setItem('library:' + arguments[1].libraryId, JSON.stringify(arguments[1]));`, services.endpoints, LIBRARY);
  const album = {
    albumId: 'album-cover-e2e', indexType: 'album', title: 'Double Feature', albumartist: 'Mira Vale & Otto Kern', albumartists: ['Mira Vale & Otto Kern'],
    libraryId: LIBRARY.libraryId, libraryIds: [LIBRARY.libraryId], tracks: 0, musicbrainz_releasegroupid: DF_GROUP, musicbrainz_albumid: DF_RELEASE,
    musicbrainz: { status: 'tagged', source: 'file', matchedAt: '' }
  };
  await putRows({ albums: [album] });
  // The registry is read at start: load the interface again, then open the album.
  await app.exec('location.assign("/app/album/album-cover-e2e")');
  await app.waitFor('return document.querySelector("[data-testid=album-cover][data-state=image] img")?.src?.startsWith("blob:") === true', 30000);
  const stored = readFileSync(join(coversFolder(), 'album-cover-e2e-cover.png'));
  assert.ok(stored.equals(readFileSync(join(FIXTURES, 'images', 'cover-250.png'))));
  const route = services.fakes.log.filter((e) => e.service !== 'ws').map((e) => [e.service, e.status]);
  assert.deepEqual(route, [['caa', 200], ['image', 307], ['download', 200]]);
  assert.equal(services.fakes.log.find((e) => e.service === 'image').headers['user-agent'], 'Velmar/0.9 ( https://velmar.org )');
});
