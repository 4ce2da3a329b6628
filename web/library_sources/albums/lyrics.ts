// The lyrics a file's tags carry, as the one lyrics entry of its track.

export interface LyricsEntry {
  content: string;
  language: string;
}

const TIMESTAMP = /^\[\d{2}:\d{2}(?:[.:]\d{1,3})?\]/;
const TAG_LINE = /^\[[A-Za-z]+:/;

const isTimeSynced = (text: string) => text.split('\n').some((line) => TIMESTAMP.test(line.trim()));

/** Tag lines go, the first timestamp of each line goes; blank runs shrink to one empty line. */
function cleanTimeSynced(text: string): string {
  const lines = text.split('\n').map((raw) => {
    const line = raw.trim();
    if (TAG_LINE.test(line)) return '';
    return line.replace(/^\[\d{2}:\d{2}(?:[.:]\d{1,3})?\]\s*/, '');
  });
  return lines.join('\n').replace(/\n{3,}/g, '\n\n').trim();
}

export function lyricsEntryOf(lyrics: unknown): LyricsEntry | undefined {
  if (!Array.isArray(lyrics) || lyrics.length === 0) return undefined;
  const entry = (lyrics.find((l) => typeof l?.text === 'string' && l.text !== '') ?? lyrics[0]) as { text?: unknown; language?: unknown } | undefined;
  if (typeof entry?.text !== 'string' || entry.text === '') return undefined;
  const language = typeof entry.language === 'string' && entry.language !== '' ? entry.language : 'en';
  const content = isTimeSynced(entry.text) ? cleanTimeSynced(entry.text) : entry.text.trim();
  return content ? { content, language } : undefined;
}
