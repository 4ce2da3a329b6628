// The device client over a scripted device: descriptions, actions, faults, limits and bounds.
import { describe, expect, it, vi } from 'vitest';
import { createHttpClient, mapNativeHttpError, type TransportInit } from '$shell/http';
import { createUpnpDevice } from './device';
import { avTransportError, upnpError } from './errors';
import { createUpnpTransport } from './transport';
import { escapeXml } from './xml';

const BASE = 'http://192.168.1.20:49152';
const DESCRIPTION_URL = `${BASE}/dev/desc.xml`;

const DEVICE_XML = `<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <URLBase>http://elsewhere.invalid/</URLBase>
  <device>
    <deviceType>urn:av-openhome-org:device:Source:1</deviceType>
    <friendlyName>Living Room</friendlyName>
    <manufacturer>Maker &amp; Co</manufacturer>
    <UDN>uuid:1234</UDN>
    <iconList><icon><mimetype>image/png</mimetype><width>48</width><height>48</height><depth>24</depth><url>/icons/48.png</url></icon></iconList>
    <serviceList>
      <service><serviceType>urn:av-openhome-org:service:Playlist:1</serviceType><serviceId>urn:av-openhome-org:serviceId:Playlist</serviceId>
        <SCPDURL>Playlist.xml</SCPDURL><controlURL>/ctl/Playlist</controlURL><eventSubURL>/evt/Playlist</eventSubURL></service>
      <service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType><serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>
        <SCPDURL>/cd.xml</SCPDURL><controlURL>/ctl/cd</controlURL><eventSubURL>/evt/cd</eventSubURL></service>
      <service><serviceType>urn:x:service:Nameless:1</serviceType></service>
    </serviceList>
    <deviceList><device>
      <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
      <friendlyName>Embedded</friendlyName>
      <modelName>Inner Model</modelName>
      <iconList><icon><url>http://cdn.example/i.png</url></icon></iconList>
      <serviceList>
        <service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType><serviceId>urn:upnp-org:serviceId:RenderingControl</serviceId>
          <SCPDURL>/rc.xml</SCPDURL><controlURL>/ctl/rc</controlURL><eventSubURL>/evt/rc</eventSubURL></service>
        <service><serviceType>urn:av-openhome-org:service:Playlist:2</serviceType><serviceId>urn:av-openhome-org:serviceId:Playlist</serviceId>
          <SCPDURL>/Playlist2.xml</SCPDURL><controlURL>/ctl/Playlist2</controlURL><eventSubURL>/evt/Playlist2</eventSubURL></service>
      </serviceList>
    </device></deviceList>
  </device>
</root>`;

const argument = (name: string, direction: string, related = `A_ARG_${name}`) =>
  `<argument><name>${name}</name><direction>${direction}</direction><relatedStateVariable>${related}</relatedStateVariable></argument>`;

const CD_SCPD = `<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
  <actionList>
    <action><name>Browse</name><argumentList>
      ${argument('ObjectID', 'in')}${argument('BrowseFlag', 'in')}${argument('Filter', 'in')}${argument('StartingIndex', 'in')}${argument('RequestedCount', 'in')}${argument('SortCriteria', 'in')}
      ${argument('Result', 'out')}${argument('NumberReturned', 'out')}${argument('TotalMatches', 'out')}${argument('UpdateID', 'out')}
    </argumentList></action>
    <action><argumentList>${argument('Orphan', 'in')}</argumentList></action>
  </actionList>
  <serviceStateTable>
    <stateVariable sendEvents="no"><name>A_ARG_BrowseFlag</name><dataType>string</dataType>
      <allowedValueList><allowedValue>BrowseMetadata</allowedValue><allowedValue>BrowseDirectChildren</allowedValue></allowedValueList></stateVariable>
    <stateVariable><name>A_ARG_StartingIndex</name><dataType>ui4</dataType><defaultValue>0</defaultValue></stateVariable>
  </serviceStateTable>
</scpd>`;

const envelope = (body: string) =>
  `<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>${body}</s:Body></s:Envelope>`;
