// The interface's boot, first routing and global shortcuts in the real program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, freshProfile, x11, within } from './lib/desktop.mjs';
import { launch } from './lib/webdriver.mjs';
import { start, waitForWindow, LANDED_LINE } from './lib/program.mjs';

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
    await app.waitForLanding('/app/welcome/desktop');
    const text = await app.exec('return document.querySelector("[data-testid=welcome-desktop]").textContent');
    assert.match(text, /Hello, Collector/);
    assert.match(text, /Welcome to Velmar\. Start by adding a music library below\./);
    // Both lines come before the landing; they reach the log through the driver's pipe.
    await app.waitForOutput(/HOOK BOOT \|[\s\S]*LAYOUT ROOT \||LAYOUT ROOT \|[\s\S]*HOOK BOOT \|/);

    await app.navigate('velmar-app://localhost/app/nowhere/at-all');
    await app.waitForLanding('/app/nowhere/at-all');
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
    await first.waitForLanding('/app');
    counts = { artists: (await countIn(first, 'artists')).ok, albums: (await countIn(first, 'albums')).ok, tracks: (await countIn(first, 'tracks')).ok };
    assert.equal(counts.artists, 20);
    assert.ok(counts.albums >= 20 && counts.albums <= 100, `albums ${counts.albums}`);
    // Once the search index is built the layout starts the export server. Its port is fixed, so
    // another real-program test running at the same time may hold it: only that failure is allowed.
    const out = await first.waitForOutput(/SYNC SERVER \| (Started successfully|Failed to start)/, 30000);
    if (!/SYNC SERVER \| Failed to start:[^\n]*Address already in use/.test(out)) {
      assert.match(out, /SYNC SERVER \| Started successfully/);
      assert.doesNotMatch(out, /\[ERROR\][^\n]*SYNC SERVER/);
    }
  } finally {
    await first.close();
  }
  const second = await launch(desktop, profile, { args: ['--demo'] });
  try {
    await second.waitForLanding('/app');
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
    // The shortcut is bound by the boot: the key is pressed once the boot has landed.
    await p.waitForOutput(LANDED_LINE);
    x11(own, 'xdotool', ['windowactivate', '--sync', id]);
    x11(own, 'xdotool', ['mousemove', '--window', id, '200', '200', 'click', '1']);
    x11(own, 'xdotool', ['key', '--clearmodifiers', 'ctrl+q']);
    try {
      const { code } = await within(p.exited, 30000, 'the program to end after Ctrl+Q');
      assert.equal(code, 0);
    } finally {
      if (p.child.exitCode === null) p.child.kill('SIGKILL');
    }
  } finally {
    await own.stop();
  }
});
