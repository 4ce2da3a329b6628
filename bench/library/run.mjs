#!/usr/bin/env node
// The library pages' benchmarks, each beside a baseline measured in the same run:
//   1. the libraries page's first paint in Debian's Chromium (the program's build/web with the
//      fake native host; run `npx vite build` first) with 50 libraries of the three types, beside
//      the same page with none;
//   2. one connectivity run over 10 SMB libraries in the real program against a real smbd (10 guest
//      shares on loopback), beside one check of one of those shares: the run asks the proxy and
//      the share of each library in turn, so it should cost about ten checks, not more.
// Runs in a private network namespace (as root: smbd, and the SMB proxy's port is its own).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runScriptInsidePrivateLan } from '../../tests/e2e/lib/private-lan.mjs';

runScriptInsidePrivateLan(import.meta.url);

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = await import('playwright-core');
const { startStaticServer } = await import('../../tests/pages/lib/static-server.mjs');
const { fakeNativeHost } = await import('../../tests/pages/fake-native-host.js');
const { startDesktop, freshProfile } = await import('../../tests/e2e/lib/desktop.mjs');
const { launch } = await import('../../tests/e2e/lib/webdriver.mjs');
const { startKeyring } = await import('../../tests/e2e/lib/keyring.mjs');
const { startSamba, freePort } = await import('../../tests/e2e/lib/samba.mjs');
const { interfaceBundle } = await import('../../tests/e2e/lib/interface-bundle.mjs');