const fault = (detail: string) =>
  envelope(`<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0">${detail}</UPnPError></detail></s:Fault>`);

type Handler = (init: TransportInit) => Response | Promise<Response>;
const xml = (text: string, status = 200) => new Response(text, { status, headers: { 'content-type': 'text/xml; charset="utf-8"' } });

/** The native facility's bound on a body: the transfer ends once that many bytes have arrived. */
async function cutAt(response: Response, maxBodyBytes: unknown): Promise<Response> {
  if (typeof maxBodyBytes !== 'number') return response;
  const bytes = new Uint8Array(await response.arrayBuffer()).subarray(0, maxBodyBytes);
  return new Response(bytes, { status: response.status, headers: response.headers });
}

/** A device answering from a table of paths; every request is recorded. */
function scriptedDevice(routes: Record<string, Handler>, totalTimeout?: number) {
  const requests: { url: string; init: TransportInit }[] = [];
  const client = createHttpClient(async (url, init) => {
    requests.push({ url, init });
    const handler = routes[new URL(url).pathname];
    if (!handler) throw `request to ${url} failed: Connection refused (os error 111)`;
    return cutAt(await handler(init), init.maxBodyBytes);
  }, mapNativeHttpError);
  const device = createUpnpDevice({ url: DESCRIPTION_URL, http: createUpnpTransport(client, { totalTimeout }) });
  return { device, requests, posts: () => requests.filter((r) => r.init.method === 'POST') };
}

const standardRoutes = (control: Handler): Record<string, Handler> => ({
  '/dev/desc.xml': () => xml(DEVICE_XML),
  '/cd.xml': () => xml(CD_SCPD),
  '/ctl/cd': control
});

const BROWSE_ARGS = { ObjectID: '1$7', BrowseFlag: 'BrowseDirectChildren', Filter: '*', StartingIndex: 0, RequestedCount: 200, SortCriteria: '' };

