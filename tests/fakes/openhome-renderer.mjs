// A scripted OpenHome renderer on the network, for tests and benchmarks (Debian packages none):
// the device of openhome-device.mjs served over HTTP. It fetches each entry's Uri whole, probes
// it with ffprobe for its length, and moves on by itself when the track is over.
//
//   node openhome-renderer.mjs '<json options>'
//     address, port            where the device listens (the description is /description.xml)
//     controlPort              a second port for the test: GET /state, POST /silence (the device
//                              stops listening and drops its connections), POST /resume
//     name, uuid               friendly name and UDN
//     volumeService            false: no Volume service, RenderingControl instead (default true)
//     decimalIds               answer IdArray as decimal ids instead of base64
//     stickyDeleteAll          DeleteAll keeps one entry (a renderer that never empties)
//     refuseInsertAfter        an Insert into a playlist of this many entries is refused (fault 801)
//     descriptionPadding       bytes of comment in the device description (a renderer with a huge one)
//     descriptionDelayMs       the description is answered this much later (a slow one)
//     work                     a folder for fetched files (default: the system's temporary folder)
// Every request and every playback event is one JSON line on standard output. Each SOAP request,
// and the track metadata an Insert carries, is read with expat first: what expat refuses is
// answered with fault 402, as a renderer whose UPnP stack parses with expat answers it.
import { execFile, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createOpenHomeDevice } from './openhome-device.mjs';

const options = JSON.parse(process.argv[2] ?? '{}');
const work = mkdtempSync(path.join(options.work ?? tmpdir(), 'openhome-'));
const log = (event, fields = {}) => process.stdout.write(`${JSON.stringify({ at: Date.now(), event, ...fields })}\n`);

function fetchWhole(uri) {
  return new Promise((resolve, reject) => {
    const request = http.get(uri, { agent: false }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks) }));
      response.on('error', reject);
    });
    request.on('error', reject);
    request.setTimeout(20000, () => request.destroy(new Error('fetch timed out')));
  });
}

function probe(file) {
  return new Promise((resolve, reject) =>
    execFile('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_name', '-of', 'json', file], (error, stdout) => {
      if (error) return reject(new Error(`ffprobe: ${error.message.split('\n')[0]}`));
      const parsed = JSON.parse(stdout);
      const duration = Number(parsed.format?.duration);
      if (!Number.isFinite(duration) || duration <= 0) return reject(new Error('ffprobe found no duration'));
      resolve({ duration, codec: parsed.streams?.[0]?.codec_name });
    })
  );
}

let fetched = 0;
async function fetchTrack(uri) {
  const { status, body } = await fetchWhole(uri);
  if (status !== 200 && status !== 206) return { status, bytes: body.length };
  const file = path.join(work, `track-${++fetched}`);
  writeFileSync(file, body);
  try {
    return { status, bytes: body.length, ...(await probe(file)) };
  } finally {
    rmSync(file, { force: true });
  }
}

const device = createOpenHomeDevice(options, { log, fetchTrack });

// One expat for the whole run, asked one document at a time.
const checker = spawn('python3', [path.join(path.dirname(new URL(import.meta.url).pathname), 'xml-check.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
const verdicts = createInterface({ input: checker.stdout });
const waiting = [];
verdicts.on('line', (line) => waiting.shift()?.(line));
const expatComplaint = (bytes) => new Promise((resolve) => {
  waiting.push((line) => resolve(line === 'ok' ? '' : line));
  checker.stdin.write(`${bytes.toString('base64')}\n`);
});
const unescapeXml = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');

/**
 * Expat's complaint about the request, or about the XML metadata it carries (metadata that is
 * plain text, not a document, is kept as it is); "" when both are well-formed.
 */
async function malformed(body) {
  const complaint = await expatComplaint(body);
  if (complaint) return complaint;
  const metadata = unescapeXml(/<Metadata>([\s\S]*?)<\/Metadata>/.exec(body.toString('utf8'))?.[1] ?? '');
  if (!metadata.trimStart().startsWith('<')) return '';
  return expatComplaint(Buffer.from(metadata, 'utf8')).then((c) => (c ? `Metadata: ${c}` : ''));
}

function readBody(request) {
  return new Promise((resolve) => {
    const chunks = [];
    request.on('data', (c) => chunks.push(c));
    request.on('end', () => resolve(Buffer.concat(chunks)));
  });
}

const fault402 = (text) =>
  `<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>402</errorCode><errorDescription>Invalid Args: ${text.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>`;

async function answerOf(request) {
  const url = new URL(request.url, 'http://device');
  if (request.method === 'GET' || request.method === 'HEAD') {
    if (url.pathname === '/description.xml' && options.descriptionDelayMs) await new Promise((r) => setTimeout(r, options.descriptionDelayMs));
    return device.get(url.pathname, request.method);
  }
  const body = await readBody(request);
  const complaint = await malformed(body);
  if (!complaint) return device.action(url.pathname, request.headers.soapaction, body.toString('utf8'));
  log('MALFORMED', { path: url.pathname, soapaction: request.headers.soapaction, complaint });
  return { status: 500, body: fault402(complaint), type: 'text/xml; charset="utf-8"' };
}

async function handle(request, response) {
  const answer = await answerOf(request);
  response.writeHead(answer.status, { 'content-type': answer.type, 'content-length': Buffer.byteLength(answer.body) });
  response.end(request.method === 'HEAD' ? undefined : answer.body);
}

const sockets = new Set();
let server;
function listen() {
  server = http.createServer((q, s) => handle(q, s).catch((e) => (log('ERROR', { error: e.message }), s.destroy())));
  server.on('connection', (socket) => (sockets.add(socket), socket.on('close', () => sockets.delete(socket))));
  return new Promise((resolve) => server.listen(options.port, options.address, resolve));
}

function silence() {
  return new Promise((resolve) => {
    server.close(() => resolve());
    for (const socket of sockets) socket.destroy();
  });
}

const control = http.createServer(async (request, response) => {
  const reply = (value) => {
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end(JSON.stringify(value));
  };
  if (request.url === '/state') return reply({ ...device.state(), silent: !server.listening });
  if (request.url === '/silence' && request.method === 'POST') {
    if (server.listening) await silence();
    log('SILENT');
    return reply({ silent: true });
  }
  if (request.url === '/resume' && request.method === 'POST') {
    if (!server.listening) await listen();
    log('RESUMED');
    return reply({ silent: false });
  }
  response.writeHead(404);
  response.end();
});

await listen();
if (options.controlPort) await new Promise((resolve) => control.listen(options.controlPort, options.address, resolve));
log('READY', { port: options.port, controlPort: options.controlPort });

const end = () => {
  device.close();
  checker.kill();
  rmSync(work, { recursive: true, force: true });
  process.exit(0);
};
process.on('SIGTERM', end);
process.on('SIGINT', end);
