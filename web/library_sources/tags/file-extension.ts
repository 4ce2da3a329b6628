// A path's audio extension, and the MIME type the tag reader is given for a local file.

/** The text after the last "." of the last segment, lower-cased; empty without one or for a leading-dot name. */
export function fileExtension(path: string | undefined | null): string {
  if (!path) return '';
  const segment = path.split(/[/\\]/).pop() ?? '';
  const dot = segment.lastIndexOf('.');
  return dot <= 0 ? '' : segment.slice(dot + 1).toLowerCase();
}

const MIME_BY_EXTENSION: Record<string, string> = {
  mp3: 'audio/mpeg',
  flac: 'audio/flac',
  ogg: 'audio/ogg',
  opus: 'audio/opus',
  m4a: 'audio/mp4',
  wav: 'audio/wav',
  aac: 'audio/aac',
  wma: 'audio/x-ms-wma'
};

export function audioMimeByExtension(path: string): string {
  const extension = fileExtension(path);
  const mime = Object.hasOwn(MIME_BY_EXTENSION, extension) ? MIME_BY_EXTENSION[extension] : undefined;
  if (!mime) throw new Error(`Unknown audio extension: .${extension}`);
  return mime;
}
