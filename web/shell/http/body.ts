// Reading an answer's body by its content type: parsed JSON, text or bytes.
const JSON_TYPES = new Set(['application/json', 'application/ld+json', 'application/vnd.api+json']);
const TEXT_TYPES = new Set([
  'text/plain', 'text/html', 'text/xml', 'text/csv', 'text/css', 'text/javascript', 'application/xml',
  'application/xhtml+xml', 'application/rss+xml', 'application/atom+xml', 'application/soap+xml', 'image/svg+xml'
]);
const BINARY_TYPES = new Set([
  'image/jpeg', 'image/png', 'image/gif', 'image/webp', 'image/bmp', 'image/tiff', 'application/pdf',
  'application/zip', 'application/gzip', 'application/octet-stream', 'audio/mpeg', 'audio/wav', 'audio/ogg',
  'video/mp4', 'video/mpeg', 'video/webm', 'font/woff', 'font/woff2', 'font/ttf', 'font/otf',
  'application/vnd.ms-excel', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  'application/vnd.ms-powerpoint', 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  'application/msword', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'
]);

export type BodyKind = 'json' | 'text' | 'binary';

export function bodyKind(contentType: string | null | undefined): BodyKind {
  if (contentType === null || contentType === undefined) return 'text';
  const type = contentType.toLowerCase().split(';')[0].trim();
  if (JSON_TYPES.has(type)) return 'json';
  if (TEXT_TYPES.has(type)) return 'text';
  if (BINARY_TYPES.has(type)) return 'binary';
  if (type.startsWith('text/')) return 'text';
  if (type.includes('json')) return 'json';
  if (type.includes('xml')) return 'text';
  return 'binary';
}

export async function readBody(response: Response): Promise<unknown> {
  switch (bodyKind(response.headers.get('content-type'))) {
    case 'json':
      return JSON.parse(await response.text());
    case 'text':
      return response.text();
    case 'binary':
      return new Uint8Array(await response.arrayBuffer());
  }
}
