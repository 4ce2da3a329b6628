// A real smbd for real-program tests, on loopback at a port of its own, with guest shares and
// shares of one user (velmarsmb, the user of the native SMB tests, made when missing). Started
// as root (smbd makes its own session) and stopped by its pid.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { join } from 'node:path';

export const SMB_USER = 'velmarsmb';

export const freePort = () => new Promise((resolve) => {
  const s = createServer();
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => resolve(port));
  });
});

const answers = (port) => new Promise((r) => {
  const c = connect(port, '127.0.0.1', () => c.end(() => r(true))).on('error', () => r(false));
});

/**
 * shares: {name: {path, user?}}; a share with `user` takes that user only (password `password`),
 * the others take guests. Share folders must be world-readable for guests.
 */
export async function startSamba({ root, port, shares, password = 's3cret-Pa55' }) {
  for (const d of ['priv', 'lock', 'state', 'cache', 'pid', 'ncalrpc']) mkdirSync(join(root, d), { recursive: true });
  chmodSync(root, 0o755);
  const conf = join(root, 'smb.conf');
  const sections = Object.entries(shares).flatMap(([name, share]) => [
    `[${name}]`, `path = ${share.path}`, 'read only = yes', share.user ? `valid users = ${share.user}` : 'guest ok = yes'
  ]);
  writeFileSync(conf, [
    '[global]', 'server role = standalone server', 'interfaces = lo', 'bind interfaces only = yes',
    `smb ports = ${port}`, 'disable netbios = yes', `private dir = ${root}/priv`, `lock directory = ${root}/lock`,
    `state directory = ${root}/state`, `cache directory = ${root}/cache`, `pid directory = ${root}/pid`,
    `ncalrpc dir = ${root}/ncalrpc`, `log file = ${root}/log`, 'map to guest = Bad User', 'guest account = nobody',
    'load printers = no', 'printcap name = /dev/null', 'disable spoolss = yes', 'server min protocol = SMB2_02',
    ...sections, ''
  ].join('\n'));
  if (Object.values(shares).some((s) => s.user)) {
    try {
      execFileSync('id', [SMB_USER], { stdio: 'ignore' });
    } catch {
      execFileSync('useradd', ['-M', '-N', '-s', '/usr/sbin/nologin', SMB_USER]);
    }
    execFileSync('smbpasswd', ['-c', conf, '-a', '-s', SMB_USER], { input: `${password}\n${password}\n`, stdio: ['pipe', 'ignore', 'pipe'], env: { ...process.env, HOME: root } });
  }
  const child = spawn('smbd', ['--foreground', '--debug-stdout', '-s', conf], { stdio: 'ignore', env: { ...process.env, HOME: root } });
  const exited = new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
  for (let i = 0; i < 400 && !(await answers(port)); i++) await new Promise((r) => setTimeout(r, 25));
  return {
    password,
    async stop() {
      child.kill('SIGTERM');
      const bound = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(bound);
    }
  };
}
