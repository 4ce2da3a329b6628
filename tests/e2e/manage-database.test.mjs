// The manage-database page in the real program: backup, restore (a small and a 50,000-track
// collection) and reset through its buttons and native questions, and the database across restarts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, freshProfile, until } from './lib/desktop.mjs';
import { x11 as x11run } from './lib/desktop.mjs';
import { answerDialog, waitForDialog } from './lib/dialogs.mjs';
import { launch } from './lib/webdriver.mjs';
import { testIdHelpers } from './lib/test-ids.mjs';

const DOCUMENT_TABLES = ['artists', 'albums', 'tracks', 'playlists', 'playlistTracks', 'lyrics', 'likes', 'playbackHistory', 'downloads', 'folders'];
const MANAGE = '/app/libraries/manage';

let desktop;
before(async () => (desktop = await startDesktop()));
after(async () => desktop?.stop());

const exportsFolder = (profile) => join(profile.XDG_DATA_HOME, 'org.velmar.app', 'exports');

// A generated collection written as "database.json" into `folder`; answers the parsed document.
function generatedBackup(folder, albums) {
  mkdirSync(folder, { recursive: true });
  execFileSync(process.execPath, ['bench/db/make-backup.mjs', '--albums', String(albums), '--edge', '--out', folder], { stdio: 'ignore' });
  return JSON.parse(readFileSync(join(folder, 'database.json'), 'utf8'));
}

const rowsOf = (doc) => Object.fromEntries(DOCUMENT_TABLES.map((t) => [t, doc[t].length]));

// Row counts of every table of "velmar", read straight from IndexedDB in the page.
async function tableCounts(app) {
  const r = await app.evaluate(`return await new Promise((ok, fail) => {
    const open = indexedDB.open('velmar');
    open.onerror = () => fail(String(open.error));
    open.onsuccess = () => {
      const db = open.result;
      const names = Array.from(db.objectStoreNames);
      const out = {};
      const tx = db.transaction(names);
      for (const n of names) { const c = tx.objectStore(n).count(); c.onsuccess = () => (out[n] = c.result); }
      tx.oncomplete = () => { db.close(); ok(out); };
      tx.onerror = () => fail(String(tx.error));
    };
  });`);
  if (r.err) throw new Error(`reading the database: ${r.err}`);
  return r.ok;
}

const pick = (counts, tables = DOCUMENT_TABLES) => Object.fromEntries(tables.map((t) => [t, counts[t]]));
const testId = (id) => `[data-testid=${id}]`;
const textOf = (app, id) => app.exec(`return document.querySelector(arguments[0])?.textContent ?? null`, testId(id));
const press = async (app, id) => app.click(await app.findCss(testId(id)));
const toasts = (app) => app.exec('return Array.from(document.querySelectorAll("[data-testid=toast-message]"), (e) => e.textContent)');

async function openManagePage(app, profile) {
  // The boot routes to its landing page first: a navigation started before it has landed would
  // be overtaken by the boot's own.
  await app.waitForLanding();
  await app.navigate(`velmar-app://localhost${MANAGE}`);
  await app.waitForLanding(MANAGE);
  // The page's own signals: the backup folder shown, then the summary box (or its absence)
  // following it once backupExists has answered.
  await app.waitFor(`return document.querySelector('${testId('backup-folder')}')?.textContent === ${JSON.stringify(exportsFolder(profile))}`, 20000);
  await app.waitFor(`return document.querySelector('${testId('reset-destination')}')?.textContent !== '...'`, 10000);
}

// A profile that the demo catalogue filled, started again without --demo so that nothing reseeds it.
async function demoProfile(name) {
  const profile = freshProfile(desktop, name);
  const seeding = await launch(desktop, profile, { args: ['--demo'] });
  let counts;
  try {
    await seeding.waitForLanding('/app');
    counts = await tableCounts(seeding);
  } finally {
    await seeding.close();
  }
  assert.ok(counts.tracks > 0 && counts.albums > 0, `demo seeded ${JSON.stringify(counts)}`);
  return { profile, counts };
}

const idle = `return !document.querySelector('${testId('status-indicator')}')`;

// A restore shows its status badge from the moment the question is answered Yes until it ends;
// the test may look only after it ended, or before it started. So the page records whether the
// badge has been shown since the press, and a restore has ended once it was shown and is gone.
const watchStatus = (app) =>
  app.exec(`window.__statusShown = false;
    window.__statusWatch?.disconnect();
    window.__statusWatch = new MutationObserver(() => { if (document.querySelector(arguments[0])) window.__statusShown = true; });
    window.__statusWatch.observe(document.body, { childList: true, subtree: true });
    return true;`, testId('status-indicator'));
