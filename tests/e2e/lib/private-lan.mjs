// A real-program test file that needs a LAN runs again inside a network namespace of its own: a
// veth pair with a private address, a default route (without one the web view reports itself
// offline and network libraries count as unreachable) and multicast routed to it. Nothing it
// sends leaves the namespace, its ports are its own, and everything it starts ends with it.
//
//   if (await insidePrivateLan(import.meta.url, { timeout })) { ...the file's tests... }
// `privateFolders` are folders that each get an empty file system of their own inside (a mount
// namespace too), such as the one where a server run as root keeps its pid file.
// Outside, this registers one test that runs the file inside and passes when every inner test
// passed; inside, it answers true. A plain script (a benchmark) calls runScriptInsidePrivateLan
// first: outside, it runs the script again inside and exits with its status.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { endProcesses, newRun, processesOf } from '../../shared/processes.mjs';

export const LAN_ADDRESS = '10.78.0.1';
const MARK = 'VELMAR_PRIVATE_LAN';
const repo = fileURLToPath(new URL('../../../', import.meta.url));

const SETUP = [
  'ip link set lo up',
  'ip link add v0 type veth peer name v1',
  'ip link set v0 address 02:00:00:00:00:01',
  'ip link set v1 address 02:00:00:00:00:02',
  `ip addr add ${LAN_ADDRESS}/24 dev v0`,
  'ip link set v0 up',
  'ip link set v1 up',
  'ip route add default dev v0',
  'ip route add 239.0.0.0/8 dev v0'
].join(' && ');

// The namespaces and the set-up commands, with an empty file system on each private folder.
function namespaces(privateFolders) {
  if (privateFolders.length === 0) return { flags: ['-n'], setup: SETUP };
  const mounts = privateFolders.map((f) => `mkdir -p '${f}' && mount -t tmpfs tmpfs '${f}'`);
  return { flags: ['-n', '-m'], setup: [SETUP, ...mounts].join(' && ') };
}

export async function insidePrivateLan(fileUrl, { timeout = 600000, name, privateFolders = [] } = {}) {
  const { flags, setup } = namespaces(privateFolders);
  const file = fileURLToPath(fileUrl);
  return insideNamespace(fileUrl, { timeout, flags, setup, mark: MARK, markValue: LAN_ADDRESS, name: name ?? `${file.split('/').pop()}, inside a private LAN` });
}

/**
 * The same for a namespace of the file's own making: `setup` is the shell commands run inside
 * before the file (for instance only 'ip link set lo up'), `mark` the variable that tells the
 * inner run it is inside.
 */
export async function insideNamespace(fileUrl, { name, timeout = 600000, setup, mark, markValue = '1', flags = ['-n'] }) {
  if (process.env[mark] === markValue) return true;
  const file = fileURLToPath(fileUrl);
  test(name, { timeout }, async (t) => {
    // A run of its own, so that a timed-out test ends the inner run and everything it started.
    const { token, env: runEnv } = newRun(process.env);
    const env = { ...runEnv, [mark]: markValue };
    delete env.NODE_TEST_CONTEXT; // else the inner runner sees itself nested and runs nothing
    const child = spawn('unshare', [...flags, 'sh', '-c', `${setup} && exec "$@"`, 'sh', process.execPath, '--test', '--test-reporter=tap', `--test-timeout=${timeout}`, file], {
      cwd: repo, env, stdio: ['ignore', 'pipe', 'inherit']
    });
    // The signal is aborted when the test ends, whichever way: only a test that ended before the
    // inner run (it timed out) ends that run. What a finished run left is the file runner's to report.
    t.signal.addEventListener('abort', () => {
      if (child.exitCode === null && child.signalCode === null) void endProcesses(() => processesOf({ token }));
    }, { once: true });
    let report = '';
    child.stdout.on('data', (chunk) => {
      report += chunk;
      process.stdout.write(chunk);
    });
    const code = await new Promise((done) => child.on('exit', (c, signal) => done(signal ?? c)));
    assert.equal(code, 0);
    assert.match(report, /^# pass [1-9]/m);
    assert.match(report, /^# fail 0$/m);
  });
  return false;
}

export function runScriptInsidePrivateLan(fileUrl, { privateFolders = [] } = {}) {
  if (process.env[MARK] === LAN_ADDRESS) return;
  const file = fileURLToPath(fileUrl);
  const { flags, setup } = namespaces(privateFolders);
  const inner = spawnSync('unshare', [...flags, 'sh', '-c', `${setup} && exec "$@"`, 'sh', process.execPath, file, ...process.argv.slice(2)], {
    cwd: repo, env: { ...process.env, [MARK]: LAN_ADDRESS }, stdio: 'inherit'
  });
  process.exit(inner.status ?? 1);
}