describe('descriptions', () => {
  it('reads the root device with its embedded devices, addresses resolved against the description URL', async () => {
    const { device } = scriptedDevice(standardRoutes(() => xml('')));
    const description = await device.getDeviceDescription();
    expect(description).toEqual({
      deviceType: 'urn:av-openhome-org:device:Source:1',
      friendlyName: 'Living Room',
      manufacturer: 'Maker & Co',
      modelName: 'Inner Model',
      UDN: 'uuid:1234',
      icons: [
        { mimetype: 'image/png', width: '48', height: '48', depth: '24', url: `${BASE}/icons/48.png` },
        { url: 'http://cdn.example/i.png' }
      ],
      services: {
        'urn:av-openhome-org:serviceId:Playlist': {
          serviceType: 'urn:av-openhome-org:service:Playlist:2', SCPDURL: `${BASE}/Playlist2.xml`, controlURL: `${BASE}/ctl/Playlist2`, eventSubURL: `${BASE}/evt/Playlist2`
        },
        'urn:upnp-org:serviceId:ContentDirectory': {
          serviceType: 'urn:schemas-upnp-org:service:ContentDirectory:1', SCPDURL: `${BASE}/cd.xml`, controlURL: `${BASE}/ctl/cd`, eventSubURL: `${BASE}/evt/cd`
        },
        'urn:upnp-org:serviceId:RenderingControl': {
          serviceType: 'urn:schemas-upnp-org:service:RenderingControl:1', SCPDURL: `${BASE}/rc.xml`, controlURL: `${BASE}/ctl/rc`, eventSubURL: `${BASE}/evt/rc`
        }
      }
    });
  });

  it('reads a service description: arguments by direction, state variables with their values', async () => {
    const { device } = scriptedDevice(standardRoutes(() => xml('')));
    const scpd = await device.getServiceDescription('ContentDirectory');
    expect(Object.keys(scpd.actions)).toEqual(['Browse']);
    expect(scpd.actions.Browse.inputs.map((a) => a.name)).toEqual(['ObjectID', 'BrowseFlag', 'Filter', 'StartingIndex', 'RequestedCount', 'SortCriteria']);
    expect(scpd.actions.Browse.outputs[0]).toEqual({ name: 'Result', relatedStateVariable: 'A_ARG_Result' });
    expect(scpd.stateVariables).toEqual({
      A_ARG_BrowseFlag: { dataType: 'string', sendEvents: 'no', allowedValues: ['BrowseMetadata', 'BrowseDirectChildren'] },
      A_ARG_StartingIndex: { dataType: 'ui4', sendEvents: null, allowedValues: [], defaultValue: '0' }
    });
  });

  it('the short and the completed service id share one cache entry; descriptions are fetched once', async () => {
    const { device, requests } = scriptedDevice(standardRoutes(() => xml('')));
    const short = await device.getServiceDescription('ContentDirectory');
    const full = await device.getServiceDescription('urn:upnp-org:serviceId:ContentDirectory');
    expect(full).toBe(short);
    expect(requests.map((r) => new URL(r.url).pathname)).toEqual(['/dev/desc.xml', '/cd.xml']);
    expect(requests.every((r) => r.init.method === 'GET' && r.init.connectTimeout === 500)).toBe(true);
  });

  it.each([
    ['no device element', '<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion/></root>', /no device element/],
    ['a state variable without dataType', null, /State variable A has no dataType/]
  ])('fails on %s', async (_, deviceXml, message) => {
    const { device } = scriptedDevice({
      '/dev/desc.xml': () => xml(deviceXml ?? DEVICE_XML),
      '/cd.xml': () => xml('<scpd><serviceStateTable><stateVariable><name>A</name></stateVariable></serviceStateTable></scpd>')
    });
    await expect(deviceXml ? device.getDeviceDescription() : device.getServiceDescription('ContentDirectory')).rejects.toThrow(message);
  });

  it('keeps a device whose description has one malformed address: that service alone is left out', async () => {
    const broken = DEVICE_XML.replace('<controlURL>/ctl/Playlist</controlURL>', '<controlURL>http://[::1</controlURL>').replace('<url>/icons/48.png</url>', '<url>http://[::1</url>');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { device } = scriptedDevice({ ...standardRoutes(() => xml('')), '/dev/desc.xml': () => xml(broken.replace('/Playlist2.xml', 'http://[::1')) });
    const description = await device.getDeviceDescription();
    expect(description.friendlyName).toBe('Living Room');
    expect(Object.keys(description.services)).toEqual(['urn:upnp-org:serviceId:ContentDirectory', 'urn:upnp-org:serviceId:RenderingControl']);
    expect(description.icons).toEqual([{ url: 'http://cdn.example/i.png' }]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      'UPNP | An icon left out: malformed address |',
      'UPNP | The service urn:av-openhome-org:serviceId:Playlist left out: malformed address |',
      'UPNP | The service urn:av-openhome-org:serviceId:Playlist left out: malformed address |'
    ]);
    expect(Object.keys((await device.getServiceDescription('ContentDirectory')).actions)).toEqual(['Browse']);
    await expect(device.callAction('urn:av-openhome-org:serviceId:Playlist', 'Play')).rejects.toThrow('ENOSERVICE');
    warn.mockRestore();
  });

  it('calls that start while the description is fetched wait for that one fetch', async () => {
    const { device, requests } = scriptedDevice(standardRoutes(() => xml('')));
    const [a, b] = await Promise.all([device.getServiceDescription('ContentDirectory'), device.getServiceDescription('ContentDirectory')]);
    expect(a).toBe(b);
    expect(requests.map((r) => new URL(r.url).pathname)).toEqual(['/dev/desc.xml', '/cd.xml']);
  });

  it('refuses a description beyond 4 MiB without reading it, and does not ask for it again', async () => {
    // What the renderer sent: a description of tens of megabytes, fetched and parsed at every state tick.
    const huge = DEVICE_XML.replace('<UDN>', `<!-- ${'x'.repeat(4 * 1024 * 1024)} --><UDN>`);
    const { device, requests } = scriptedDevice({ '/dev/desc.xml': () => xml(huge) });
    for (let i = 0; i < 3; i++) await expect(device.getDeviceDescription()).rejects.toThrow(`The answer of ${DESCRIPTION_URL} is larger than 4 MiB: not read`);
    expect(requests).toHaveLength(1);
    expect(requests[0].init.maxBodyBytes).toBe(4 * 1024 * 1024 + 1);
    // One just within the bound is read.
    const within = DEVICE_XML.replace('<UDN>', `<!-- ${'x'.repeat(4 * 1024 * 1024 - DEVICE_XML.length - 20)} --><UDN>`);
    expect(new TextEncoder().encode(within).length).toBeLessThanOrEqual(4 * 1024 * 1024);
    const { device: fits } = scriptedDevice({ '/dev/desc.xml': () => xml(within) });
    expect((await fits.getDeviceDescription()).UDN).toBe('uuid:1234');
  });

  it('refuses an action answer beyond 4 MiB, a fault too', async () => {
    const big = envelope(`<u:BrowseResponse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><Result>${'é'.repeat(2200000)}</Result></u:BrowseResponse>`);
    for (const status of [200, 500]) {
      const { device } = scriptedDevice(standardRoutes(() => xml(big, status)));
      await expect(device.callAction('ContentDirectory', 'Browse', BROWSE_ARGS)).rejects.toThrow(`The answer of ${BASE}/ctl/cd is larger than 4 MiB: not read`);
    }
  });

  it('reads the descriptions again after an action is refused its connection (the device may have restarted elsewhere)', async () => {
    let control = '/ctl/cd';
    const routes: Record<string, Handler> = {
      '/dev/desc.xml': () => xml(DEVICE_XML.replace('<controlURL>/ctl/cd</controlURL>', `<controlURL>${control}</controlURL>`)),
      '/cd.xml': () => xml(CD_SCPD),
      '/ctl/cd2': () => xml(envelope('<u:BrowseResponse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><Result>moved</Result></u:BrowseResponse>'))
    };
    const { device, requests } = scriptedDevice(routes);
    await expect(device.callAction('ContentDirectory', 'Browse', BROWSE_ARGS)).rejects.toMatchObject({ code: 'ECONNREFUSED' });
    control = '/ctl/cd2';
    expect((await device.callAction('ContentDirectory', 'Browse', BROWSE_ARGS)).Result).toBe('moved');
    expect(requests.filter((r) => new URL(r.url).pathname === '/dev/desc.xml')).toHaveLength(2);
  });

  it('a failed fetch leaves nothing cached: the next call fetches again', async () => {
    let status = 503;
    const { device, requests } = scriptedDevice({ '/dev/desc.xml': () => xml(status === 200 ? DEVICE_XML : 'busy', status) });
    await expect(device.getDeviceDescription()).rejects.toMatchObject({ name: 'HttpError', message: 'HTTP 503' });
    status = 200;
    expect((await device.getDeviceDescription()).friendlyName).toBe('Living Room');
    expect(requests).toHaveLength(2);
  });
});

