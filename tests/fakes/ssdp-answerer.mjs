// Answers SSDP searches for scripted devices of a test LAN, as a UPnP device's own stack would:
// every M-SEARCH for "upnp:rootdevice" or "ssdp:all" gets one unicast answer per device.
//
//   node ssdp-answerer.mjs '<json options>'
//     interface   the IPv4 address whose link carries the multicast group
//     devices     [{location, usn, server?}]
// Shares port 1900 with the other responders of the machine (address reuse). Prints "READY" once
// it listens, and one JSON line per answer sent.
import dgram from 'node:dgram';

const { interface: address, devices } = JSON.parse(process.argv[2] ?? '{}');
const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });

const answer = (device) =>
  [
    'HTTP/1.1 200 OK',
    'CACHE-CONTROL: max-age=1800',
    'EXT:',
    `LOCATION: ${device.location}`,
    `SERVER: ${device.server ?? 'Linux/6 UPnP/1.0 ScriptedDevice/1'}`,
    'ST: upnp:rootdevice',
    `USN: ${device.usn}::upnp:rootdevice`,
    '',
    ''
  ].join('\r\n');

socket.on('message', (message, from) => {
  const text = message.toString('utf8');
  if (!text.startsWith('M-SEARCH') || !/^ST:\s*(upnp:rootdevice|ssdp:all)\s*$/im.test(text)) return;
  for (const device of devices) {
    socket.send(answer(device), from.port, from.address);
    process.stdout.write(`${JSON.stringify({ answered: from.address, port: from.port, location: device.location })}\n`);
  }
});

socket.bind(1900, () => {
  socket.addMembership('239.255.255.250', address);
  process.stdout.write('READY\n');
});
const end = () => socket.close(() => process.exit(0));
process.on('SIGTERM', end);
process.on('SIGINT', end);
