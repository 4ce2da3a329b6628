// The SMB share address a user types: "host/share", "\\host\share", "smb://user:pass@host:port/share/sub"
// and the like, read with the WHATWG URL parser into host, share, sub-path, credentials and port.
export interface ParsedSmbAddress {
  host: string;
  share: string;
  path?: string;
  username?: string;
  password?: string;
  port?: number;
}

export type SmbAddressParse = { valid: true; parsed: ParsedSmbAddress; error?: undefined } | { valid: false; parsed?: undefined; error: Error };

/** The URL form of a typed address: UNC paths and bare "host/share" become smb:// URLs. */
export function normalizeSmbAddress(text: string): string {
  const trimmed = text.trim();
  if (trimmed.startsWith('\\\\')) return `smb://${trimmed.slice(2).replaceAll('\\', '/')}`;
  if (trimmed.includes('://')) return trimmed;
  return `smb://${trimmed}`;
}

// Absent rather than empty, so a record built from the address carries no empty fields.
const decodedOrAbsent = (text: string) => (text === '' ? undefined : decodeURIComponent(text));

export function parseSmbAddress(text: string): ParsedSmbAddress {
  if (text.trim() === '') throw new Error('SMB URL is required');
  const url = new URL(normalizeSmbAddress(text));
  if (url.protocol !== 'smb:') throw new Error('SMB URL protocol must be smb');
  if (url.hostname === '') throw new Error('SMB URL host is required');
  const segments = url.pathname.split('/').filter((segment) => segment !== '');
  if (segments.length === 0) throw new Error('SMB URL share is required');
  const [share, ...rest] = segments.map((segment) => decodeURIComponent(segment));
  return {
    host: url.hostname,
    share,
    path: rest.length ? rest.join('/') : undefined,
    username: decodedOrAbsent(url.username),
    password: decodedOrAbsent(url.password),
    port: url.port === '' ? undefined : Number(url.port)
  };
}

export function tryParseSmbAddress(text: string): SmbAddressParse {
  try {
    return { valid: true, parsed: parseSmbAddress(text) };
  } catch (error) {
    return { valid: false, error: error instanceof Error ? error : new Error(String(error)) };
  }
}
