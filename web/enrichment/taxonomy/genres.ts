// The genre vocabulary: ten macro genres, the names that lead to each, and the finer styles
// that remain once the broad genre words are taken out.

export const MACRO_GENRES = [
  'classical', 'rock', 'pop', 'electronic', 'jazz-blues', 'hip-hop-rnb', 'folk-world', 'stage-screen', 'childrens-religious', 'non-music'
] as const;
export type MacroGenre = (typeof MACRO_GENRES)[number];

const NAMES_BY_GENRE: [MacroGenre, string[]][] = [
  ['classical', ['classical', 'classica', 'opera', 'chamber', 'orchestral', 'symphony', 'concerto', 'baroque', 'renaissance', 'romantic', 'contemporary classical', 'choral', 'lieder']],
  ['electronic', [
    'electronic', 'elettronica', 'techno', 'house', 'trance', 'drum and bass', 'drum & bass', 'dnb', 'ambient', 'idm', 'electronica', 'dubstep', 'edm',
    'dance', 'disco', 'electro', 'industrial', 'acid', 'garage', 'jungle', 'breakbeat', 'minimal', 'dj mix', 'club', 'synthpop', 'new age'
  ]],
  ['hip-hop-rnb', ['hip-hop', 'hip hop', 'rap', 'r&b', 'rnb', 'rhythm and blues', 'soul', 'funk', 'neo soul', 'trap', 'grime']],
  ['jazz-blues', ['jazz', 'blues', 'swing', 'bebop', 'fusion', 'acid jazz', 'bossa nova']],
  ['rock', [
    'rock', 'alternative', 'indie', 'punk', 'metal', 'heavy metal', 'hard rock', 'classic rock', 'progressive rock', 'prog', 'post-rock', 'grunge',
    'emo', 'hardcore', 'alternative rock', 'indie rock', 'new wave', 'post-punk', 'gothic', 'psychedelic', 'krautrock', 'shoegaze', 'noise', 'stoner'
  ]],
  ['pop', ['pop', 'k-pop', 'j-pop', 'easy listening', 'adult contemporary', 'chanson']],
  ['folk-world', ['folk', 'world', 'country', 'reggae', 'latin', 'african', 'afrobeat', 'cumbia', 'tango', 'flamenco', 'celtic', 'traditional', 'bluegrass', 'americana', 'roots', 'ska', 'dub']],
  ['stage-screen', ['soundtrack', 'score', 'musical', 'theatre', 'stage & screen', 'film score', 'video game', 'anime']],
  ['childrens-religious', ["children's", 'children', 'religious', 'gospel', 'christian', 'spiritual']],
  ['non-music', ['spoken word', 'comedy', 'audiobook', 'speech', 'interview', 'podcast']]
];

/** Lower-case genre name → macro genre; names are matched whole ("acid jazz" is not "acid"). */
export const GENRE_TABLE: ReadonlyMap<string, MacroGenre> = new Map(NAMES_BY_GENRE.flatMap(([genre, names]) => names.map((name) => [name, genre] as const)));

/** Words too broad to be a style of their own. */
export const BROAD_GENRE_WORDS: ReadonlySet<string> = new Set([
  'classical', 'electronic', 'rock', 'pop', 'jazz', 'blues', 'hip-hop', 'hip hop', 'r&b', 'rnb', 'rap', 'folk', 'world', 'soundtrack',
  'stage & screen', "children's", 'religious', 'spoken word', 'non-music'
]);

const isMacroGenre = (value: unknown): value is MacroGenre => (MACRO_GENRES as readonly unknown[]).includes(value);

/** A list keeps its non-empty entries, one value becomes a list of one, nothing an empty list. */
function nameList(names: unknown): string[] {
  const entries = Array.isArray(names) ? names : names === undefined || names === null ? [] : [names];
  return entries.filter((n) => n !== undefined && n !== null && n !== '').map(String);
}

/** The macro genre of the first name the table knows; a single text that already is a macro genre stays. */
export function normalizeGenre(names: unknown): MacroGenre | undefined {
  if (typeof names === 'string' && isMacroGenre(names)) return names;
  for (const name of nameList(names)) {
    const genre = GENRE_TABLE.get(name.toLowerCase());
    if (genre) return genre;
  }
  return undefined;
}

/** The names that are not broad genre words, as written and in order. */
export function filterStyles(names: unknown): string[] {
  return nameList(names).filter((name) => !BROAD_GENRE_WORDS.has(name.toLowerCase()));
}

export interface NamedCount {
  name: string;
  count?: number;
}

export interface ReleaseGroupGenre {
  genre?: MacroGenre;
  styles: string[];
}

/** Highest count first; equal counts keep the service's order (the sort is stable). */
const byCount = (list: NamedCount[] | undefined) => [...(list ?? [])].sort((a, b) => (b.count ?? 0) - (a.count ?? 0)).map((e) => e.name);

/** The genres decide when they give a macro genre, else the tags; the two are never mixed. */
export function genreFromReleaseGroup({ genres, tags }: { genres?: NamedCount[]; tags?: NamedCount[] } = {}): ReleaseGroupGenre {
  for (const source of [genres, tags]) {
    const names = byCount(source);
    const genre = normalizeGenre(names);
    if (genre) return { genre, styles: filterStyles(names) };
  }
  return { styles: [] };
}
