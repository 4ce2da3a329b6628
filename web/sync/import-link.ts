// The import link another device opens: "velmar://import?src=" and the download address,
// encoded as one URI component (so its ":", "/" and "?" travel encoded).
export const IMPORT_LINK_PREFIX = 'velmar://import?src=';

export function buildImportDeepLink(downloadUrl: string): string {
  return IMPORT_LINK_PREFIX + encodeURIComponent(downloadUrl);
}

/**
 * The download address of the first import link among the given URLs, decoded once. Nothing when
 * none begins "velmar://import" (a prefix test, case-sensitive), and "" or nothing when that link
 * has no "src"; callers treat both alike.
 */
export function parseImportDeepLink(urls: unknown): string | undefined {
  const list = Array.isArray(urls) ? urls : [urls];
  const link = list.find((u): u is string => typeof u === 'string' && u.startsWith('velmar://import'));
  if (link === undefined) return undefined;
  try {
    return new URL(link).searchParams.get('src') ?? undefined;
  } catch {
    return undefined;
  }
}

/** The download address as a link or QR code carries it: with the server's verification code, which the server asks for. */
export function downloadAddressWithCode(url: string, code: string | undefined): string {
  if (!code) return url;
  const address = new URL(url);
  address.searchParams.set('code', code);
  return address.href;
}
