// DIDL-Lite: the metadata written for a track sent to a renderer, the item read back from one,
// and the containers and items of a ContentDirectory Browse or Search answer.
import { XMLBuilder } from 'fast-xml-parser';
import { DIDL_LITE_NS, DUBLIN_CORE_NS, musicTrackClass, UPNP_METADATA_NS, VENDOR_NS } from './constants';
import { readDidl, xmlChars } from './xml';

/** The track values the metadata describes; each is written only when present. */
export interface DidlTrack {
  title?: unknown;
  artist?: unknown;
  album?: unknown;
  genre?: unknown;
  bitRate?: unknown;
  sampleRate?: unknown;
  container?: unknown;
  codec?: unknown;
  [other: string]: unknown;
}

export interface DidlOptions {
  contentType?: string;
  /** The fourth field of protocolInfo; "*" when none is given. */
  dlnaFeatures?: string;
  parentID?: string;
  itemId?: string;
  player?: string;
  playlist?: string;
  device?: string;
  [other: string]: unknown;
}

type Scalar = string | number | boolean;

export interface DidlItem {
  id: string;
  parentID: string;
  title?: string;
  class?: string;
  type?: string;
  artist?: string;
  album?: string;
  codec?: Scalar;
  container?: Scalar;
  bitRate?: Scalar;
  sampleRate?: Scalar;
  originalTrackNumber?: Scalar;
  href?: string;
  player?: string;
  playlist?: string;
  device?: string;
}

/** A `res` element as read: attributes under "@_" names, the address under "#text". */
export type DidlResource = Record<string, Scalar> & { '#text'?: string };

export interface BrowseFolder {
  id: string;
  parentID: string;
  title?: string;
  class?: string;
}

export interface BrowseItem extends BrowseFolder {
  artist?: string;
  album?: string;
  /** A list when the item has several resources. */
  res?: DidlResource | DidlResource[];
}

export interface BrowseResult {
  folders: BrowseFolder[];
  items: BrowseItem[];
}

const builder = new XMLBuilder({
  ignoreAttributes: false,
  attributeNamePrefix: '@_',
  format: true,
  indentBy: '  ',
  suppressEmptyNode: true,
  suppressBooleanAttributes: false,
  processEntities: true
});

const present = (value: unknown) => value !== undefined && value !== null && value !== '';

/** DIDL-Lite text of one track, for SetAVTransportURI or an OpenHome playlist insert. */
export function buildDidlItem(href: string | undefined, track: DidlTrack, options: DidlOptions = {}): string {
  if (!href) throw new Error('Missing track href.');
  if (!options.contentType) throw new Error('Missing track contentType.');
  const { contentType, dlnaFeatures = '*', parentID = '-1', itemId = '0', player = 'Unknown Player', playlist = '', device = '' } = options;

  // Every text comes from tags, settings or the network: what XML cannot carry is left out.
  const text = (value: unknown) => xmlChars(String(value));
  const res: Record<string, string> = { '@_protocolInfo': text(`http-get:*:${contentType}:${dlnaFeatures}`) };
  for (const name of ['bitRate', 'sampleRate', 'container', 'codec']) {
    if (present(track[name])) res[`@_${name}`] = text(track[name]);
  }
  res['#text'] = text(href);

  const item: Record<string, unknown> = {
    '@_id': text(itemId),
    '@_parentID': text(parentID),
    '@_restricted': 'false',
    'upnp:class': musicTrackClass,
    res
  };
  const texts: [string, unknown][] = [['upnp:artist', track.artist], ['upnp:album', track.album], ['dc:title', track.title], ['upnp:genre', track.genre]];
  for (const [name, value] of texts) if (present(value)) item[name] = text(value);
  // The vendor prefix is declared on the element, so namespace-aware readers accept the document.
  item.desc = {
    '@_id': 'velmar_play_info',
    '@_nameSpace': VENDOR_NS,
    '@_xmlns:vendor': VENDOR_NS,
    'vendor:player': text(player),
    'vendor:playlist_name': text(playlist),
    'vendor:device': text(device)
  };

  return builder.build({
    'DIDL-Lite': { '@_xmlns': DIDL_LITE_NS, '@_xmlns:dc': DUBLIN_CORE_NS, '@_xmlns:upnp': UPNP_METADATA_NS, item }
  }) as string;
}

