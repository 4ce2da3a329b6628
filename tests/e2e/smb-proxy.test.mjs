// The SMB proxy in the real program: a file request through it, then a stop and a start right
// away, against a real smbd. Runs inside a network namespace of its own that has loopback and a
// private address on a veth pair (the proxy announces its LAN address), so its ports are its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer, get } from 'node:http';
import { mkdirSync, writeFileSync, chmodSync, mkdtempSync, rmSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { insideNamespace } from './lib/private-lan.mjs';

const LAN = '10.78.0.1';

if (await insideNamespace(import.meta.url, { name: 'the SMB proxy, in a network namespace of its own', timeout: 300000, mark: 'VELMAR_SMB_NETNS', setup: `ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add ${LAN}/24 dev v0 && ip link set v0 up && ip link set v1 up` })) {
  const { startDesktop, freshProfile } = await import('./lib/desktop.mjs');
  const { startSamba } = await import('./lib/samba.mjs');
  const { launch, invokeInPage } = await import('./lib/webdriver.mjs');

  const freePort = () => new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
  // A proxy that accepts and never answers fails the test rather than hanging it.
  const fetchBody = (port, path) => new Promise((resolve, reject) => {
    const req = get({ host: '127.0.0.1', port, path, headers: { connection: 'close' } }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(parts) }));
      res.on('error', reject);
    }).on('error', reject);
    req.setTimeout(20000, () => req.destroy(new Error(`no answer from ${path} in time`)));
  });
  // smbd with one guest share, on a port of its own; stopped by its pid.
  async function startGuestShare(root, port) {
    mkdirSync(join(root, 'guest'), { recursive: true });
    chmodSync(join(root, 'guest'), 0o755);
    return startSamba({ root, port, shares: { guest: { path: join(root, 'guest') } } });
  }

  let desktop, app, samba, sambaRoot, proxyPort, smbPort;
  const data = randomBytes(400000);

  before(async () => {
    sambaRoot = mkdtempSync(join(tmpdir(), 'velmar-smb-e2e-'));
    smbPort = await freePort();
    proxyPort = await freePort();
    samba = await startGuestShare(sambaRoot, smbPort);
    writeFileSync(join(sambaRoot, 'guest', 'a.flac'), data);
    chmodSync(join(sambaRoot, 'guest', 'a.flac'), 0o644);
    desktop = await startDesktop();
    const profile = freshProfile(desktop);
    app = await launch(desktop, profile, { env: { SMB_PROXY_PORT: String(proxyPort) } });
    // The boot starts the proxy itself: the test's own calls come after it has landed.
    await app.waitForLanding('/app/welcome/desktop');
  });

  after(async () => {
    await samba?.stop();
    await app?.close();
    await desktop?.stop();
    if (sambaRoot) rmSync(sambaRoot, { recursive: true, force: true });
  });

  test('after file requests the proxy stops and starts again at once', async () => {
    const url = `http://${LAN}:${proxyPort}`;
    assert.deepEqual(await invokeInPage(app, 'start_smb_proxy'), { ok: url });
    const creds = { libraryId: 'L', host: '127.0.0.1', port: smbPort, share: 'guest', username: '', password: '' };
    assert.deepEqual(await invokeInPage(app, 'register_smb_credentials', creds), { ok: null });
    for (let round = 0; round < 2; round++) {
      // Two at once: the library then has more than one worker process.
      const [a, b] = await Promise.all([fetchBody(proxyPort, '/smb/L/a.flac'), fetchBody(proxyPort, '/smb/L/a.flac')]);
      for (const r of [a, b]) {
        assert.equal(r.status, 200);
        assert.ok(r.body.equals(data));
      }
      assert.deepEqual(await invokeInPage(app, 'stop_smb_proxy'), { ok: true });
      await assert.rejects(fetchBody(proxyPort, '/health'), /ECONNREFUSED/);
      assert.deepEqual(await invokeInPage(app, 'start_smb_proxy'), { ok: url }, `round ${round}`);
      assert.equal(String((await fetchBody(proxyPort, '/health')).body), 'ok');
    }
  });
}
