// Small readings and writings shared by the renderer clients: times, integers, protocol lists,
// and the MIME type a track is announced with.

/** hh:mm:ss from max(0, floor(seconds)); the hours are not limited to two digits. */
export function timeText(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(total / 3600))}:${two(Math.floor((total % 3600) / 60))}:${two(total % 60)}`;
}

/** A base-10 integer of a device's text; unreadable as 0. */
export function integerOf(text: unknown): number {
  const n = Number.parseInt(String(text ?? ''), 10);
  return Number.isNaN(n) ? 0 : n;
}

export interface ProtocolEntry {
  protocol: string;
  network: string;
  contentFormat: string;
  additionalInfo: string;
}

/** A protocolInfo list: entries split at ",", each entry's first four parts split at ":". */
export function parseProtocolList(text: string): ProtocolEntry[] {
  if (!text) return [];
  return text.split(',').map((entry) => {
    const [protocol = '', network = '', contentFormat = '', additionalInfo = ''] = entry.trim().split(':');
    return { protocol, network, contentFormat, additionalInfo };
  });
}

interface TypedTrack {
  codec?: unknown;
  container?: unknown;
  href?: unknown;
  sourceRef?: unknown;
}

const BY_EXTENSION: Record<string, string> = {
  mp3: 'audio/mpeg', m4a: 'audio/mp4', mp4: 'audio/mp4', aac: 'audio/mp4', alac: 'audio/mp4',
  ogg: 'audio/ogg', oga: 'audio/ogg', opus: 'audio/ogg', wav: 'audio/wav', flac: 'audio/flac'
};

function extensionType(address: unknown): string | undefined {
  if (typeof address !== 'string') return undefined;
  const path = address.split(/[?#]/)[0];
  const dot = path.lastIndexOf('.');
  return dot < 0 ? undefined : BY_EXTENSION[path.slice(dot + 1).toLowerCase()];
}

/**
 * The MIME type a renderer is told a track has, from the codec and container the import read
 * (then the file's extension): a renderer that believes the label picks the wrong decoder.
 * FLAC, and anything not recognised, is announced as audio/flac.
 */
export function contentTypeOf(track: TypedTrack): string {
  const codec = String(track.codec ?? '').toLowerCase();
  const container = String(track.container ?? '').toLowerCase();
  if (codec.includes('flac') || container === 'flac') return 'audio/flac';
  if (codec.includes('layer 3') || codec === 'mp3' || container === 'mpeg' || container === 'mp3') return 'audio/mpeg';
  if (codec.includes('aac') || codec.includes('alac') || container.includes('mpeg-4') || container.includes('m4a') || container === 'mp4') return 'audio/mp4';
  if (codec.includes('vorbis') || codec.includes('opus') || container === 'ogg' || container.includes('opus')) return 'audio/ogg';
  if (codec.includes('pcm') || container.includes('wav') || container.includes('wave')) return 'audio/wav';
  return extensionType(track.sourceRef) ?? extensionType(track.href) ?? 'audio/flac';
}
