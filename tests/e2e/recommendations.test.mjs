// Recommendations in the real program: a key typed on the settings page lands in a real keyring,
// and the album page's wand builds a list against the loopback fakes of the web service (which
// keeps its 1 s limit) and of a chat-completions endpoint on the interface's default address,
// 127.0.0.1:11434. That port is a common one of local model servers, so the whole test runs in a
// network namespace of its own with nothing but loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { insideNamespace } from './lib/private-lan.mjs';

if (await insideNamespace(import.meta.url, { name: 'recommendations, in a loopback-only network namespace', timeout: 300000, mark: 'VELMAR_LOOPBACK_NETNS', setup: 'ip link set lo up' })) {
  const { startDesktop, freshProfile } = await import('./lib/desktop.mjs');
  const { launch } = await import('./lib/webdriver.mjs');
  const { startKeyring } = await import('./lib/keyring.mjs');
  const { startMetadataServices } = await import('../fakes/metadata-services.mjs');
  const { startLlmFake } = await import('../fakes/llm.mjs');

  const KEY = 'sk-e2e-7f3a9c';
  const LIBRARY = { libraryId: 'lib-e2e', type: 'filesystem', enabled: false, friendlyName: 'E2E', pathAvailable: true };
  const SEED = {
    albumId: 'album-seed', indexType: 'album', title: 'Harbour Lights', albumartist: 'Ida Marlowe', albumartists: ['Ida Marlowe'], artistId: 'artist-1',
    genre: 'jazz-blues', year: 1959, releasecountry: 'GB', libraryId: LIBRARY.libraryId, libraryIds: [LIBRARY.libraryId], tracks: 0,
    musicbrainz: { status: 'none', matchedAt: '' }
  };

  let desktop, profile, keyring, app, fakes, llm;
  const testId = (id) => `[data-testid="${id}"]`;
  const click = async (id) => app.click(await app.findCss(testId(id)));
  const secretTool = (account) => {
    try {
      return execFileSync('secret-tool', ['lookup', 'account', account], { env: { ...desktop.env, ...profile }, encoding: 'utf8' });
    } catch {
      return null;
    }
  };
  async function until(check, what, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    while (!check()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  const open = async (path, readyTestId) => {
    await app.exec('location.assign(arguments[0])', path);
    await app.waitFor(`return location.pathname === ${JSON.stringify(path)} && !!document.querySelector('${testId(readyTestId)}')`, 30000);
  };

  before(async () => {
    assert.deepEqual(execFileSync('ip', ['-o', 'link', 'show'], { encoding: 'utf8' }).trim().split('\n').map((l) => l.split(':')[1].trim()), ['lo']);
    [fakes, llm] = await Promise.all([startMetadataServices(), startLlmFake({ port: 11434 })]);
    llm.setDefault({ rankEcho: true });
    desktop = await startDesktop();
    profile = freshProfile(desktop);
    keyring = startKeyring({ ...desktop.env, ...profile });
    await keyring.ready;
    app = await launch(desktop, profile);
    await app.waitForLanding();
    await app.exec('localStorage.setItem("service-endpoints", arguments[0]); localStorage.setItem("library:" + arguments[1].libraryId, JSON.stringify(arguments[1]));', JSON.stringify(fakes.endpoints), LIBRARY);
    const put = await app.evaluate(`return await new Promise((ok, fail) => {
      const request = indexedDB.open('velmar');
      request.onerror = () => fail(String(request.error));
      request.onsuccess = () => {
        const db = request.result;
        const tx = db.transaction('albums', 'readwrite');
        tx.objectStore('albums').put(args[0]);
        tx.oncomplete = () => { db.close(); ok(true); };
        tx.onerror = () => fail(String(tx.error));
      };
    });`, SEED);
    assert.deepEqual(put, { ok: true });
  });

  after(async () => {
    await app?.close();
    keyring?.stop();
    await desktop?.stop();
    await Promise.all([fakes?.close(), llm?.close()]);
  });

  test('a typed key lands in the keyring only; the wand builds a list, ranked by the model on the default endpoint with that key', { timeout: 120000 }, async () => {
    await open('/app/settings/advanced', 'llm-key');
    await click('llm-key');
    await app.type(await app.findCss(testId('llm-key')), KEY);
    await click('llm-model'); // leaving the field commits it
    await until(() => secretTool('llm-api-key') === KEY, 'the key in the keyring');
    await click('llm-mode-rank');
    await app.waitFor('return JSON.parse(localStorage.getItem("llm") ?? "{}").rankOnly === true');
    const settings = JSON.parse(await app.exec('return localStorage.getItem("llm")'));
    assert.deepEqual(settings, { apiUrl: '', model: '', queriesOnly: false, both: false, rankOnly: true });

    await open('/app/album/album-seed', 'similar-albums');
    assert.equal(await app.exec(`return document.querySelector('${testId('similar-albums')}').title`), 'Find similar albums');
    await click('similar-albums');
    await app.waitFor(`return location.pathname === '/app/album/album-seed/recommended' && document.querySelector('${testId('similar-albums-page')}')?.dataset.state === 'list'`, 60000);
    assert.equal(await app.exec(`return document.querySelectorAll('${testId('reco-item')}').length`), 20);
    assert.equal(await app.exec(`return document.querySelector('${testId('page-header')} h1').textContent.trim()`), 'Similar to Harbour Lights by Ida Marlowe');

    // three paced searches, then one ranking request to the default endpoint carrying the key
    const ws = fakes.webServiceLog();
    assert.deepEqual(ws.map((e) => e.status), [200, 200, 200]);
    for (let i = 1; i < ws.length; i++) assert.ok(ws[i].time - ws[i - 1].time >= 1000, `gap ${i}`);
    assert.equal(llm.log.length, 1);
    assert.equal(llm.log[0].headers.host, '127.0.0.1:11434');
    assert.equal(llm.log[0].headers.authorization, `Bearer ${KEY}`);
    assert.equal(llm.log[0].body.model, 'glm-4-air');

    // the key is nowhere but in the keyring: not in localStorage, the stored run or the log
    const stored = await app.exec('const all = {}; for (let i = 0; i < localStorage.length; i++) all[localStorage.key(i)] = localStorage.getItem(localStorage.key(i)); return JSON.stringify(all);');
    assert.equal(stored.includes(KEY), false);
    const runs = await app.evaluate(`return await new Promise((ok) => { const r = indexedDB.open('velmar'); r.onsuccess = () => { const q = r.result.transaction('recommendations').objectStore('recommendations').getAll(); q.onsuccess = () => { r.result.close(); ok(JSON.stringify(q.result)); }; }; });`);
    assert.equal(runs.ok.includes(KEY), false);
    assert.match(runs.ok, /three-queries-local-mix/);
    const output = await app.output();
    assert.match(output, /LLM RESPONSE \|/);
    assert.equal(output.includes(KEY), false);
  });
}
