// The base addresses of the outside music services and web sites, and the User-Agent they are sent.
//
// The public services are the defaults. A run may point any of them elsewhere (a mirror, or the
// loopback fakes of the tests) with the localStorage key "service-endpoints" holding
// {musicbrainz, coverArchive, musicbrainzSite, listenbrainzSite, lrclib}; the key is read at
// every request, so a change takes effect without a restart. A member that is not an http(s)
// address is ignored.
import { readJson, readText } from '$shell/storage/local-storage';
import { failureText } from '$shell/native/failure';

export const SERVICE_ENDPOINTS_KEY = 'service-endpoints';

export interface ServiceEndpoints {
  /** The MusicBrainz web service (the "/ws/2" paths go below it). */
  musicbrainz: string;
  /** The Cover Art Archive. */
  coverArchive: string;
  /** The MusicBrainz web site: pasted release-group addresses name its host; outside links open it. */
  musicbrainzSite: string;
  /** The ListenBrainz web site, for outside links to release groups. */
  listenbrainzSite: string;
  /** The LRCLIB lyrics service (its "/api/get" goes below it). */
  lrclib: string;
}

export const DEFAULT_SERVICE_ENDPOINTS: Readonly<ServiceEndpoints> = Object.freeze({
  musicbrainz: 'https://musicbrainz.org',
  coverArchive: 'https://coverartarchive.org',
  musicbrainzSite: 'https://musicbrainz.org',
  listenbrainzSite: 'https://listenbrainz.org',
  lrclib: 'https://lrclib.net'
});

/** The maker's web site, named in the User-Agent so the services know whom to contact. */
export const MAKER_SITE = 'https://velmar.org';
export const PRODUCT_TOKEN = 'Velmar/0.9';
export const USER_AGENT = `${PRODUCT_TOKEN} ( ${MAKER_SITE} )`;

const ENDPOINT_NAMES = Object.keys(DEFAULT_SERVICE_ENDPOINTS) as (keyof ServiceEndpoints)[];

/** An absolute http(s) address without its trailing slashes, or nothing. */
function baseAddress(value: unknown): string | undefined {
  if (typeof value !== 'string' || value.trim() === '') return undefined;
  try {
    const url = new URL(value.trim());
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return undefined;
    return url.href.replace(/\/+$/, '');
  } catch {
    return undefined;
  }
}

let warnedText: string | null = null;

/** The addresses in force now: the defaults, with the stored overrides laid over them. */
export function serviceEndpoints(): ServiceEndpoints {
  const endpoints: ServiceEndpoints = { ...DEFAULT_SERVICE_ENDPOINTS };
  let stored: Record<string, unknown> | undefined;
  try {
    stored = readJson<Record<string, unknown>>(SERVICE_ENDPOINTS_KEY);
  } catch (error) {
    // A broken setting must not stop every request: warn once per stored text and use the defaults.
    const text = readText(SERVICE_ENDPOINTS_KEY);
    if (text !== warnedText) console.warn('SERVICE ENDPOINTS | Ignoring unreadable setting |', failureText(error));
    warnedText = text;
    return endpoints;
  }
  if (!stored || typeof stored !== 'object') return endpoints;
  for (const name of ENDPOINT_NAMES) {
    const address = baseAddress(stored[name]);
    if (address) endpoints[name] = address;
  }
  return endpoints;
}

/** The host (with its port, when it names one) of the MusicBrainz web site. */
export function musicBrainzSiteHost(): string {
  return new URL(serviceEndpoints().musicbrainzSite).host;
}

/** Outside links to MusicBrainz and ListenBrainz pages; the id is encoded as one path segment. */
export function musicBrainzSitePage(kind: 'release' | 'release-group' | 'artist', id: string): string {
  return `${serviceEndpoints().musicbrainzSite}/${kind}/${encodeURIComponent(id)}`;
}

export function listenBrainzSitePage(kind: 'release-group' | 'artist', id: string): string {
  return `${serviceEndpoints().listenbrainzSite}/${kind}/${encodeURIComponent(id)}`;
}