describe('callAction', () => {
  const browseResponse = (outputs: string) => envelope(`<u:BrowseResponse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">${outputs}</u:BrowseResponse>`);

  it('posts one line of SOAP with the quoted action header, arguments in order, null as an empty element', async () => {
    const { device, posts } = scriptedDevice(standardRoutes(() => xml(browseResponse('<Result>x</Result>'))));
    await device.callAction('ContentDirectory', 'Browse', { ...BROWSE_ARGS, Filter: null, ObjectID: 'a&b<"c">\'' });
    const [post] = posts();
    expect(post.url).toBe(`${BASE}/ctl/cd`);
    expect(post.init.headers).toEqual({
      'content-type': 'text/xml; charset="utf-8"',
      soapaction: '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'
    });
    expect(post.init.connectTimeout).toBe(500);
    expect(post.init.body).toBe(
      '<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">' +
      '<s:Body><u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>a&amp;b&lt;&quot;c&quot;&gt;&apos;</ObjectID>' +
      '<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter></Filter><StartingIndex>0</StartingIndex><RequestedCount>200</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>'
    );
  });

  it.each([
    ['declared outputs as text, a missing one empty, an undeclared one dropped', browseResponse('<Result> 1 </Result><NumberReturned>1</NumberReturned><UpdateID/><Extra>x</Extra>'),
      { Result: '1', NumberReturned: '1', TotalMatches: '', UpdateID: '' }],
    ['an output element with attributes gives its text', browseResponse('<Result dt="string">abc</Result>'), { Result: 'abc', NumberReturned: '', TotalMatches: '', UpdateID: '' }],
    ['other prefixes give empty outputs', envelope('<m:BrowseResponse xmlns:m="x"><Result>abc</Result></m:BrowseResponse>').replace(/s:/g, 'SOAP-ENV:'),
      { Result: '', NumberReturned: '', TotalMatches: '', UpdateID: '' }]
  ])('answers %s', async (_, answer, outputs) => {
    const { device } = scriptedDevice(standardRoutes(() => xml(answer)));
    expect(await device.callAction('ContentDirectory', 'Browse', BROWSE_ARGS)).toEqual(outputs);
  });

  it.each([
    ['an unknown service', 'Volume', 'Browse', 'ENOSERVICE', 'ENOSERVICE: Service urn:upnp-org:serviceId:Volume not provided by device'],
    ['an unknown action', 'ContentDirectory', 'Search', 'ENOACTION', 'ENOACTION: Action Search not implemented by service'],
    ['a name the action map inherits', 'ContentDirectory', 'toString', 'ENOACTION', 'ENOACTION: Action toString not implemented by service']
  ])('refuses %s before any action is sent', async (_, serviceId, action, code, message) => {
    const { device, posts } = scriptedDevice(standardRoutes(() => xml('')));
    await expect(device.callAction(serviceId, action, {})).rejects.toMatchObject({ code, message, extra: {} });
    expect(posts()).toHaveLength(0);
  });

  it('an undefined argument fails before anything is sent', async () => {
    const { device, requests } = scriptedDevice(standardRoutes(() => xml('')));
    await expect(device.callAction('ContentDirectory', 'Browse', { ...BROWSE_ARGS, Filter: undefined })).rejects.toThrow('Argument Filter of Browse is undefined');
    expect(requests).toHaveLength(0);
  });

  it.each([
    ['HTTP 500 with code 701', 500, fault('<errorCode>701</errorCode><errorDescription> Transition not available </errorDescription>'), 'EUPNP: Transition not available', { errorCode: 701, httpCode: 500 }],
    ['a fault without code or description', 500, fault(''), 'EUPNP: Unknown error', { errorCode: 0, httpCode: 500 }],
    ['a status below 400 other than 200', 202, envelope(''), 'EUPNP: Unknown error', { errorCode: 0, httpCode: 202 }],
    ['a body that is no SOAP', 400, 'Bad Request', 'EUPNP: Unknown error', { errorCode: 0, httpCode: 400 }]
  ])('a device answering %s fails with EUPNP', async (_, status, body, message, extra) => {
    const { device } = scriptedDevice(standardRoutes(() => xml(body, status)));
    await expect(device.callAction('ContentDirectory', 'Browse', BROWSE_ARGS)).rejects.toMatchObject({ name: 'UpnpError', code: 'EUPNP', message, extra });
  });

  it('a failure without an answer passes on as the HTTP client reports it', async () => {
    const { device } = scriptedDevice({ '/dev/desc.xml': () => xml(DEVICE_XML), '/cd.xml': () => xml(CD_SCPD) });
    await expect(device.callAction('ContentDirectory', 'Browse', BROWSE_ARGS)).rejects.toMatchObject({ name: 'NetworkError', code: 'ECONNREFUSED' });
  });

  it('a device that accepts the request and never answers fails at the bound, and the request is cancelled', async () => {
    let signal: AbortSignal | undefined;
    const { device } = scriptedDevice(standardRoutes((init) => {
      signal = init.signal as AbortSignal;
      return new Promise<Response>(() => {});
    }), 50);
    await expect(device.callAction('ContentDirectory', 'Browse', BROWSE_ARGS)).rejects.toMatchObject({
      name: 'NetworkError', code: 'ETIMEDOUT', message: `request to ${BASE}/ctl/cd failed: no complete answer within 50 ms (timed out)`
    });
    expect(signal?.aborted).toBe(true);
  });
});