type Tree = Record<string, unknown>;
const isTree = (value: unknown): value is Tree => value !== null && typeof value === 'object' && !Array.isArray(value);
const first = (value: unknown): unknown => (Array.isArray(value) ? value[0] : value);
const list = (value: unknown): unknown[] => (value === undefined || value === '' ? [] : Array.isArray(value) ? value : [value]);
const field = (node: Tree, name: string): unknown => (Object.hasOwn(node, name) ? node[name] : undefined);

/** The text of an element that may carry attributes (an artist with a role) or repeat (several artists: the first). */
function textValue(value: unknown): string | undefined {
  const element = first(value);
  if (element === undefined || element === null) return undefined;
  if (isTree(element)) return element['#text'] === undefined ? undefined : String(element['#text']);
  return String(element);
}

function scalarValue(value: unknown): Scalar | undefined {
  const element = first(value);
  if (isTree(element)) return element['#text'] as Scalar | undefined;
  return element as Scalar | undefined;
}

const resource = (value: unknown): DidlResource => (isTree(value) ? (value as DidlResource) : { '#text': String(value) });

/** Drops the fields that have no value, so a record holds what the document holds. */
function compact<T extends object>(record: T): T {
  for (const key of Object.keys(record) as (keyof T)[]) if (record[key] === undefined) delete record[key];
  return record;
}

function didlRoot(text: string): Tree {
  const root = field(readDidl(text), 'DIDL-Lite');
  return isTree(root) ? root : {};
}

function objectBase(node: Tree): BrowseFolder {
  return compact({
    id: String(field(node, '@_id') ?? ''),
    parentID: String(field(node, '@_parentID') ?? ''),
    title: textValue(field(node, 'dc:title')),
    class: textValue(field(node, 'upnp:class'))
  });
}

/** The item of a DIDL-Lite document, such as a renderer's current-track metadata. */
export function parseDidlItem(text: string): DidlItem {
  const node = first(field(didlRoot(text), 'item'));
  if (!isTree(node)) throw new Error('DIDL-Lite document holds no item');
  const resValue = first(field(node, 'res'));
  if (resValue === undefined) throw new Error('DIDL-Lite item has no res element');
  const res = resource(resValue);
  const base = objectBase(node);
  const item: DidlItem = compact({
    ...base,
    type: base.class,
    artist: textValue(field(node, 'upnp:artist')),
    album: textValue(field(node, 'upnp:album')),
    codec: res['@_codec'],
    container: res['@_container'],
    bitRate: res['@_bitRate'],
    sampleRate: res['@_sampleRate'],
    originalTrackNumber: scalarValue(field(node, 'upnp:originalTrackNumber')),
    href: res['#text']
  });
  const desc = first(field(node, 'desc'));
  if (isTree(desc)) {
    Object.assign(item, compact({
      player: textValue(field(desc, 'vendor:player')),
      playlist: textValue(field(desc, 'vendor:playlist_name')),
      device: textValue(field(desc, 'vendor:device'))
    }));
  }
  return item;
}

/** The containers and items of the `Result` output of a Browse or Search action. */
export function parseBrowseResult(outputs: { Result?: unknown }): BrowseResult {
  const result = first(outputs.Result);
  const root = didlRoot(typeof result === 'string' ? result : '');
  const folders = list(field(root, 'container')).filter(isTree).map(objectBase);
  const items = list(field(root, 'item'))
    .filter(isTree)
    .map((node): BrowseItem => {
      const resources = list(field(node, 'res')).map(resource);
      return compact({
        ...objectBase(node),
        artist: textValue(field(node, 'upnp:artist')),
        album: textValue(field(node, 'upnp:album')),
        res: resources.length === 0 ? undefined : resources.length === 1 ? resources[0] : resources
      });
    });
  return { folders, items };
}
