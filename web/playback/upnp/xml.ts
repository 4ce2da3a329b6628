// The XML readers of the UPnP client, all over one parser so the client runs the same in the
// program and in Node: SOAP answers (texts kept as text), DIDL-Lite (numbers and booleans read
// as such, names kept as text) and an element tree for device and service descriptions.
import { XMLParser } from 'fast-xml-parser';

/**
 * Entity limits per answer. Only entities the document declares itself count: a DIDL-Lite result
 * travels escaped inside the SOAP answer, so a Browse of 200 tracks holds thousands of predefined
 * references (&lt; &gt; &amp; &quot;) and character references, which expand to less text than
 * they take. Declared entities are what an entity bomb is made of.
 */
export const MAX_DECLARED_EXPANSIONS = 5000;
export const MAX_DECLARED_GROWTH = 500000;

const PREDEFINED: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };
const REFERENCE = /&(#[xX][0-9a-fA-F]+|#[0-9]+|[A-Za-z_:][\w.:-]*);/g;

function characterReference(token: string): string | undefined {
  const code = token[1] === 'x' || token[1] === 'X' ? Number.parseInt(token.slice(2), 16) : Number.parseInt(token.slice(1), 10);
  const allowed = code === 0x9 || code === 0xa || code === 0xd || (code >= 0x20 && code <= 0xd7ff) || (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff);
  return allowed ? String.fromCodePoint(code) : undefined;
}

/**
 * Expands the references of one answer: predefined entities and character references always,
 * declared entities once each (their values are not expanded again) within the limits above.
 * An unknown reference stays as written.
 */
class AnswerEntities {
  #declared = new Map<string, string>();
  #expansions = 0;
  #growth = 0;

  reset() {
    this.#declared.clear();
    this.#expansions = 0;
    this.#growth = 0;
  }
  addInputEntities(entities: Record<string, unknown>) {
    for (const [name, value] of Object.entries(entities)) if (typeof value === 'string') this.#declared.set(name, value);
  }
  setExternalEntities() {}
  setXmlVersion() {}

  decode(text: string): string {
    if (!text.includes('&')) return text;
    return text.replace(REFERENCE, (whole, token: string) => {
      if (token[0] === '#') return characterReference(token) ?? whole;
      if (Object.hasOwn(PREDEFINED, token)) return PREDEFINED[token];
      const value = this.#declared.get(token);
      if (value === undefined) return whole;
      if (++this.#expansions > MAX_DECLARED_EXPANSIONS) {
        throw new Error(`Entity expansion limit exceeded: more than ${MAX_DECLARED_EXPANSIONS} declared entity references in one answer`);
      }
      this.#growth += Math.max(0, value.length - whole.length);
      if (this.#growth > MAX_DECLARED_GROWTH) {
        throw new Error(`Entity expansion limit exceeded: declared entities grow the answer by more than ${MAX_DECLARED_GROWTH} characters`);
      }
      return value;
    });
  }
}

const common = () => ({
  ignoreAttributes: false,
  trimValues: true,
  ignoreDeclaration: true,
  ignorePiTags: true,
  processEntities: true,
  entityDecoder: new AnswerEntities()
});

/** SOAP envelopes: attributes under "@", every value as its trimmed text. */
const soapParser = new XMLParser({ ...common(), attributeNamePrefix: '@', parseTagValue: false, parseAttributeValue: false });

export function readSoap(text: string): Record<string, unknown> {
  return soapParser.parse(text) as Record<string, unknown>;
}

/**
 * Names a DIDL-Lite reader keeps as written: an album called 1984 is the text "1984", and an
 * object id such as 007 keeps its zeros.
 */
const DIDL_TEXT_ELEMENTS = new Set([
  'dc:title', 'dc:creator', 'dc:description', 'dc:publisher', 'dc:contributor', 'dc:date',
  'upnp:artist', 'upnp:album', 'upnp:albumArtist', 'upnp:genre', 'upnp:author', 'upnp:class',
  'vendor:player', 'vendor:playlist_name', 'vendor:device', 'res'
]);
const DIDL_TEXT_ATTRIBUTES = new Set(['id', 'parentID', 'refID', 'protocolInfo', 'role', 'nameSpace']);

/** DIDL-Lite: attributes under "@_", text under "#text"; other values that read as numbers or booleans become them. */
const didlParser = new XMLParser({
  ...common(),
  attributeNamePrefix: '@_',
  textNodeName: '#text',
  parseTagValue: true,
  parseAttributeValue: true,
  // Answering null keeps the text unparsed; answering the value itself lets the parser read it.
  tagValueProcessor: (name: string, value: unknown) => (DIDL_TEXT_ELEMENTS.has(name) ? null : value),
  attributeValueProcessor: (name: string, value: unknown) => (DIDL_TEXT_ATTRIBUTES.has(name) ? null : value)
});

export function readDidl(text: string): Record<string, unknown> {
  return didlParser.parse(text) as Record<string, unknown>;
}

export interface XmlElement {
  name: string;
  attributes: Record<string, string>;
  children: XmlNode[];
}
export type XmlNode = XmlElement | string;

const treeParser = new XMLParser({
  ...common(),
  preserveOrder: true,
  attributeNamePrefix: '',
  parseTagValue: false,
  parseAttributeValue: false
});

type OrderedNode = Record<string, unknown> & { ':@'?: Record<string, string> };

function toNodes(ordered: OrderedNode[]): XmlNode[] {
  const nodes: XmlNode[] = [];
  for (const entry of ordered) {
    for (const key of Object.keys(entry)) {
      if (key === ':@') continue;
      if (key === '#text') nodes.push(String(entry[key]));
      else nodes.push({ name: key, attributes: { ...(entry[':@'] ?? {}) }, children: toNodes(entry[key] as OrderedNode[]) });
    }
  }
  return nodes;
}

/** The document as an element tree in document order, like a DOM of element and text nodes. */
export function readTree(text: string): XmlElement {
  return { name: '#document', attributes: {}, children: toNodes(treeParser.parse(text) as OrderedNode[]) };
}

const isElement = (node: XmlNode): node is XmlElement => typeof node !== 'string';

/** Every element of that name below `root`, depth first in document order. */
export function descendants(root: XmlElement, name: string): XmlElement[] {
  const found: XmlElement[] = [];
  const walk = (element: XmlElement) => {
    for (const child of element.children) {
      if (!isElement(child)) continue;
      if (child.name === name) found.push(child);
      walk(child);
    }
  };
  walk(root);
  return found;
}

export const firstDescendant = (root: XmlElement, name: string): XmlElement | undefined => descendants(root, name)[0];

/** The element's own first child of that name. */
export const childElement = (root: XmlElement, name: string): XmlElement | undefined =>
  root.children.find((c): c is XmlElement => isElement(c) && c.name === name);

/** All text below the element, joined. */
export function textOf(element: XmlElement): string {
  return element.children.map((c) => (isElement(c) ? textOf(c) : c)).join('');
}

/**
 * Characters XML 1.0 cannot carry, not even as references: the C0 controls but tab, line feed
 * and carriage return, lone surrogates, U+FFFE and U+FFFF. A title holding one (a tag written
 * by a broken tagger) would make the whole document refused by the renderer's parser.
 */
const NOT_XML = /[^\t\n\r\u0020-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/gu;

/** Text as XML can carry it: the characters above are left out. */
export const xmlChars = (value: string): string => value.replace(NOT_XML, '');

/** Text with the five XML entities for &, <, >, ' and ", and without the characters XML cannot carry. */
export function escapeXml(value: string): string {
  return xmlChars(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/'/g, '&apos;')
    .replace(/"/g, '&quot;');
}

/** An answer body as text, whatever the client made of its content type. */
export function bodyText(data: unknown): string {
  if (typeof data === 'string') return data;
  if (data instanceof Uint8Array) return new TextDecoder().decode(data);
  if (data === null || data === undefined) return '';
  throw new TypeError(`Expected an XML answer, received ${typeof data}`);
}
