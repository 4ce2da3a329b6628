#!/usr/bin/env node
// Device sync in the real program on a private LAN, each figure beside a baseline measured in the
// same run:
//   1. a 50,000-track library (bench/db/make-backup.mjs) downloaded from the export server to the
//      last byte by curl: the time to the first byte (the document built and written, the goal
//      1.5 s), the time from the first byte to the last beside python3's http.server serving the
//      same file, and the peak memory of the program's processes beside their idle figures;
//   2. its import on a second program instance (confirm to "All systems ready.", with its steps),
//      and the restore of the same collection's backup through the manage page on that instance,
//      each beside the same rows written in batches of 2000 rows a transaction into an empty
//      database of the same tables and indexes in that page;
//   3. the welcome page's time to "Network libraries found", beside gssdp-discover's first answer
//      from minidlna.
//   node bench/sync/run.mjs [--albums 5000] [--runs 3]   (as root: a private network namespace)
import { runScriptInsidePrivateLan } from '../../tests/e2e/lib/private-lan.mjs';

runScriptInsidePrivateLan(import.meta.url);

const { execFileSync, spawn, spawnSync } = await import('node:child_process');
const { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } = await import('node:fs');
const { loadavg } = await import('node:os');
const { join } = await import('node:path');
const { startDesktop, freshProfile, sleep } = await import('../../tests/e2e/lib/desktop.mjs');
const { launch } = await import('../../tests/e2e/lib/webdriver.mjs');
const { runnerImport } = await import('vite');
const { answerDialog } = await import('../../tests/e2e/lib/dialogs.mjs');
const { LAN_ADDRESS } = await import('../../tests/e2e/lib/private-lan.mjs');

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) : fallback);
const ALBUMS = option('--albums', 5000);
const RUNS = option('--runs', 3);
const EXPORT = `http://${LAN_ADDRESS}:41235/download/db`;
const BASELINE_PORT = 8765;
// The tables of the sync document and of the backup, and the program's version-66 tables and indexes.
const SYNC_TABLES = ['artists', 'albums', 'tracks', 'playlists', 'playlistTracks'];
const ROOT = new URL('../..', import.meta.url).pathname;
const viteOptions = { root: ROOT, configFile: false, logLevel: 'warn' };
const { module: schema } = await runnerImport(join(ROOT, 'web/db/schema.ts'), viteOptions);
const { module: transfer } = await runnerImport(join(ROOT, 'web/db/transfer.ts'), viteOptions);
const STORES = Object.assign({}, ...schema.DECLARED_VERSIONS.map((v) => v.stores));
const BACKUP_TABLES = [...transfer.EXPORTED_TABLES];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (kib) => (kib / 1024).toFixed(1);
const testId = (id) => `[data-testid="${id}"]`;
const children = [];
let desktop, busB, appA, appB;

async function until(check, what, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch {}
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/** The processes started under this profile (the program and its web processes), by their environment. */
function processesOf(profile) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (!env.includes(`HOME=${profile.HOME}`)) continue;
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (name === 'velmar' || (name.startsWith('WebKit') && name !== 'WebKitWebDriver')) found.push({ pid, name });
    } catch {}
  }
  return found;
}
const status = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
const cpuTicks = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ').slice(11, 13).reduce((n, t) => n + Number(t), 0);
/** Until none of the processes used more than a tenth of a CPU over half a second (at most two minutes). */
async function settled(processes) {
  const end = Date.now() + 120000;
  for (;;) {
    const before = processes.map((p) => cpuTicks(p.pid));
    await sleep(500);
    const busiest = Math.max(...processes.map((p, i) => cpuTicks(p.pid) - before[i]));
    if (busiest <= 5 || Date.now() > end) return;
  }
}
// Writing 5 resets a process's peak resident size, so that the peak read afterwards is this request's.
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');

