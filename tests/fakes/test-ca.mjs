// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost, made
// with openssl in a temporary folder, for loopback TLS fakes. Nothing outside that folder changes.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function makeTestCertificates() {
  const dir = mkdtempSync(join(tmpdir(), 'velmar-test-ca-'));
  const file = (name) => join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Velmar Test CA',
    '-keyout', file('ca.key'), '-out', file('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', file('server.key'), '-out', file('server.csr'));
  writeFileSync(file('server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', file('server.ext'), '-out', file('server.pem'));
  return {
    dir,
    caFile: file('ca.pem'),
    ca: readFileSync(file('ca.pem'), 'utf8'),
    key: readFileSync(file('server.key'), 'utf8'),
    cert: readFileSync(file('server.pem'), 'utf8'),
    /** The system's trust bundle with this CA added, as a file (for bind-mounting over the system's). */
    bundleWithSystem(systemBundle = '/etc/ssl/certs/ca-certificates.crt') {
      const path = file('bundle.pem');
      writeFileSync(path, readFileSync(systemBundle, 'utf8') + '\n' + readFileSync(file('ca.pem'), 'utf8'));
      return path;
    },
    remove() {
      rmSync(dir, { recursive: true, force: true });
    }
  };
}
