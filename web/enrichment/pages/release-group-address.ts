// A pasted MusicBrainz release-group address: the site's own host, the path "/release-group/"
// and a UUID, nothing else in the path (query and fragment are ignored).
export type AddressReading = { kind: 'blank' } | { kind: 'invalid' } | { kind: 'id'; id: string };

const PATH = /^\/release-group\/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$/i;

export function readReleaseGroupAddress(text: string, siteHost: string): AddressReading {
  const trimmed = text.trim();
  if (trimmed === '') return { kind: 'blank' };
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return { kind: 'invalid' };
  }
  if ((url.protocol !== 'https:' && url.protocol !== 'http:') || url.host !== siteHost.toLowerCase()) return { kind: 'invalid' };
  const match = PATH.exec(url.pathname);
  return match ? { kind: 'id', id: match[1].toLowerCase() } : { kind: 'invalid' };
}
