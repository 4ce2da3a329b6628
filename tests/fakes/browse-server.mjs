// A scripted UPnP media server for tests: a device description with a ContentDirectory service
// whose Browse answers come from a script, so a test can answer the way a faulty server does
// (a container that lists itself, counts that lie), and media files served by byte ranges. It
// counts its Browse calls.
//
// startBrowseServer({ listen, browse, media })
//   listen  { host, port } or { path } (a Unix socket)
//   browse  (objectId, start, count) => { entries, numberReturned?, totalMatches? }; an entry is
//           { container: true, id, parentID, title, class? } or { id, parentID, title, class?, res }
//           (res: the media address); numberReturned and totalMatches default to the truth
//   media   { "<name>": Uint8Array }: served at /MediaItems/<name>
// It answers { calls: [{ objectId, start, count }], close() }.
import { createServer } from 'node:http';

const CONTENT_DIRECTORY = 'urn:schemas-upnp-org:service:ContentDirectory:1';
const escapeXml = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const argument = (name, direction) => `<argument><name>${name}</name><direction>${direction}</direction><relatedStateVariable>A_ARG_${name}</relatedStateVariable></argument>`;
const BROWSE_IN = ['ObjectID', 'BrowseFlag', 'Filter', 'StartingIndex', 'RequestedCount', 'SortCriteria'];
const BROWSE_OUT = ['Result', 'NumberReturned', 'TotalMatches', 'UpdateID'];

const SCPD = `<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<actionList><action><name>Browse</name><argumentList>${BROWSE_IN.map((a) => argument(a, 'in')).join('')}${BROWSE_OUT.map((a) => argument(a, 'out')).join('')}</argumentList></action></actionList>
<serviceStateTable>${[...BROWSE_IN, ...BROWSE_OUT].map((a) => `<stateVariable sendEvents="no"><name>A_ARG_${a}</name><dataType>string</dataType></stateVariable>`).join('')}</serviceStateTable></scpd>`;

const description = (base) => `<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>Scripted Server</friendlyName><manufacturer>Velmar tests</manufacturer>
<modelName>Scripted</modelName><UDN>uuid:5c0a7a1e-0000-4000-8000-0000000000d1</UDN>
<serviceList><service><serviceType>${CONTENT_DIRECTORY}</serviceType><serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>
<SCPDURL>${base}/ContentDir.xml</SCPDURL><controlURL>${base}/ctl/ContentDir</controlURL><eventSubURL>${base}/evt/ContentDir</eventSubURL></service></serviceList></device></root>`;

function didl(entries) {
  const body = entries.map((e) => {
    const head = `id="${escapeXml(e.id)}" parentID="${escapeXml(e.parentID)}" restricted="1"`;
    const title = `<dc:title>${escapeXml(e.title)}</dc:title>`;
    if (e.container) return `<container ${head} childCount="0">${title}<upnp:class>${e.class ?? 'object.container.album.musicAlbum'}</upnp:class></container>`;
    return `<item ${head}>${title}<upnp:class>${e.class ?? 'object.item.audioItem.musicTrack'}</upnp:class><res protocolInfo="http-get:*:audio/mpeg:*">${escapeXml(e.res)}</res></item>`;
  }).join('');
  return `<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">${body}</DIDL-Lite>`;
}

const field = (body, name) => new RegExp(`<${name}>([\\s\\S]*?)</${name}>`).exec(body)?.[1];

function serveMedia(req, res, bytes) {
  const match = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
  if (!match) return res.writeHead(200, { 'content-type': 'audio/mpeg', 'content-length': bytes.length }).end(bytes);
  const start = Number(match[1]);
  const end = Math.min(match[2] === '' ? bytes.length - 1 : Number(match[2]), bytes.length - 1);
  if (start >= bytes.length) return res.writeHead(416, { 'content-range': `bytes */${bytes.length}` }).end();
  res.writeHead(206, { 'content-type': 'audio/mpeg', 'content-range': `bytes ${start}-${end}/${bytes.length}`, 'content-length': end - start + 1 }).end(bytes.subarray(start, end + 1));
}

export async function startBrowseServer({ listen, browse, media = {} }) {
  const calls = [];
  const server = createServer((req, res) => {
    const base = `http://${req.headers.host}`;
    if (req.method === 'GET' && req.url === '/rootDesc.xml') return res.writeHead(200, { 'content-type': 'text/xml' }).end(description(base));
    if (req.method === 'GET' && req.url === '/ContentDir.xml') return res.writeHead(200, { 'content-type': 'text/xml' }).end(SCPD);
    if (req.url.startsWith('/MediaItems/') && media[decodeURIComponent(req.url.slice(12))]) return serveMedia(req, res, media[decodeURIComponent(req.url.slice(12))]);
    if (req.method === 'POST' && req.url === '/ctl/ContentDir') {
      let body = '';
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        const objectId = (field(body, 'ObjectID') ?? '').replaceAll('&amp;', '&');
        const start = Number(field(body, 'StartingIndex') ?? 0);
        const count = Number(field(body, 'RequestedCount') ?? 0);
        calls.push({ objectId, start, count });
        const { entries, numberReturned = entries.length, totalMatches = entries.length } = browse(objectId, start, count);
        const outputs = { Result: didl(entries), NumberReturned: numberReturned, TotalMatches: totalMatches, UpdateID: 1 };
        const xml = `<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:BrowseResponse xmlns:u="${CONTENT_DIRECTORY}">${Object.entries(outputs).map(([k, v]) => `<${k}>${escapeXml(v)}</${k}>`).join('')}</u:BrowseResponse></s:Body></s:Envelope>`;
        res.writeHead(200, { 'content-type': 'text/xml; charset="utf-8"' }).end(xml);
      });
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    if (listen.path) server.listen(listen.path, resolve);
    else server.listen(listen.port, listen.host, resolve);
  });
  return {
    calls,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    })
  };
}
