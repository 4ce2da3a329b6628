// Foundation figures: command round trips, 1 MiB payloads each way, start to first paint,
// resident memory at idle. Each beside a baseline measured in the same run.
import { readFileSync } from 'node:fs';
import { startDesktop, freshProfile, sleep } from '../../tests/e2e/lib/desktop.mjs';
import { launch } from '../../tests/e2e/lib/webdriver.mjs';

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: q(0.5), p99: q(0.99) };
};
const ms = (v) => `${v.toFixed(3)} ms`;

function rssOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

function pidsByName(name) {
  const { execFileSync } = require('node:child_process');
  return execFileSync('pgrep', ['-f', name], { encoding: 'utf8' }).trim().split('\n').map(Number);
}

const desktop = await startDesktop();
try {
  const app = await launch(desktop, freshProfile(desktop));
  const t0 = app.startedAt;
  // WebKit does not always report a paint entry under Xvfb; the load's end stands in then.
  let paintKind = 'first-contentful-paint';
  await app.waitFor('return performance.getEntriesByType("paint").length > 0', 10000).catch(() => (paintKind = 'load end'));
  const paintAt = await app.exec(`const p = performance.getEntriesByType("paint");
    return performance.timeOrigin + (p.length ? p[0].startTime : performance.getEntriesByType("navigation")[0].loadEventEnd);`);
  const navAt = await app.exec('return performance.timeOrigin;');

  // The page's clock ticks in whole milliseconds: calls are timed in batches of ten, and the
  // median and p99 are those of the per-call time of each batch.
  const timing = `const time = async (n, fn) => { const batch = n >= 100 ? 10 : 1; const out = []; for (let i = 0; i < n; i += batch) { const t = performance.now(); for (let k = 0; k < batch; k++) await fn(); out.push((performance.now() - t) / batch); } out.sort((a, b) => a - b); const m = out.length; return { median: out[Math.floor(m / 2)], p99: out[Math.min(m - 1, Math.floor(m * 0.99))] }; };
    const ipc = window.__VELMAR_IPC__;`;
  const measure = async (body) => {
    const v = await app.evaluate(timing + body);
    if ('err' in v) throw new Error(`benchmark step failed: ${JSON.stringify(v.err)}`);
    return v.ok;
  };
  await measure(`for (let i = 0; i < 200; i++) await ipc.invoke('get_launch_args', {});`);
  const r = {};
  r.command = await measure(`return await time(10000, () => ipc.invoke('get_launch_args', {}));`);
  r.task = await measure(`return await time(2000, () => ipc.invoke('check_model_status', {}).catch(() => {}));`);
  r.scheme = await measure(`return await time(2000, () => fetch('/_app/version.json').then((r) => r.text()));`);
  const dir = await measure(`return await ipc.invoke('plugin:path|resolve_directory', { directory: 'AppLocalData' }).catch(() => null);`);
  if (dir) {
    const mib = `const mib = new Uint8Array(1 << 20); for (let i = 0; i < mib.length; i += 65536) crypto.getRandomValues(mib.subarray(i, i + 65536));
      await ipc.invoke('plugin:fs|mkdir', { path: ${JSON.stringify(dir)} + '/bench', options: { recursive: true } }).catch(() => {});
      const file = ${JSON.stringify(dir)} + '/bench/mib.bin';`;
    r.up = await measure(mib + `return await time(20, () => ipc.invoke('plugin:fs|write_file', mib, { headers: { path: file } }));`);
    r.down = await measure(mib + `return await time(20, () => ipc.invoke('plugin:fs|read_file', { path: file }));`);
  }
  await sleep(2000);
  const { execFileSync } = await import('node:child_process');
  const nativePid = Number(execFileSync('pgrep', ['-n', '-f', 'velmar --automation'], { encoding: 'utf8' }).trim());
  const webPids = execFileSync('pgrep', ['-f', 'WebKitWebProcess'], { encoding: 'utf8' }).trim().split('\n').map(Number);

  console.log('Foundation benchmark');
  console.log(`  trivial command round trip (get_launch_args, 10,000 calls): median ${ms(r.command.median)}, p99 ${ms(r.command.p99)}`);
  console.log(`  task command round trip (check_model_status, 2,000 calls):  median ${ms(r.task.median)}, p99 ${ms(r.task.p99)}`);
  console.log(`  baseline: scheme fetch of a small file (2,000):            median ${ms(r.scheme.median)}, p99 ${ms(r.scheme.p99)}`);
  if (r.up) {
    console.log(`  1 MiB to native (fs write_file, 20):    median ${ms(r.up.median)}`);
    console.log(`  1 MiB from native (fs read_file, 20):   median ${ms(r.down.median)}`);
  } else {
    console.log('  1 MiB payloads: the file facility is not available in this build');
  }
  console.log(`  start to first paint (${paintKind}; from the driver's start of the process): ${(paintAt - t0).toFixed(0)} ms (navigation began at +${(navAt - t0).toFixed(0)} ms)`);
  console.log(`  resident memory at idle: native process ${rssOf(nativePid).toFixed(1)} MiB; web processes ${webPids.map((p) => { try { return rssOf(p).toFixed(1); } catch { return '?'; } }).join(', ')} MiB`);
  await app.close();
} finally {
  await desktop.stop();
}