/** curl to the last byte, in a Python parent that reads curl's peak resident size when it ends. */
function curl(url, out = '/dev/null') {
  const script = `import resource, subprocess, sys
r = subprocess.run(["curl", "-s", "-o", sys.argv[2], "-w", "%{http_code} %{time_starttransfer} %{time_total} %{size_download}", sys.argv[1]], capture_output=True, text=True)
print(r.stdout, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)`;
  const [code, firstByte, seconds, bytes, peakKib] = execFileSync('python3', ['-c', script, url, out], { encoding: 'utf8' }).trim().split(/\s+/);
  if (code !== '200') throw new Error(`${url} answered ${code}`);
  const ms = Number(seconds) * 1000;
  const firstMs = Number(firstByte) * 1000;
  return { ms, firstMs, bodyMs: ms - firstMs, bytes: Number(bytes), curlPeakKib: Number(peakKib) };
}

/**
 * The baseline of a document's import: the same rows written in batches of 2000, one transaction
 * each, table after table, into an empty database of the program's tables and indexes in the
 * same page. The rows are read from the program's database first (untimed). Answers seconds.
 */
async function batchedWrites(app, tables) {
  const r = await app.evaluate(`const [stores, tables] = args;
    const request = (r) => new Promise((ok, fail) => { r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
    const finished = (tx) => new Promise((ok, fail) => { tx.oncomplete = ok; tx.onerror = tx.onabort = () => fail(tx.error); });
    const source = await request(indexedDB.open('velmar'));
    const rows = {};
    for (const t of tables) rows[t] = await request(source.transaction(t).objectStore(t).getAll());
    source.close();
    await request(indexedDB.deleteDatabase('velmar-baseline'));
    const opening = indexedDB.open('velmar-baseline', 1);
    opening.onupgradeneeded = () => {
      for (const [name, spec] of Object.entries(stores)) {
        const [primary, ...indexes] = spec.split(',').map((s) => s.trim()).filter(Boolean);
        const store = opening.result.createObjectStore(name, primary.startsWith('++') ? { keyPath: primary.slice(2), autoIncrement: true } : { keyPath: primary });
        for (const index of indexes) store.createIndex(index, index.startsWith('[') ? index.slice(1, -1).split('+') : index);
      }
    };
    const db = await request(opening);
    const t0 = performance.now();
    for (const t of tables) {
      for (let i = 0; i < rows[t].length; i += 2000) {
        const tx = db.transaction(t, 'readwrite');
        const store = tx.objectStore(t);
        for (const row of rows[t].slice(i, i + 2000)) store.put(row);
        await finished(tx);
      }
    }
    const ms = performance.now() - t0;
    db.close();
    await request(indexedDB.deleteDatabase('velmar-baseline'));
    return { ms, rows: Object.values(rows).reduce((n, list) => n + list.length, 0) };`, STORES, tables);
  if (r.err) throw new Error(`the batched writes: ${r.err}`);
  return r.ok;
}

