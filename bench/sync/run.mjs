#!/usr/bin/env node
// Device sync in the real program on a private LAN, each figure beside a baseline measured in the
// same run:
//   1. a 50,000-track library (bench/db/make-backup.mjs) downloaded from the export server to the
//      last byte by curl: time, bytes, the peak memory of the program's processes and of curl,
//      beside curl of the same JSON from python3's http.server;
//   2. its import on a second program instance (confirm to "All systems ready.", with its steps),
//      beside the restore of the same collection's backup through the manage page, on that same
//      instance right after;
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
const { answerDialog } = await import('../../tests/e2e/lib/dialogs.mjs');
const { LAN_ADDRESS } = await import('../../tests/e2e/lib/private-lan.mjs');

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) : fallback);
const ALBUMS = option('--albums', 5000);
const RUNS = option('--runs', 3);
const EXPORT = `http://${LAN_ADDRESS}:41235/download/db`;
const BASELINE_PORT = 8765;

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
// Writing 5 resets a process's peak resident size, so that the peak read afterwards is this request's.
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');

/** curl to the last byte, in a Python parent that reads curl's peak resident size when it ends. */
function curl(url, out = '/dev/null') {
  const script = `import resource, subprocess, sys
r = subprocess.run(["curl", "-s", "-o", sys.argv[2], "-w", "%{http_code} %{time_total} %{size_download}", sys.argv[1]], capture_output=True, text=True)
print(r.stdout, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)`;
  const [code, seconds, bytes, peakKib] = execFileSync('python3', ['-c', script, url, out], { encoding: 'utf8' }).trim().split(/\s+/);
  if (code !== '200') throw new Error(`${url} answered ${code}`);
  return { ms: Number(seconds) * 1000, bytes: Number(bytes), curlPeakKib: Number(peakKib) };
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

  // 1. the download, beside python's http.server serving the same JSON
  const programs = processesOf(profileA);
  const ours = [];
  for (let i = 0; i < RUNS; i++) {
    const idle = Object.fromEntries(programs.map((p) => [p.pid, status(p.pid, 'VmRSS')]));
    for (const p of programs) resetPeak(p.pid);
    const run = curl(`${EXPORT}?code=${code}`, i === 0 ? join(work, 'sync-database.json') : '/dev/null');
    run.peaks = programs.map((p) => `${p.name} ${mib(status(p.pid, 'VmHWM'))} MiB (idle ${mib(idle[p.pid])})`);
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
  // the baseline of 2: the same collection restored on the same instance, right after
  const restoreMs = await restoreThroughManagePage(appB);
  const steps = stages.map(([name, at], i) => `${name} ${(((stages[i + 1]?.[1] ?? importMs) - at) / 1000).toFixed(1)} s`).join(', ');

  const load = loadavg()[0].toFixed(1);
  const first = ours[0];
  console.log(`SYNC | ${collection.tracks} tracks, ${collection.albums} albums; load average ${load}; ${RUNS} runs, medians`);
  console.log(`1. GET /download/db to the last byte, ${(first.bytes / 1048576).toFixed(1)} MiB`);
  console.log(`   export server           ${median(ours.map((r) => r.ms)).toFixed(0)} ms   curl peak ${mib(median(ours.map((r) => r.curlPeakKib)))} MiB   program peaks ${first.peaks.join(', ')}`);
  console.log(`   python3 http.server     ${median(theirs.map((r) => r.ms)).toFixed(0)} ms   curl peak ${mib(median(theirs.map((r) => r.curlPeakKib)))} MiB   server peak ${mib(median(theirs.map((r) => r.serverPeakKib)))} MiB (idle ${mib(theirs[0].serverIdleKib)})   [baseline]`);
  console.log(`2. the collection on another device (${imported.tracks - before.tracks} tracks arrived)`);
  console.log(`   import on a second instance   ${(importMs / 1000).toFixed(1)} s   (${steps})`);
  console.log(`   restore of its backup through the manage page, same instance   ${(restoreMs / 1000).toFixed(1)} s   [baseline]`);
  console.log('3. discovery of minidlna');
  console.log(`   welcome page to "Network libraries found"   ${median(welcome).toFixed(0)} ms (the search listens 5 s)`);
  console.log(`   gssdp-discover's first answer               ${median(gssdp).toFixed(0)} ms   [baseline]`);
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
