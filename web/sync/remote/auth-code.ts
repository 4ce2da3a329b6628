// The authentication code of commands and acknowledgements: HMAC-SHA256 under the session secret,
// over the fields joined by "|", as 64 lower-case hex digits. WebCrypto computes it, and checks a
// received code with its own verify, which compares in constant time.
const encoder = new TextEncoder();

/** Fields in plain decimal or as text; an absent one as the empty text. */
export const authText = (fields: unknown[]) => fields.map((f) => (f === undefined || f === null ? '' : String(f))).join('|');

async function keyOf(secret: string): Promise<CryptoKey> {
  if (typeof secret !== 'string' || secret === '') throw new Error('Remote-control session secret is missing.');
  return crypto.subtle.importKey('raw', encoder.encode(secret), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign', 'verify']);
}

const toHex = (bytes: ArrayBuffer) => Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');

export async function computeAuthCode(secret: string, text: string): Promise<string> {
  return toHex(await crypto.subtle.sign('HMAC', await keyOf(secret), encoder.encode(text)));
}

const HEX_CODE = /^[0-9a-f]{64}$/;

/** Whether `code` is the text's code under the secret; anything but 64 hex digits is not. */
export async function authCodeMatches(secret: string, text: string, code: unknown): Promise<boolean> {
  if (typeof code !== 'string' || !HEX_CODE.test(code)) return false;
  const bytes = new Uint8Array(32);
  for (let i = 0; i < 32; i++) bytes[i] = parseInt(code.slice(i * 2, i * 2 + 2), 16);
  return crypto.subtle.verify('HMAC', await keyOf(secret), bytes, encoder.encode(text));
}