function service(command, argv, options = {}) {
  const child = spawn(command, argv, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  child.output = '';
  child.stdout.on('data', (d) => (child.output += d));
  child.stderr.on('data', (d) => (child.output += d));
  children.push(child);
  return child;
}

async function tableCounts(app) {
  const r = await app.evaluate(`return await new Promise((ok, fail) => {
    const open = indexedDB.open('velmar');
    open.onerror = () => fail(String(open.error));
    open.onsuccess = () => {
      const db = open.result, out = {}, tx = db.transaction(['albums', 'tracks']);
      for (const n of ['albums', 'tracks']) { const c = tx.objectStore(n).count(); c.onsuccess = () => (out[n] = c.result); }
      tx.oncomplete = () => { db.close(); ok(out); };
    };
  });`);
  if (r.err) throw new Error(r.err);
  return r.ok;
}

/** Restores the backup in the profile's exports folder through the manage page; answers the milliseconds from Yes to its end. */
async function restoreThroughManagePage(app) {
  await app.exec('window.__leaving = true; location.href = "/app/libraries/manage"');
  await app.waitFor('return !window.__leaving && document.readyState === "complete"', 60000);
  await app.waitFor(`return document.querySelector('${testId('backup-counts')}')?.textContent.includes('tracks')`, 120000);
  await app.exec(`window.__statusShown = false; new MutationObserver(() => { if (document.querySelector('${testId('status-indicator')}')) window.__statusShown = true; }).observe(document.body, { childList: true, subtree: true });`);
  await app.click(await app.findCss(testId('btn-restore')));
  const pressedAt = await answerDialog(desktop, 'Return');
  await app.waitFor(`return window.__statusShown === true && !document.querySelector('${testId('status-indicator')}')`, 15 * 60 * 1000);
  return Date.now() - pressedAt;
}

async function main() {
  desktop = await startDesktop();
  const [address, pid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { encoding: 'utf8' }).trim().split('\n');
  busB = { address: address.trim(), pid: Number(pid) };
  const profileA = freshProfile(desktop, 'desktop-a');
  const profileB = freshProfile(desktop, 'device-b');
  const work = join(desktop.root, 'bench');
  mkdirSync(work, { recursive: true });

  // The desktop: a 50,000-track collection, restored through the manage page.
  const exportsOf = (profile) => join(profile.XDG_DATA_HOME, 'org.velmar.app', 'exports');
  execFileSync(process.execPath, ['bench/db/make-backup.mjs', '--albums', String(ALBUMS), '--out', exportsOf(profileA)], { stdio: 'ignore' });
  mkdirSync(exportsOf(profileB), { recursive: true });
  copyFileSync(join(exportsOf(profileA), 'database.json'), join(exportsOf(profileB), 'database.json'));
  appA = await launch(desktop, profileA);
  await appA.waitForLanding();
  await until(async () => /SYNC SERVER \| (Started successfully|Failed to start)/.test(await appA.output()), 'the export server');
  await restoreThroughManagePage(appA);
  const collection = await tableCounts(appA);

  await appA.exec('location.href = "/app/libraries/devices"');
  await appA.waitFor(`return /^\\d{4}$/.test(document.querySelector('${testId('pairing-code')}')?.textContent ?? '')`, 60000);
  const code = (await appA.exec(`return document.querySelector('${testId('pairing-code')}').textContent`)).trim();

  // 1. the download, beside python's http.server serving the same JSON; each process first left to
  // finish what the page's start set going (the search index, its kept copy), so that its idle
  // figure is one
  const programs = processesOf(profileA);
  await settled(programs);
  const ours = [];
  for (let i = 0; i < RUNS; i++) {
    const idle = Object.fromEntries(programs.map((p) => [p.pid, status(p.pid, 'VmRSS')]));
    for (const p of programs) resetPeak(p.pid);
    const run = curl(`${EXPORT}?code=${code}`, i === 0 ? join(work, 'sync-database.json') : '/dev/null');
    run.peaks = programs.map((p) => ({ name: p.name, peakKib: status(p.pid, 'VmHWM'), idleKib: idle[p.pid] }));
    ours.push(run);
  }
  const server = service('python3', ['-c', `import http.server, functools, socketserver
class Server(http.server.ThreadingHTTPServer):
    def server_bind(self):  # no reverse name lookup of the bound address
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = "${LAN_ADDRESS}", ${BASELINE_PORT}
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a): pass
Server(("${LAN_ADDRESS}", ${BASELINE_PORT}), functools.partial(Quiet, directory="${work}")).serve_forever()`]);
  await until(() => spawnSync('curl', ['-s', '-o', '/dev/null', `http://${LAN_ADDRESS}:${BASELINE_PORT}/`]).status === 0, 'python http.server');
  const theirs = [];
  for (let i = 0; i < RUNS; i++) {
    const idle = status(server.pid, 'VmRSS');
    resetPeak(server.pid);
    const run = curl(`http://${LAN_ADDRESS}:${BASELINE_PORT}/sync-database.json`);
    run.serverPeakKib = status(server.pid, 'VmHWM');
    run.serverIdleKib = idle;
    theirs.push(run);
  }

  // 3. the welcome scan on a second instance, beside gssdp-discover; minidlna is the library found
  const dlna = join(work, 'dlna');
  mkdirSync(join(dlna, 'media'), { recursive: true });
  writeFileSync(join(dlna, 'minidlna.conf'), [`media_dir=A,${dlna}/media`, `db_dir=${dlna}/db`, `log_dir=${dlna}`, 'port=8200', 'network_interface=v0', 'friendly_name=Bench DLNA', 'inotify=no'].join('\n') + '\n');
  service('minidlnad', ['-S', '-f', join(dlna, 'minidlna.conf'), '-P', join(dlna, 'minidlna.pid'), '-R']);
  await until(() => fetch(`http://${LAN_ADDRESS}:8200/rootDesc.xml`).then((r) => r.ok), 'minidlna');
  appB = await launch(desktop, profileB, { env: { DBUS_SESSION_BUS_ADDRESS: busB.address } });
  await appB.waitForLanding();
  const welcome = [];
  for (let i = 0; i < RUNS; i++) {
    await appB.exec('window.__leaving = true; location.href = "/app/welcome/ssdp"');
    await appB.waitFor('return !window.__leaving && document.readyState === "complete"', 30000);
    const answer = await appB.execAsync(`const done = arguments[arguments.length - 1];
      const check = () => document.querySelector('${testId('ssdp-found-title')}') ? done(performance.now()) : requestAnimationFrame(check);
      check();`);
    welcome.push(answer);
  }
  const gssdp = [];
  for (let i = 0; i < RUNS; i++) {
    gssdp.push(await new Promise((resolve, reject) => {
      const t0 = performance.now();
      const child = spawn('gssdp-discover', ['-i', 'v0', '-t', 'urn:schemas-upnp-org:device:MediaServer:1', '-n', '3'], { stdio: ['ignore', 'pipe', 'ignore'] });
      let text = '';
      const timer = setTimeout(() => (child.kill('SIGTERM'), reject(new Error('gssdp-discover found nothing'))), 10000);
      child.stdout.on('data', (d) => {
        text += d;
        if (/Location: http:\/\/[^\s]+:8200\/rootDesc\.xml/.test(text)) {
          clearTimeout(timer);
          resolve(performance.now() - t0);
          child.kill('SIGTERM');
        }
      });
    }));
  }

  // 2. the import on the second instance, from the link's address with the code
  const before = await tableCounts(appB);
  await appB.exec(`location.href = "/app/import?src=" + encodeURIComponent(arguments[0])`, `${EXPORT}?code=${code}`);
  await appB.waitFor(`return !!document.querySelector('${testId('btn-import-confirm')}')`, 30000);
  const importMs = await appB.execAsync(`const done = arguments[arguments.length - 1];
    const t0 = performance.now();
    window.__stages = [];
    new MutationObserver(() => {
      const name = document.querySelector('${testId('import-stage-name')}')?.textContent;
      if (name && window.__stages.at(-1)?.[0] !== name) window.__stages.push([name, performance.now() - t0]);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
    document.querySelector('${testId('btn-import-confirm')}').click();
    const check = () => {
      if (document.querySelector('${testId('sync-status-complete')}')) return done(performance.now() - t0);
      const failed = document.querySelector('${testId('sync-status-error')}');
      if (failed) return done('failed: ' + failed.textContent);
      setTimeout(check, 20);
    };
    check();`);
  if (typeof importMs !== 'number') throw new Error(`the import ${importMs}`);
  const imported = await tableCounts(appB);
  const stages = await appB.exec('return window.__stages');
  const importBaseline = await batchedWrites(appB, SYNC_TABLES);
  // the same collection restored on the same instance, right after, beside its rows written in batches
  const restoreMs = await restoreThroughManagePage(appB);
  const restoreBaseline = await batchedWrites(appB, BACKUP_TABLES);
  const steps = stages.map(([name, at], i) => `${name} ${(((stages[i + 1]?.[1] ?? importMs) - at) / 1000).toFixed(1)} s`).join(', ');

  const load = loadavg()[0].toFixed(1);
  const first = ours[0];
  const ms = (x) => `${x.toFixed(0)} ms`;
  const seconds = (x) => `${(x / 1000).toFixed(1)} s`;
  const times = (x, base) => `${(x / base).toFixed(2)}×`;
  const row = (label, value, beside) => console.log(`   ${label.padEnd(62)} ${value.padStart(9)}   ${beside}`);
  const ready = median(ours.map((r) => r.firstMs));
  const body = median(ours.map((r) => r.bodyMs));
  const pythonBody = median(theirs.map((r) => r.bodyMs));
  const pythonTotal = median(theirs.map((r) => r.ms));
  console.log(`SYNC | ${collection.tracks} tracks, ${collection.albums} albums; load average ${load}; ${RUNS} downloads, medians`);
  console.log(`1. GET /download/db to the last byte, ${(first.bytes / 1048576).toFixed(1)} MiB`);
  row('request to first byte (the document built and written)', ms(ready), `goal 1500 ms; runs ${ours.map((r) => ms(r.firstMs)).join(', ')}`);
  row('first byte to last', ms(body), `${times(body, pythonBody)} python3 http.server's ${ms(pythonBody)} (its whole request ${ms(pythonTotal)}) [baseline]`);
  row('whole request', ms(median(ours.map((r) => r.ms))), `curl peak ${mib(median(ours.map((r) => r.curlPeakKib)))} MiB (with python3 ${mib(median(theirs.map((r) => r.curlPeakKib)))})`);
  // Each process's highest peak over the downloads, beside its idle figure just before that download.
  first.peaks.forEach((_, i) => {
    const peak = ours.map((r) => r.peaks[i]).sort((a, b) => (b.peakKib - b.idleKib) - (a.peakKib - a.idleKib))[0];
    const over = peak.peakKib - peak.idleKib;
    const each = ours.map((r) => `+${mib(r.peaks[i].peakKib - r.peaks[i].idleKib)}`).join(', ');
    row(`highest peak of ${peak.name}`, `${mib(peak.peakKib)} MiB`, `${over >= 0 ? '+' : ''}${mib(over)} MiB over its idle ${mib(peak.idleKib)} MiB [baseline]${peak.name.startsWith('WebKitWebProces') ? '; goal +150' : ''}; runs ${each}`);
  });
  row('python3 http.server peak', `${mib(median(theirs.map((r) => r.serverPeakKib)))} MiB`, `idle ${mib(theirs[0].serverIdleKib)} MiB`);
  console.log(`2. the collection on another device (${imported.tracks - before.tracks} tracks arrived)`);
  row(`batched writes of the document's ${importBaseline.rows} rows`, seconds(importBaseline.ms), '[baseline]');
  row('import on a second instance, confirm to "All systems ready."', seconds(importMs), `${times(importMs, importBaseline.ms)} the baseline; goal 2× (${steps})`);
  row(`batched writes of the backup's ${restoreBaseline.rows} rows`, seconds(restoreBaseline.ms), '[baseline]');
  row('restore of its backup through the manage page, same instance', seconds(restoreMs), `${times(restoreMs, restoreBaseline.ms)} the baseline; goal 2×`);
  console.log('3. discovery of minidlna');
  row('welcome page to "Network libraries found"', ms(median(welcome)), '(the search listens 5 s)');
  row("gssdp-discover's first answer", ms(median(gssdp)), '[baseline]');
  if (imported.tracks - before.tracks !== collection.tracks) throw new Error(`imported ${imported.tracks - before.tracks} of ${collection.tracks} tracks`);
}

try {
  await main();
} finally {
  await appB?.close();
  await appA?.close();
  for (const child of children.reverse()) if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  await Promise.all(children.map((c) => (c.exitCode !== null || c.signalCode !== null ? null : new Promise((r) => c.on('exit', r)))));
  if (busB) try { process.kill(busB.pid, 'SIGTERM'); } catch {}
  await desktop?.stop();
}