const restoreEnded = `return window.__statusShown === true && ${idle.replace('return ', '')}`;

test('the database survives a restart; Backup writes database.json with what the profile holds', async () => {
  const { profile, counts: seeded } = await demoProfile('backup');
  const app = await launch(desktop, profile);
  try {
    await openManagePage(app, profile);
    assert.deepEqual(pick(await tableCounts(app)), pick(seeded), 'every table as it was before the restart');

    const file = join(exportsFolder(profile), 'database.json');
    assert.equal(existsSync(file), false);
    assert.equal(await textOf(app, 'backup-summary'), null, 'no previous backup box without a backup');
    assert.equal(await textOf(app, 'btn-backup'), 'Backup');
    await press(app, 'btn-backup');
    await app.waitFor(`return !!document.querySelector('${testId('backup-summary')}') && ${idle.replace('return ', '')}`, 30000);

    const doc = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(Object.keys(doc), ['version', 'export_date', 'total_albums', 'total_tracks', 'total_artists', 'total_likes', 'total_offline_albums', 'total_folders', ...DOCUMENT_TABLES]);
    assert.equal(doc.version, 66);
    assert.deepEqual(
      { albums: doc.total_albums, tracks: doc.total_tracks, artists: doc.total_artists, likes: doc.total_likes, downloads: doc.total_offline_albums, folders: doc.total_folders },
      { albums: seeded.albums, tracks: seeded.tracks, artists: seeded.artists, likes: seeded.likes, downloads: seeded.downloads, folders: seeded.folders }
    );
    assert.deepEqual(rowsOf(doc), pick(seeded));
    assert.equal(await textOf(app, 'backup-date'), doc.export_date);
    assert.equal(await textOf(app, 'backup-counts'), `${seeded.albums} albums, ${seeded.tracks} tracks, ${seeded.likes} likes, ${seeded.downloads} offline`);
    assert.deepEqual(await toasts(app), []);
  } finally {
    await app.close();
  }
});

let restoredProfile;
let restoredRows;

test('Restore asks first: No keeps the database, Yes brings in every row of the backup', async () => {
  const profile = freshProfile(desktop, 'restore');
  const doc = generatedBackup(exportsFolder(profile), 50);
  const app = await launch(desktop, profile);
  try {
    await openManagePage(app, profile);
    await app.waitFor(`return !!document.querySelector('${testId('backup-date')}')`);
    assert.equal(await textOf(app, 'backup-date'), doc.export_date);
    assert.equal(await textOf(app, 'backup-counts'), `${doc.total_albums} albums, ${doc.total_tracks} tracks, ${doc.total_likes} likes, ${doc.total_offline_albums} offline`);
    const empty = await tableCounts(app);
    assert.equal(empty.tracks, 0);

    await press(app, 'btn-restore');
    await answerDialog(desktop, 'Escape');
    await app.waitFor(idle);
    assert.deepEqual(await tableCounts(app), empty, 'No changes nothing');

    await watchStatus(app);
    await press(app, 'btn-restore');
    await answerDialog(desktop, 'Return');
    await app.waitFor(restoreEnded, 60000);
    const counts = await tableCounts(app);
    assert.deepEqual(pick(counts), rowsOf(doc));
    assert.deepEqual(await toasts(app), []);
    restoredProfile = profile;
    restoredRows = rowsOf(doc);
  } finally {
    await app.close();
  }
});

test('the restored rows are still there after the program starts again', async () => {
  assert.ok(restoredProfile, 'the restore test left a profile');
  const app = await launch(desktop, restoredProfile);
  try {
    // A backup carries no library registry: where the boot lands depends on that, not on the rows.
    await app.waitForLanding();
    assert.deepEqual(pick(await tableCounts(app)), restoredRows);
  } finally {
    await app.close();
  }
});

