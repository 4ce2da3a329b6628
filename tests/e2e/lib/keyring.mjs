// An unlocked login keyring with no password, served by gnome-keyring on the test's session bus.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export function startKeyring(env) {
  const dir = join(env.HOME, '.local/share/keyrings');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'login.keyring'), '[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n');
  writeFileSync(join(dir, 'default'), 'login');
  // In the foreground, so that the test owns its pid and stops it.
  const child = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  child.stdin.end('');
  const ready = new Promise((r) => child.stdout.on('data', (d) => String(d).includes('GNOME_KEYRING_CONTROL') && r()));
  return { ready, stop: () => child.kill('SIGTERM') };
}