describe('entities in answers', () => {
  /** A ContentDirectory answer of n tracks, its DIDL-Lite escaped into the Result as a real server sends it. */
  function browseOf(tracks: number): string {
    const items = Array.from({ length: tracks }, (_, i) =>
      `<item id="64$${i}" parentID="64" restricted="1"><dc:title>Track ${i} &amp; &#233;t&#xE9; "x"</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>` +
      `<upnp:artist>A &lt;B&gt;</upnp:artist><upnp:album>1984</upnp:album><res size="${1000 + i}" protocolInfo="http-get:*:audio/mpeg:*">http://10.78.0.1:8200/MediaItems/${i}.mp3</res></item>`
    ).join('');
    const didl = `<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">${items}</DIDL-Lite>`;
    return envelope(`<u:BrowseResponse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><Result>${escapeXml(didl)}</Result><NumberReturned>${tracks}</NumberReturned><TotalMatches>${tracks}</TotalMatches><UpdateID>0</UpdateID></u:BrowseResponse>`);
  }

  it('a Browse of 200 tracks with thousands of predefined and character references is read whole', async () => {
    const answer = browseOf(200);
    expect(answer.match(/&[a-z#0-9]+;/gi)!.length).toBeGreaterThan(8000);
    const { device } = scriptedDevice(standardRoutes(() => xml(answer)));
    const { parseBrowseResult } = await import('./didl');
    const outputs = await device.callAction('ContentDirectory', 'Browse', BROWSE_ARGS);
    const { items } = parseBrowseResult(outputs);
    expect(items).toHaveLength(200);
    expect(items[199]).toMatchObject({ id: '64$199', title: 'Track 199 & été "x"', artist: 'A <B>', album: '1984', res: { '@_size': 1199 } });
  });

  const declared = (references: number, value = 'x') =>
    `<?xml version="1.0"?><!DOCTYPE s:Envelope [<!ENTITY e "${value}">]>` +
    envelope(`<u:BrowseResponse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><Result>${'&e;'.repeat(references)}</Result></u:BrowseResponse>`).replace('<?xml version="1.0" encoding="utf-8"?>', '');

  it.each([
    ['5000 references to a declared entity', declared(5000), null],
    ['5001 references to a declared entity', declared(5001), /more than 5000 declared entity references/],
    ['declared entities growing the answer beyond 500000 characters', declared(100, 'y'.repeat(5100)), /grow the answer by more than 500000 characters/]
  ])('%s', async (_, answer, failure) => {
    const { device } = scriptedDevice(standardRoutes(() => xml(answer)));
    const call = device.callAction('ContentDirectory', 'Browse', BROWSE_ARGS);
    if (failure) await expect(call).rejects.toThrow(failure);
    else expect((await call).Result).toHaveLength(5000);
  });
});

describe('error values', () => {
  it('upnpError carries code, extra and the coded message', () => {
    const e = upnpError('EUPNP', 'Busy', { errorCode: 715, httpCode: 500 });
    expect(e).toBeInstanceOf(Error);
    expect([e.message, e.code, e.extra, String(e)]).toEqual(['EUPNP: Busy', 'EUPNP', { errorCode: 715, httpCode: 500 }, 'UpnpError: EUPNP: Busy']);
  });

  it.each([
    [701, 'AVTransportError: 701 - Transition not available - the immediate transition from the current to the desired transport state is not supported'],
    [715, 'AVTransportError: 715 - Content "BUSY" - the resource is already being played by other means'],
    [402, 'AVTransportError: 402 - Invalid Args - not enough in args, too many, no in arg by that name, or an in arg of the wrong data type'],
    [999, 'AVTransportError: 999 - Unknown error - No description available']
  ])('avTransportError(%i)', (code, message) => {
    expect(avTransportError(code)).toMatchObject({ message, code: `AVT_${code}` });
  });
});
