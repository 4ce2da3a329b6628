// SOAP 1.1 requests of UPnP actions and the reading of their answers and faults.
import { SOAP_ENCODING_NS, SOAP_ENVELOPE_NS } from './constants';
import { upnpError, type UpnpError } from './errors';
import { escapeXml, readSoap } from './xml';

export type ActionArgs = Record<string, unknown>;

/** One line, arguments in the order of the record's keys; null is sent as an empty element. */
export function buildSoapEnvelope(serviceType: string, actionName: string, args: ActionArgs = {}): string {
  const argumentsXml = Object.entries(args)
    .map(([name, value]) => `<${name}>${value === null ? '' : escapeXml(String(value))}</${name}>`)
    .join('');
  return (
    '<?xml version="1.0" encoding="utf-8"?>' +
    `<s:Envelope xmlns:s="${SOAP_ENVELOPE_NS}" s:encodingStyle="${SOAP_ENCODING_NS}">` +
    `<s:Body><u:${actionName} xmlns:u="${escapeXml(serviceType)}">${argumentsXml}</u:${actionName}></s:Body>` +
    '</s:Envelope>'
  );
}

type Tree = Record<string, unknown>;
const child = (node: unknown, name: string): unknown =>
  node !== null && typeof node === 'object' && !Array.isArray(node) && Object.hasOwn(node, name) ? (node as Tree)[name] : undefined;

/** An element's text as the SOAP reader gives it: a text, an element with attributes, or repeated elements. */
function elementText(value: unknown): string | undefined {
  if (Array.isArray(value)) return elementText(value[0]);
  if (typeof value === 'string') return value;
  if (value !== null && typeof value === 'object') {
    const text = (value as Tree)['#text'];
    return text === undefined ? '' : String(text);
  }
  return value === undefined ? undefined : String(value);
}

/** The outputs the service declares, each the text of its element or "" when the answer lacks it. */
export function readActionOutputs(answer: string, actionName: string, outputNames: string[]): Record<string, string> {
  const body = child(child(readSoap(answer), 's:Envelope'), 's:Body');
  const response = child(body, `u:${actionName}Response`);
  const outputs: Record<string, string> = {};
  for (const name of outputNames) {
    if (name !== '__proto__') outputs[name] = elementText(child(response, name)) ?? '';
  }
  return outputs;
}

/** The EUPNP error of a fault answer; "Unknown error" and code 0 where the fault says nothing. */
export function readFault(answer: string, httpCode: number): UpnpError {
  const envelope = child(readSoap(answer), 's:Envelope');
  const error = child(child(child(child(envelope, 's:Body'), 's:Fault'), 'detail'), 'UPnPError');
  const code = Number.parseInt(elementText(child(error, 'errorCode')) ?? '', 10);
  const description = (elementText(child(error, 'errorDescription')) ?? '').trim();
  return upnpError('EUPNP', description || 'Unknown error', { errorCode: Number.isNaN(code) ? 0 : code, httpCode });
}