test('a 50,000-track backup restores completely', { timeout: 15 * 60 * 1000 }, async (t) => {
  const profile = freshProfile(desktop, 'restore-50k');
  const doc = generatedBackup(exportsFolder(profile), 5000);
  assert.ok(doc.total_tracks >= 50000, `generated ${doc.total_tracks} tracks`);
  const app = await launch(desktop, profile);
  try {
    await openManagePage(app, profile);
    await app.waitFor(`return document.querySelector('${testId('backup-counts')}')?.textContent.startsWith('${doc.total_albums} albums, ${doc.total_tracks} tracks')`, 60000);
    await watchStatus(app);
    await press(app, 'btn-restore');
    const pressedAt = await answerDialog(desktop, 'Return');
    await app.waitFor(restoreEnded, 10 * 60 * 1000);
    const seconds = (Date.now() - pressedAt) / 1000;
    t.diagnostic(`50k restore: ${doc.total_tracks} tracks, ${doc.total_albums} albums in ${seconds.toFixed(1)} s`);
    console.log(`MANAGE DATABASE E2E | 50k restore | ${doc.total_tracks} tracks | ${seconds.toFixed(1)} s`);
    assert.deepEqual(await toasts(app), []);
    assert.deepEqual(pick(await tableCounts(app)), rowsOf(doc));
  } finally {
    await app.close();
  }
});

test('Reset backs up, empties every table, forgets libraries and settings, and reloads the page', async () => {
  const { profile, counts: seeded } = await demoProfile('reset');
  const app = await launch(desktop, profile);
  try {
    await openManagePage(app, profile);
    const file = join(exportsFolder(profile), 'database.json');
    assert.equal(await textOf(app, 'reset-destination'), file);
    const deviceBefore = await textOf(app, 'device-id');
    assert.match(deviceBefore, /^Device: .+/);
    assert.ok((await app.exec('return Object.keys(localStorage)')).includes('library:demo-library'));
    await app.exec('window.__beforeReset = true');

    await press(app, 'btn-reset');
    await answerDialog(desktop, 'Escape');
    assert.equal(await textOf(app, 'btn-reset'), 'Reset Database');
    assert.deepEqual(pick(await tableCounts(app)), pick(seeded), 'No keeps everything');
    assert.equal(existsSync(file), false);

    await press(app, 'btn-reset');
    await answerDialog(desktop, 'Return');
    // The closing message comes only after the backup and the clearing.
    try {
      await answerDialog(desktop, 'Return', { timeoutMs: 30000 });
    } catch (e) {
      const log = (await app.output()).split('\n').filter((l) => /MANAGE|ERROR|WARN|Reset/.test(l));
      try {
        mkdirSync('test-output', { recursive: true });
        x11run(desktop, 'import', ['-window', 'root', 'test-output/reset-no-message.png']);
      } catch {}
      const counts = await Promise.race([tableCounts(app).catch((err) => String(err)), new Promise((r) => setTimeout(() => r('counts timed out'), 5000))]);
      throw new Error(`${e.message}; backup written: ${existsSync(file)}; counts: ${JSON.stringify(counts)}; toasts: ${JSON.stringify(await toasts(app))}; log: ${log.slice(-12).join(' / ')}`);
    }
    await app.waitFor(`return !window.__beforeReset && location.pathname === ${JSON.stringify(MANAGE)} && !!document.querySelector('${testId('device-id')}')`, 20000);

    const doc = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(rowsOf(doc), pick(seeded), 'the backup holds the data as it was');
    const after = await tableCounts(app);
    assert.deepEqual(Object.values(after).filter((n) => n !== 0), [], `every table empty: ${JSON.stringify(after)}`);
    assert.deepEqual(await app.exec('return Object.keys(localStorage).filter((k) => k.startsWith("library:"))'), []);
    const deviceAfter = await textOf(app, 'device-id');
    assert.match(deviceAfter, /^Device: .+/);
    assert.notEqual(deviceAfter, deviceBefore, 'a new device id');
    assert.match(await app.output(), /MANAGE DATABASE \| Reset confirmed \| false[\s\S]*MANAGE DATABASE \| Reset confirmed \| true/);
  } finally {
    await app.close();
  }
});

/** Every localStorage key with its text, once the start's search index is ready (it keeps a mark there). */
async function storedKeys(app) {
  await app.waitFor('return performance.getEntriesByName("search-index-ready").length > 0', 30000);
  const stored = await app.exec('return Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))');
  return Object.fromEntries(Object.keys(stored).sort().map((k) => [k, stored[k]]));
}

