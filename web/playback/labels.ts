// The texts the player parts show for a position, a duration and the stream.
import { codecLabel, formatClock, parseClock } from '$db';

/** Seconds of a renderer's clock text; 0 for a text that is no clock. */
export function clockSeconds(text: string | undefined | null): number {
  const seconds = parseClock(text);
  return Number.isFinite(seconds) ? seconds : 0;
}

/**
 * A clock for a label: renderers write times in their own forms ("0:00:03", "0:00:01.273",
 * "00:00"), so the text is read and written again as hh:mm:ss first; an hour part of zero is
 * then left out (00:03:15 shows as 03:15).
 */
export function clockLabel(seconds: number): string {
  const text = formatClock(Number.isFinite(seconds) ? seconds : 0);
  return text.startsWith('00') || text.startsWith('0:') ? text.slice(3) : text;
}

export const clockTextLabel = (text: string | undefined | null) => clockLabel(clockSeconds(text));

export interface StreamFields {
  codec?: string;
  sampleRate?: number;
  bitRate?: number;
}

/** "FLAC - 44.1KHz - 1411Kbits"; empty without an item. */
export function codecLine(item: StreamFields | undefined): string {
  if (!item) return '';
  const khz = ((Number(item.sampleRate) || 0) / 1000).toFixed(1);
  const kbit = Math.floor((Number(item.bitRate) || 0) / 1000);
  return `${codecLabel(item.codec)} - ${khz}KHz - ${kbit}Kbits`;
}
