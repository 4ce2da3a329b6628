// Small value helpers that live beside the content ids.

const CODEC_RULES: Array<[string[], string]> = [
  [['mpeg', 'layer 3'], 'MP3'],
  [['flac'], 'FLAC'],
  [['alac'], 'ALAC'],
  [['aac'], 'AAC']
];

export function codecLabel(codec: string | undefined | null): string {
  if (!codec) return '';
  const lower = codec.toLowerCase();
  for (const [words, label] of CODEC_RULES) {
    if (words.every((w) => lower.includes(w))) return label;
  }
  return codec.toUpperCase();
}

export function toArray<T>(value: T | T[]): T[] {
  return Array.isArray(value) ? value : [value];
}

export function toSet<T>(value: T | T[]): Set<T> {
  return new Set(toArray(value));
}

export function bytesToBase64(bytes: Uint8Array): string {
  const SLICE = 8192;
  let text = '';
  for (let i = 0; i < bytes.length; i += SLICE) {
    text += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  }
  return btoa(text);
}

export function isStale(timestamp: string | undefined | null, limit = 5, now = Date.now()): boolean {
  if (!timestamp) return true;
  const minutes = Math.trunc((now - new Date(timestamp).getTime()) / 60000);
  return minutes >= limit;
}

export function pickRandom<T>(items: T[], count = 6): T[] {
  if (items.length === 0) return [];
  if (count >= items.length) return [...items];
  const ranked = items.map((item, i) => ({ item, i, rank: Math.floor(Math.random() * (2 ** 53 - 1)) }));
  ranked.sort((a, b) => a.rank - b.rank || a.i - b.i);
  return ranked.slice(0, count).map((r) => r.item);
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatClock(seconds: number): string {
  const t = Math.max(0, Math.floor(seconds));
  return [Math.floor(t / 3600), Math.floor((t % 3600) / 60), t % 60].map(two).join(':');
}

export function parseClock(text: string | undefined | null): number {
  if (!text) return 0;
  const parts = text.split(':');
  return parts.reduce((sum, part, i) => sum + Number(part) * 60 ** (parts.length - 1 - i), 0);
}

export function formatMinutes(seconds: number): string {
  const m = Math.floor(seconds / 60 + 0.5);
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} hr ${m % 60} min`;
}

export function urlHostname(url: string): string {
  return new URL(url).hostname;
}

export function assertNonEmptyString(value: unknown, name: string): string {
  if (typeof value !== 'string' || value.trim() === '') throw new Error(`Assertion failed: ${name} must be a non-empty string`);
  return value;
}

export function requireValue<T>(value: T, name: string): T {
  if (value === undefined || value === null || (value as unknown) === false || (value as unknown) === 0 || (value as unknown) === '' || (typeof value === 'number' && Number.isNaN(value))) {
    throw new Error(`${name} is required`);
  }
  return value;
}
