// The scripted OpenHome device itself, without a server: its description and service
// descriptions, its SOAP actions and its playback, as one object. The HTTP runner
// (openhome-renderer.mjs) serves it on a test LAN; unit tests call it in process.
//
// createOpenHomeDevice(options, { log, fetchTrack })
//   options     volumeService (default true), decimalIds, stickyDeleteAll, refuseInsertAfter,
//               name, uuid, descriptionPadding (see openhome-renderer.mjs)
//   log         (event, fields) for every request and playback event
//   fetchTrack  (uri) => Promise<{ status, bytes, duration, codec }>: fetches and probes one Uri;
//               a rejection or a status other than 200/206 makes the entry unplayable
// It answers { get(path), action(service, soapAction, body), state() }; get and action answer
// { status, body, type }.
//
// Playback: Play fetches and probes the current entry (state Buffering meanwhile), then counts
// its position in real time and moves on to the next entry by itself when the track is over; an
// entry that cannot be fetched or probed is skipped.

const PLAYLIST_ACTIONS = {
  Play: [[], []], Pause: [[], []], Stop: [[], []], Next: [[], []], Previous: [[], []],
  SeekSecondAbsolute: [['Value', 'StreamId'], []], SeekId: [['Value'], []],
  TransportState: [[], ['Value']], Id: [[], ['Value']], Read: [['Id'], ['Uri', 'Metadata']],
  Insert: [['AfterId', 'Uri', 'Metadata'], ['NewId']], DeleteId: [['Value'], []], DeleteAll: [[], []],
  IdArray: [[], ['Token', 'Array']], ProtocolInfo: [[], ['Value']], TracksMax: [[], ['Value']]
};

const SERVICES = {
  Playlist: { type: 'urn:av-openhome-org:service:Playlist:1', id: 'urn:av-openhome-org:serviceId:Playlist', actions: PLAYLIST_ACTIONS },
  Time: { type: 'urn:av-openhome-org:service:Time:1', id: 'urn:av-openhome-org:serviceId:Time', actions: { Time: [[], ['TrackCount', 'Duration', 'Seconds']] } },
  Volume: { type: 'urn:av-openhome-org:service:Volume:1', id: 'urn:av-openhome-org:serviceId:Volume', actions: { Volume: [[], ['Value']], SetVolume: [['Value'], []] } },
  RenderingControl: {
    type: 'urn:schemas-upnp-org:service:RenderingControl:1', id: 'urn:upnp-org:serviceId:RenderingControl',
    actions: { GetVolume: [['InstanceID', 'Channel'], ['CurrentVolume']], SetVolume: [['InstanceID', 'Channel', 'DesiredVolume'], []] }
  }
};

const PROTOCOLS = ['audio/flac', 'audio/mpeg', 'audio/mp4', 'audio/ogg', 'audio/wav'].map((t) => `http-get:*:${t}:*`).join(',');

const unescapeXml = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
const escapeXml = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&apos;');

class Fault extends Error {
  constructor(code, text) {
    super(text);
    this.code = code;
  }
}

function readArgs(body, action) {
  const inner = new RegExp(`<u:${action}[^>]*>([\\s\\S]*)</u:${action}>`).exec(body)?.[1] ?? '';
  const args = {};
  for (const m of inner.matchAll(/<([A-Za-z]+)>([\s\S]*?)<\/\1>|<([A-Za-z]+)\/>/g)) args[m[1] ?? m[3]] = m[1] ? unescapeXml(m[2]) : '';
  return args;
}

const envelope = (body) =>
  `<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>${body}</s:Body></s:Envelope>`;
const answerXml = (service, action, outputs) =>
  envelope(`<u:${action}Response xmlns:u="${SERVICES[service].type}">${Object.entries(outputs).map(([k, v]) => `<${k}>${escapeXml(v)}</${k}>`).join('')}</u:${action}Response>`);
const faultXml = (code, text) =>
  envelope(`<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>${code}</errorCode><errorDescription>${escapeXml(text)}</errorDescription></UPnPError></detail></s:Fault>`);

function scpd(name) {
  const argument = (arg, direction) => `<argument><name>${arg}</name><direction>${direction}</direction><relatedStateVariable>A_ARG_${arg}</relatedStateVariable></argument>`;
  const actions = Object.entries(SERVICES[name].actions)
    .map(([action, [ins, outs]]) => `<action><name>${action}</name><argumentList>${ins.map((a) => argument(a, 'in')).join('')}${outs.map((a) => argument(a, 'out')).join('')}</argumentList></action>`)
    .join('');
  const variables = [...new Set(Object.values(SERVICES[name].actions).flatMap(([i, o]) => [...i, ...o]))]
    .map((a) => `<stateVariable sendEvents="no"><name>A_ARG_${a}</name><dataType>string</dataType></stateVariable>`)
    .join('');
  return `<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0"><specVersion><major>1</major><minor>0</minor></specVersion><actionList>${actions}</actionList><serviceStateTable>${variables}</serviceStateTable></scpd>`;
}

