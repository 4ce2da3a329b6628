// The interface's boot, first routing and global shortcuts in the real program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, freshProfile, x11, sleep } from './lib/desktop.mjs';
import { launch } from './lib/webdriver.mjs';
import { start, waitForWindow } from './lib/program.mjs';

let desktop;
before(async () => {
  desktop = await startDesktop();
});
after(async () => {
  await desktop?.stop();
});

const countIn = (app, store) =>
  app.evaluate(
    `return await new Promise((ok, fail) => {
      const r = indexedDB.open('velmar');
      r.onerror = () => fail(String(r.error));
      r.onsuccess = () => { const c = r.result.transaction(args[0]).objectStore(args[0]).count(); c.onsuccess = () => { ok(c.result); r.result.close(); }; };
    });`,
    store
  );

test('a fresh profile lands on the desktop welcome page; boot and root layout lines reach standard output', async () => {
  const app = await launch(desktop, freshProfile(desktop, 'fresh'));
  try {
    await app.waitFor('return location.pathname === "/app/welcome/desktop" && !!document.querySelector("[data-testid=welcome-desktop]")', 20000);
    const text = await app.exec('return document.querySelector("[data-testid=welcome-desktop]").textContent');
    assert.match(text, /Hello, Collector/);
    assert.match(text, /Welcome to Velmar\. Start by adding a music library below\./);
    await sleep(500);
    const out = await app.output();
    assert.match(out, /HOOK BOOT \|/);
    assert.match(out, /LAYOUT ROOT \|/);

    await app.exec('location.href = "/app/nowhere/at-all"');
    await app.waitFor('return !!document.querySelector("[data-testid=root-error]")', 15000);
    assert.equal(await app.exec('return document.querySelector("[data-testid=root-error] h1").textContent'), '404');
    assert.match(await app.exec('return document.querySelector("[data-testid=root-error] p").textContent'), /Not found: \/app\/nowhere\/at-all/);
  } finally {
    await app.close();
  }
});

test('--demo lands on the home page with 20 artists; a second --demo start adds nothing', async () => {
  const profile = freshProfile(desktop, 'demo');
  const first = await launch(desktop, profile, { args: ['--demo'] });
  let counts;
  try {
    await first.waitFor('return location.pathname === "/app" && !!document.querySelector("[data-testid=app-layout]")', 20000);
    counts = { artists: (await countIn(first, 'artists')).ok, albums: (await countIn(first, 'albums')).ok, tracks: (await countIn(first, 'tracks')).ok };
    assert.equal(counts.artists, 20);
    assert.ok(counts.albums >= 20 && counts.albums <= 100, `albums ${counts.albums}`);
    // Once the search index is built the layout starts the export server. Its port is fixed, so
    // another real-program test running at the same time may hold it: only that failure is allowed.
    const started = /SYNC SERVER \| (Started successfully|Failed to start)/;
    const end = Date.now() + 30000;
    while (!started.test(await first.output()) && Date.now() < end) await sleep(100);
    const out = await first.output();
    if (!/SYNC SERVER \| Failed to start:[^\n]*Address already in use/.test(out)) {
      assert.match(out, /SYNC SERVER \| Started successfully/);
      assert.doesNotMatch(out, /\[ERROR\][^\n]*SYNC SERVER/);
    }
  } finally {
    await first.close();
  }
  const second = await launch(desktop, profile, { args: ['--demo'] });
  try {
    await second.waitFor('return location.pathname === "/app" && !!document.querySelector("[data-testid=app-layout]")', 20000);
    const again = { artists: (await countIn(second, 'artists')).ok, albums: (await countIn(second, 'albums')).ok, tracks: (await countIn(second, 'tracks')).ok };
    assert.deepEqual(again, counts);
    const libraries = await second.exec('return Object.keys(localStorage).filter((k) => k.startsWith("library:"))');
    assert.deepEqual(libraries, ['library:demo-library']);
    assert.match(await second.output(), /DEMO \| Database already populated\. Skipping generation\./);
  } finally {
    await second.close();
  }
});

test('Ctrl+Q closes the program with status 0', async () => {
  const own = await startDesktop();
  try {
    const p = start(own, freshProfile(own, 'quit'));
    const id = await waitForWindow(own, p.child.pid);
    const end = Date.now() + 20000;
    while (!/HOOK BOOT \|/.test(p.stdout) && Date.now() < end) await sleep(100);
    assert.match(p.stdout, /HOOK BOOT \|/);
    await sleep(1500);
    x11(own, 'xdotool', ['windowactivate', '--sync', id]);
    x11(own, 'xdotool', ['mousemove', '--window', id, '200', '200', 'click', '1']);
    x11(own, 'xdotool', ['key', '--clearmodifiers', 'ctrl+q']);
    const { code } = await Promise.race([p.exited, sleep(10000).then(() => ({ code: 'still running' }))]);
    if (code === 'still running') p.child.kill();
    assert.equal(code, 0);
  } finally {
    await own.stop();
  }
});