const LIBRARIES = 50;
const SMB_LIBRARIES = 10;
const PAINT_RUNS = 9;
const ms = (v) => `${v.toFixed(1)} ms`;
const median = (list) => { const s = [...list].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const figures = [];

/** 50 libraries as the registry keeps them: DLNA servers, SMB shares and local folders. */
function libraries(count) {
  return Array.from({ length: count }, (_, i) => {
    const n = String(i).padStart(2, '0');
    if (i % 3 === 0) return { libraryId: `uuid:4d696e69-444c-164e-9d41-0000000000${n}`, type: 'dlna', friendlyName: `Server ${n}`, ip: `192.168.1.${i + 10}`, tailscaleIp: `100.64.0.${i + 1}`, lanAvailable: true, tailscaleAvailable: false, href: `http://192.168.1.${i + 10}:8200/rootDesc.xml`, enabled: true };
    if (i % 3 === 1) return { libraryId: `smb-000000${n}`, type: 'smb', friendlyName: `Share ${n}`, host: `nas-${n}.local`, share: 'music', username: i % 2 ? 'ann' : '', port: 445, proxyAvailable: true, lanAvailable: i % 4 !== 1, enabled: i % 5 !== 1 };
    return { libraryId: `filesystem-0000${n}ab`, type: 'filesystem', friendlyName: `Folder ${n}`, rootPath: `/srv/music/folder ${n}`, pathAvailable: i % 7 !== 2, enabled: true };
  });
}

async function librariesPagePaint() {
  const server = await startStaticServer(join(root, 'build/web'));
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
  try {
    const measure = async (count) => {
      const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
      await context.addInitScript(fakeNativeHost, {});
      await context.addInitScript(() => {
        // When the page first shows what it lists: every row, or the three empty lines.
        window.__shown = null;
        new MutationObserver(() => {
          if (window.__shown !== null || !document.querySelector('[data-testid="libraries-page"]')) return;
          const rows = document.querySelectorAll('[data-testid="library-row"]').length;
          const empty = document.querySelectorAll('[data-testid^="no-"][data-testid$="-libraries"]').length;
          if (rows === window.__expect || (window.__expect === 0 && empty === 3)) window.__shown = performance.now();
        }).observe(document, { childList: true, subtree: true });
      });
      const page = await context.newPage();
      await page.goto(`${server.url}/app/search`);
      await page.getByTestId('search-page').waitFor();
      await page.evaluate((list) => { for (const l of list) localStorage.setItem('library:' + l.libraryId, JSON.stringify(l)); }, libraries(count));
      await context.addInitScript((n) => { window.__expect = n; }, count);
      const runs = [];
      for (let i = 0; i < PAINT_RUNS + 1; i++) {
        await page.goto(`${server.url}/app/libraries`);
        await page.waitForFunction(() => window.__shown !== null, undefined, { timeout: 60000 }).catch(async (error) => {
          // Say what the page showed instead, so a run that never got there can be told apart.
          const seen = await page.evaluate(() => ({ path: location.pathname, page: !!document.querySelector('[data-testid="libraries-page"]'), rows: document.querySelectorAll('[data-testid="library-row"]').length })).catch(() => null);
          throw new Error(`the libraries page did not show ${count} rows within 60 s (it showed ${JSON.stringify(seen)}): ${error.message}`);
        });
        const rows = await page.getByTestId('library-row').count();
        if (rows !== count) throw new Error(`the libraries page shows ${rows} rows, not ${count}`);
        const run = await page.evaluate(() => ({ fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN, shown: window.__shown }));
        if (i > 0) runs.push(run); // the first load warms the cache
      }
      await context.close();
      return `${ms(median(runs.map((r) => r.shown)))} (first contentful paint ${ms(median(runs.map((r) => r.fcp)))})`;
    };
    figures.push([`libraries page, ${LIBRARIES} libraries: every row shown (median of ${PAINT_RUNS})`, await measure(LIBRARIES)]);
    figures.push([`baseline: libraries page, no library: the empty lists shown (median of ${PAINT_RUNS})`, await measure(0)]);
  } finally {
    await browser.close();
    await server.close();
  }
}

async function connectivityRun() {
  const work = mkdtempSync(join(tmpdir(), 'velmar-library-bench-'));
  let samba, desktop, keyring, app;
  try {
    mkdirSync(join(work, 'music', 'Album'), { recursive: true });
    writeFileSync(join(work, 'music', 'Album', 'track.flac'), Buffer.alloc(1024));
    execFileSync('chmod', ['-R', 'a+rX', work]);
    const port = await freePort();
    const shares = Object.fromEntries(Array.from({ length: SMB_LIBRARIES }, (_, i) => [`music${i}`, { path: join(work, 'music') }]));
    samba = await startSamba({ root: join(work, 'samba'), port, shares });
    desktop = await startDesktop();
    const profile = freshProfile(desktop);
    keyring = startKeyring({ ...desktop.env, ...profile });
    await keyring.ready;
    app = await launch(desktop, profile);
    await app.waitForLanding(undefined, 60000);
    await app.exec(await interfaceBundle('bench/library/connectivity-operations.ts', 'VelmarConnectivity'));
    // The bundle's own registry holds the ten libraries; the program's (loaded at its start) knows
    // none, so its own poller checks nothing meanwhile.
    const answer = await app.evaluate(`const ops = window.VelmarConnectivity;
      ops.loadLibraryRegistry();
      for (let i = 0; i < ${SMB_LIBRARIES}; i++) await ops.addSmbLibrary({ host: '127.0.0.1', share: 'music' + i, username: '', password: '', port: args[0], friendlyName: 'Share ' + i });
      await ops.restartSmbProxy({ stop: false });
      const time = async (fn) => { const t0 = performance.now(); await fn(); return performance.now() - t0; };
      const one = () => ops.checkSmbShare({ host: '127.0.0.1', share: 'music0', port: args[0] });
      if (!(await one())) throw new Error('the share does not answer');
      const single = [];
      for (let i = 0; i < 11; i++) single.push(await time(one));
      const runs = [];
      for (let i = 0; i < 6; i++) runs.push(await time(() => ops.checkLibrariesConnectivity()));
      const flags = ops.listLibraries({ disabled: false }).map((l) => [l.proxyAvailable, l.lanAvailable]);
      return { single: single.slice(1), runs: runs.slice(1), flags };`, port);
    if (answer.err) throw new Error(`in the page: ${JSON.stringify(answer.err)}`);
    const { single, runs, flags } = answer.ok;
    if (flags.length !== SMB_LIBRARIES || flags.some(([proxy, lan]) => proxy !== true || lan !== true)) throw new Error(`the run did not find every library reachable: ${JSON.stringify(flags)}`);
    const one = median(single);
    const run = median(runs);
    figures.push([`one connectivity run over ${SMB_LIBRARIES} SMB libraries (median of ${runs.length})`, `${ms(run)} (${ms(run / SMB_LIBRARIES)} a library)`]);
    figures.push([`baseline: one check_smb_connectivity call (median of ${single.length})`, `${ms(one)}; the run is ${(run / (SMB_LIBRARIES * one)).toFixed(2)} × ${SMB_LIBRARIES} calls`]);
  } finally {
    await app?.close();
    keyring?.stop();
    await desktop?.stop();
    await samba?.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

await librariesPagePaint();
await connectivityRun();
console.log(['', 'LIBRARY PAGES BENCH', ...figures.map(([label, value]) => `  ${label.padEnd(78)} ${value}`)].join('\n'));
