// Runs inside a fresh network namespace (started by lan-rig.ts): gives it a private LAN address,
// starts the test's services there, and forwards each named TCP port to a Unix socket in the
// rig's folder, so a test outside the namespace reaches the services while no traffic leaves it.
// Ends its services by pid when its standard input closes or it is told to stop.
import { execFileSync, spawn } from 'node:child_process';
import { openSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const { folder, address, ports, services } = JSON.parse(process.argv[2]);

const ip = (...args) => execFileSync('ip', args, { stdio: 'inherit' });
ip('link', 'set', 'lo', 'up');
ip('link', 'add', 'v0', 'type', 'veth', 'peer', 'name', 'v1');
// Fixed addresses: a media server derives its UDN from the MAC.
ip('link', 'set', 'v0', 'address', '02:00:00:00:00:01');
ip('link', 'set', 'v1', 'address', '02:00:00:00:00:02');
ip('addr', 'add', `${address}/24`, 'dev', 'v0');
ip('link', 'set', 'v0', 'up');
ip('link', 'set', 'v1', 'up');
ip('route', 'add', 'default', 'dev', 'v0');
ip('route', 'add', '239.0.0.0/8', 'dev', 'v0');

const servers = ports.map((port) =>
  net
    .createServer((client) => {
      const upstream = net.connect(port, address);
      client.pipe(upstream).pipe(client);
      const end = () => {
        client.destroy();
        upstream.destroy();
      };
      client.on('error', end).on('close', end);
      upstream.on('error', end).on('close', end);
    })
    .listen(path.join(folder, `${port}.sock`))
);

const children = services.map(({ name, command, args }) => {
  const log = openSync(path.join(folder, `${name}.log`), 'a');
  const child = spawn(command, args, { stdio: ['ignore', log, log] });
  child.on('exit', (code, signal) => process.stdout.write(`EXIT ${name} ${code ?? signal}\n`));
  return child;
});

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await Promise.all(
    children.map(
      (child) =>
        new Promise((resolve) => {
          if (child.exitCode !== null || child.signalCode !== null) return resolve();
          child.once('exit', resolve);
          child.kill('SIGTERM');
          // A service that ignores SIGTERM is ended for good once the others have had their turn.
          setTimeout(() => child.kill('SIGKILL'), 3000).unref();
        })
    )
  );
  for (const server of servers) server.close();
  process.exit(0);
}
process.stdin.on('end', stop).on('close', stop).resume();
process.on('SIGTERM', stop);

Promise.all(servers.map((server) => new Promise((resolve) => server.once('listening', resolve)))).then(() => process.stdout.write('READY\n'));