test('after a reset no key of before comes back: the queue, the player record, the download queue and the theme stay gone while the closing message waits', async () => {
  // What a first start writes by itself, for comparison.
  const fresh = freshProfile(desktop, 'first-start');
  const first = await launch(desktop, fresh);
  let firstKeys;
  try {
    await first.waitForLanding();
    firstKeys = await storedKeys(first);
  } finally {
    await first.close();
  }

  const { profile } = await demoProfile('reset-savers');
  const app = await launch(desktop, profile);
  try {
    await app.waitForLanding();
    // Something queued and playing, an album waiting for its copies and a dark theme, stored as the
    // page leaves (after the page's own savers) so that the manage page starts with them.
    await app.evaluate(`
      const db = await new Promise((ok) => { const r = indexedDB.open('velmar'); r.onsuccess = () => ok(r.result); });
      const [track] = await new Promise((ok) => { const r = db.transaction('tracks').objectStore('tracks').getAll(); r.onsuccess = () => ok(r.result); });
      db.close();
      window.addEventListener('beforeunload', () => {
        localStorage.setItem('queue', JSON.stringify([{ ...track, href: track.href ?? 'demo://track', index: 0 }]));
        localStorage.setItem('player', JSON.stringify({ currentTrack: 0, RelTime: '00:00:10', TrackDuration: '00:03:00', volume: 40 }));
        localStorage.setItem('downloadQueue', JSON.stringify([{ albumId: track.albumId, tracks: [track] }]));
        localStorage.setItem('theme-mode', 'dark');
      });`);
    await openManagePage(app, profile);
    await app.waitFor(`return !!document.querySelector('${testId('player-bar')}') && document.documentElement.dataset.theme === 'night'`);
    await app.exec('window.__beforeReset = true');

    await press(app, 'btn-reset');
    await answerDialog(desktop, 'Return');
    await waitForDialog(desktop);
    // The closing message waits for its OK while the player bar's saver comes round (every 5 s):
    // it has tried to write once the program says so, or has written.
    const playerSaved = (out) => /STORAGE \| Not written: the storage was cleared for a reload \| player/.test(out);
    await until(async () => playerSaved(await app.output()) || (await app.exec('return localStorage.getItem("player") !== null')), 'the player bar saving while the message waits', 20000);
    const during = await app.exec('return Object.keys(localStorage)');
    await answerDialog(desktop, 'Return');
    await app.waitFor(`return !window.__beforeReset && location.pathname === ${JSON.stringify(MANAGE)} && !!document.querySelector('${testId('device-id')}')`, 20000);

    assert.deepEqual(during, [], 'nothing written while the message waited');
    const afterKeys = await storedKeys(app);
    assert.deepEqual(Object.keys(afterKeys), Object.keys(firstKeys), 'the keys of a first start, and no other');
    for (const key of ['theme-mode', 'theme-fav-light', 'theme-fav-dark']) assert.equal(afterKeys[key], firstKeys[key], key);
    assert.equal(await app.exec('return document.documentElement.dataset.theme'), 'bumblebee');
  } finally {
    await app.close();
  }
});

/** An album folder of two one-second FLAC tracks titled "<word> One" and "<word> Two". */
function taggedAlbum(folder, title, word) {
  mkdirSync(folder, { recursive: true });
  ['One', 'Two'].forEach((name, i) => {
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `sine=frequency=${400 + 40 * i}:duration=1`, '-c:a', 'flac',
      '-metadata', `title=${word} ${name}`, '-metadata', 'artist=Orchard Keeper', '-metadata', 'album_artist=Orchard Keeper', '-metadata', `album=${title}`,
      '-metadata', `track=${i + 1}/2`, join(folder, `0${i + 1} ${name}.flac`)]);
  });
}

/**
 * A fresh profile with a folder library of one album whose tracks are titled "Lanternfish …",
 * added through its page, scanned and ingested; runs `body` with the page helpers, then ends.
 */