/**
 * @param {Record<string, unknown>} settings
 * @param {{ log?: (event: string, fields: object) => void, fetchTrack: (uri: string) => Promise<{ status: number, bytes?: number, duration?: number, codec?: string }> }} hooks
 */
export function createOpenHomeDevice(settings, { log = () => {}, fetchTrack }) {
  const options = { volumeService: true, name: 'Scripted OpenHome', uuid: '5c0a7a1e-0000-4000-8000-000000000001', ...settings };
  const offered = ['Playlist', 'Time', options.volumeService ? 'Volume' : 'RenderingControl'];
  const description = `<?xml version="1.0" encoding="utf-8"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:av-openhome-org:device:Source:1</deviceType><friendlyName>${escapeXml(options.name)}</friendlyName>
<manufacturer>Velmar tests</manufacturer><modelName>Scripted OpenHome</modelName>${options.descriptionPadding ? `<!--${'x'.repeat(options.descriptionPadding)}-->` : ''}<UDN>uuid:${options.uuid}</UDN>
<serviceList>${offered.map((n) => `<service><serviceType>${SERVICES[n].type}</serviceType><serviceId>${SERVICES[n].id}</serviceId><SCPDURL>/${n}.xml</SCPDURL><controlURL>/ctl/${n}</controlURL><eventSubURL>/evt/${n}</eventSubURL></service>`).join('')}</serviceList>
</device></root>`;

  const r = { entries: [], nextId: 1, currentId: 0, token: 1, state: 'Stopped', offset: 0, since: 0, duration: 0, volume: 40, inserts: 0, timer: undefined, generation: 0 };
  const counters = { requests: 0, actions: 0, gets: 0, fetches: [] };

  const position = () => (r.state === 'Playing' ? r.offset + (Date.now() - r.since) / 1000 : r.offset);
  const entryOf = (id) => r.entries.find((e) => e.id === id);
  const changed = () => (r.token += 1);
  const clearTimer = () => {
    clearTimeout(r.timer);
    r.timer = undefined;
  };

  function armEnd() {
    clearTimer();
    const generation = r.generation;
    r.timer = setTimeout(() => generation === r.generation && advance('end of track'), Math.max(0, r.duration - position()) * 1000);
  }

  function stopPlayback() {
    r.generation++;
    clearTimer();
    r.state = 'Stopped';
    r.offset = 0;
  }

  /** Fetches and probes the current entry, then plays it from the start. */
  async function start() {
    const generation = ++r.generation;
    clearTimer();
    const entry = entryOf(r.currentId);
    if (!entry) return void (r.state = 'Stopped');
    r.state = 'Buffering';
    r.offset = 0;
    log('FETCH', { id: entry.id, uri: entry.uri });
    const fetched = { id: entry.id, uri: entry.uri, at: Date.now() };
    counters.fetches.push(fetched);
    try {
      const probed = await fetchTrack(entry.uri);
      Object.assign(fetched, probed);
      if (probed.status !== 200 && probed.status !== 206) throw new Error(`http ${probed.status}`);
      if (generation !== r.generation) return;
      r.duration = probed.duration;
      r.state = 'Playing';
      r.since = Date.now();
      log('PLAYING', { id: entry.id, uri: entry.uri, duration: probed.duration, codec: probed.codec });
      armEnd();
    } catch (error) {
      fetched.error = error.message;
      log('UNPLAYABLE', { id: entry.id, uri: entry.uri, error: error.message });
      if (generation === r.generation) advance('unplayable');
    }
  }

  function advance(reason) {
    const next = r.entries[r.entries.findIndex((e) => e.id === r.currentId) + 1];
    log('ADVANCE', { from: r.currentId, to: next?.id ?? null, reason });
    if (!next) return stopPlayback();
    r.currentId = next.id;
    changed();
    void start();
  }

  const idArray = () => {
    const ids = r.entries.map((e) => e.id);
    if (options.decimalIds) return ids.join(' ');
    const bytes = Buffer.alloc(ids.length * 4);
    ids.forEach((id, i) => bytes.writeUInt32BE(id, i * 4));
    return bytes.toString('base64');
  };

  const handlers = {
    Playlist: {
      Play() {
        if (r.state === 'Paused') {
          r.state = 'Playing';
          r.since = Date.now();
          armEnd();
        } else if (r.state === 'Stopped') {
          if (!entryOf(r.currentId)) r.currentId = r.entries[0]?.id ?? 0;
          void start();
        }
        return {};
      },
      Pause() {
        if (r.state === 'Playing') {
          r.offset = position();
          r.state = 'Paused';
          clearTimer();
        }
        return {};
      },
      Stop: () => (stopPlayback(), {}),
      Next: () => (advance('Next'), {}),
      Previous() {
        const index = r.entries.findIndex((e) => e.id === r.currentId);
        if (index > 0) {
          r.currentId = r.entries[index - 1].id;
          void start();
        }
        return {};
      },
      SeekSecondAbsolute({ Value }) {
        r.offset = Number(Value);
        r.since = Date.now();
        if (r.state === 'Playing') armEnd();
        log('SEEK', { seconds: Number(Value) });
        return {};
      },
      SeekId({ Value }) {
        const id = Number(Value);
        if (!entryOf(id)) throw new Fault(800, 'Id not found');
        r.currentId = id;
        changed();
        if (r.state === 'Playing' || r.state === 'Buffering') void start();
        else stopPlayback();
        return {};
      },
      TransportState: () => ({ Value: r.state }),
      Id: () => ({ Value: r.currentId }),
      Read({ Id }) {
        const entry = entryOf(Number(Id));
        if (!entry) throw new Fault(800, 'Id not found');
        return { Uri: entry.uri, Metadata: entry.metadata };
      },
      Insert({ AfterId, Uri, Metadata }) {
        if (options.refuseInsertAfter !== undefined && r.entries.length >= options.refuseInsertAfter) throw new Fault(801, 'Playlist full');
        const after = Number(AfterId);
        const at = after === 0 ? 0 : r.entries.findIndex((e) => e.id === after) + 1;
        if (at === 0 && after !== 0) throw new Fault(800, 'Id not found');
        const id = r.nextId++;
        r.entries.splice(at, 0, { id, uri: Uri, metadata: Metadata });
        r.inserts++;
        changed();
        return { NewId: id };
      },
      DeleteId({ Value }) {
        r.entries = r.entries.filter((e) => e.id !== Number(Value));
        changed();
        return {};
      },
      DeleteAll() {
        stopPlayback();
        r.entries = options.stickyDeleteAll && r.entries.length ? [r.entries[0]] : [];
        r.currentId = 0;
        changed();
        return {};
      },
      IdArray: () => ({ Token: r.token, Array: idArray() }),
      ProtocolInfo: () => ({ Value: PROTOCOLS }),
      TracksMax: () => ({ Value: 1000 })
    },
    Time: {
      Time: () => ({ TrackCount: r.entries.length, Duration: Math.floor(r.duration), Seconds: Math.floor(position()) })
    },
    Volume: {
      Volume: () => ({ Value: r.volume }),
      SetVolume: ({ Value }) => ((r.volume = Number(Value)), {})
    },
    RenderingControl: {
      GetVolume: () => ({ CurrentVolume: r.volume }),
      SetVolume: ({ DesiredVolume }) => ((r.volume = Number(DesiredVolume)), {})
    }
  };

  const xml = (status, body) => ({ status, body, type: 'text/xml; charset="utf-8"' });

  return {
    get(path, method = 'GET') {
      counters.requests++;
      counters.gets++;
      log('GET', { path, method });
      if (path === '/description.xml') return xml(200, description);
      const name = /^\/(\w+)\.xml$/.exec(path)?.[1];
      if (name && offered.includes(name)) return xml(200, scpd(name));
      return { status: 404, body: 'not found', type: 'text/plain' };
    },
    action(path, soapAction, body) {
      counters.requests++;
      const service = /^\/ctl\/(\w+)$/.exec(path)?.[1];
      const action = /#(\w+)"?$/.exec(soapAction ?? '')?.[1];
      if (!service || !offered.includes(service) || !action) return { status: 404, body: 'not found', type: 'text/plain' };
      counters.actions++;
      const args = readArgs(body, action);
      log('ACTION', { service, action, args });
      const run = handlers[service][action];
      if (!run) return xml(500, faultXml(401, 'Invalid Action'));
      try {
        return xml(200, answerXml(service, action, run(args)));
      } catch (error) {
        if (!(error instanceof Fault)) throw error;
        return xml(500, faultXml(error.code, error.message));
      }
    },
    state() {
      return {
        state: r.state, currentId: r.currentId, position: position(), duration: r.duration, volume: r.volume, token: r.token,
        entries: r.entries.map(({ id, uri }) => ({ id, uri })), inserts: r.inserts, ...counters
      };
    },
    /** Ends its timers (the process or test is done with it). */
    close: () => stopPlayback()
  };
}
