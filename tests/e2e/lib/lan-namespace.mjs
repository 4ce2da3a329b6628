// Runs a test file again inside a network namespace of its own that has one private LAN address,
// 10.200.0.1 on a veth pair, with a default route and the multicast range routed to it: SSDP and
// the export server's fixed ports stay inside, beside other tests running at the same time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export const LAN_ADDRESS = '10.200.0.1';
export const LAN_LINK = 'v0';
const MARK = 'VELMAR_LAN_NETNS';

export const insideLanNamespace = () => process.env[MARK] === '1';

// Fixed link addresses: minidlna derives its UDN from the MAC address.
const SETUP = [
  'ip link set lo up',
  'ip link add v0 type veth peer name v1',
  'ip link set v0 address 02:00:00:00:02:01',
  'ip link set v1 address 02:00:00:00:02:02',
  `ip addr add ${LAN_ADDRESS}/24 dev v0`,
  'ip link set v0 up',
  'ip link set v1 up',
  'ip route add default dev v0',
  'ip route add 239.0.0.0/8 dev v0'
].join(' && ');

/** The outer test: runs `file` (an import.meta.url) in the namespace and passes when all of its tests do. */
export function runInLanNamespace(fileUrl, title, timeoutMs) {
  const self = fileURLToPath(fileUrl);
  test(title, { timeout: timeoutMs }, async () => {
    const env = { ...process.env, [MARK]: '1' };
    delete env.NODE_TEST_CONTEXT; // else the inner runner sees itself nested and runs nothing
    const child = spawn('unshare', ['-n', 'sh', '-c', `${SETUP} && exec "$@"`, 'sh', process.execPath, '--test', '--test-reporter=tap', self], {
      cwd: fileURLToPath(new URL('../../../', import.meta.url)), env, stdio: ['ignore', 'pipe', 'inherit']
    });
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
}