async function withFolderLibrary(name, body) {
  const music = join(desktop.root, `${name}-music`);
  taggedAlbum(join(music, 'Glass Orchard'), 'Glass Orchard', 'Lanternfish');
  const profile = freshProfile(desktop, name);
  // The folder chooser opens on the program's working folder (GTK's setting for it, in a settings
  // file of the profile's own).
  mkdirSync(join(profile.XDG_CONFIG_HOME, 'glib-2.0', 'settings'), { recursive: true });
  writeFileSync(join(profile.XDG_CONFIG_HOME, 'glib-2.0', 'settings', 'keyfile'), "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
  const app = await launch(desktop, profile, { cwd: music, env: { GSETTINGS_BACKEND: 'keyfile' } });
  const helpers = testIdHelpers(() => app);
  const { css, press, waitText } = helpers;
  // Search opened by a link of the page: the same run of the interface, whose index is at stake
  // (a fresh load would build it anew).
  const searchTitles = async (query) => {
    await app.exec(`const link = document.createElement('a'); link.href = '/app/search?q=' + encodeURIComponent(arguments[0]); document.body.append(link); link.click(); link.remove(); return true;`, query);
    await app.waitFor(`return location.pathname === '/app/search' && new URLSearchParams(location.search).get('q') === ${JSON.stringify(query)} && !!document.querySelector('${css('search-page')}:not([data-index-version="0"])') && (!!document.querySelector('${css('search-empty')}') || !!document.querySelector('${css('track-card')}'))`, 30000);
    return app.exec(`return Array.from(document.querySelectorAll('${css('track-card')} ${css('track-title')}'), (e) => e.textContent.trim()).sort()`);
  };
  // A match shows once its library's folder has been found there (the connectivity check's first
  // run comes a few seconds after the start).
  const searchFinds = (query, titles) =>
    until(async () => JSON.stringify(await searchTitles(query)) === JSON.stringify(titles), `search for "${query}" to list ${titles.join(', ')}`, 30000);
  const addFolderLibrary = async () => {
    await helpers.open('/app/library/new/files', 'add-folder-library-page');
    await press('btn-filesystem-browse');
    // It shows the working folder from the start, nothing selected: Return takes that folder.
    await answerDialog(desktop, 'Return', { title: 'Select Music Folder' });
    await app.waitFor(`return document.querySelector('#folder-path')?.value === ${JSON.stringify(music)} && !document.querySelector('${css('btn-filesystem-add-import')}').disabled`);
    await press('btn-filesystem-add-import');
    await app.waitFor(`return !!document.querySelector('${css('scan-result')}')`, 60000);
    await press('btn-ingest-metadata');
    await app.waitFor(`return /^\\/app\\/library\\/filesystem-[0-9a-f]{8}$/.test(location.pathname) && !!document.querySelector('${css('library-detail-page')}')`);
    await waitText('folders-complete', '1', 60000);
    await waitText('library-sync-label', 'Idle', 60000);
  };
  const openManage = async () => {
    await helpers.open(MANAGE, 'btn-reset');
    await app.waitFor(`return document.querySelector('${testId('reset-destination')}')?.textContent !== '...'`, 20000);
  };
  const restoreFromFolder = async () => {
    await openManage();
    await app.waitFor(`return !!document.querySelector('${testId('backup-date')}')`, 20000);
    await watchStatus(app);
    await press('btn-restore');
    await answerDialog(desktop, 'Return');
    await app.waitFor(restoreEnded, 60000);
  };
  try {
    await app.waitForLanding();
    await addFolderLibrary();
    await searchFinds('Lanternfish', ['Lanternfish One', 'Lanternfish Two']);
    await body({ app, profile, press, searchTitles, searchFinds, addFolderLibrary, openManage, restoreFromFolder });
  } finally {
    await app.close();
    rmSync(music, { recursive: true, force: true });
  }
}

test('a restore while the library is registered: search finds the restored tracks at once, and no longer the replaced ones', async () => {
  await withFolderLibrary('restore-search', async ({ app, profile, press, searchTitles, searchFinds, openManage, restoreFromFolder }) => {
    await openManage();
    await press('btn-backup');
    await app.waitFor(`return !!document.querySelector('${testId('backup-summary')}') && ${idle.replace('return ', '')}`, 30000);
    // The backup's tracks carry other titles: after the restore, search must tell.
    const file = join(exportsFolder(profile), 'database.json');
    const doc = JSON.parse(readFileSync(file, 'utf8'));
    for (const track of doc.tracks) track.title = track.title.replace('Lanternfish', 'Quillback');
    writeFileSync(file, JSON.stringify(doc));
    await restoreFromFolder();
    await searchFinds('Quillback', ['Quillback One', 'Quillback Two']);
    assert.deepEqual(await searchTitles('Lanternfish'), []);
  });
});

test('restored music is found by search once its folder is added again, though nothing is read anew', async () => {
  await withFolderLibrary('readd-search', async ({ app, press, searchTitles, searchFinds, addFolderLibrary, openManage, restoreFromFolder }) => {
    // Reset (its backup holds the album), then restore that backup: the album is back, its
    // library is not registered yet, so search leaves it out.
    await openManage();
    await app.exec('window.__beforeReset = true');
    await press('btn-reset');
    await answerDialog(desktop, 'Return');
    await answerDialog(desktop, 'Return', { timeoutMs: 30000 });
    await app.waitFor(`return !window.__beforeReset && !!document.querySelector('${testId('device-id')}')`, 20000);
    await restoreFromFolder();
    assert.deepEqual(await searchTitles('Lanternfish'), []);
    // The same folder added again: its folder is known and complete, so nothing is read anew.
    await addFolderLibrary();
    await searchFinds('Lanternfish', ['Lanternfish One', 'Lanternfish Two']);
  });
});

