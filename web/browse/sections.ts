// The four browse sections and their tiles, built from the texts of the moment.
import { listLibraries } from '$db';
import { translations } from '$shell/i18n';

export interface BrowseTile {
  name: string;
  color: string;
  path: string;
  disabled?: boolean;
  subtitle?: string;
  testId?: string;
}

export interface SectionView {
  id: SectionId;
  name: string;
  primary: BrowseTile[];
  secondary: BrowseTile[];
}

export const SECTION_IDS = ['personal', 'organize', 'format', 'genre'] as const;
export type SectionId = (typeof SECTION_IDS)[number];

// The colour stops are written out whole so that the stylesheet build finds every class.
const tile = (name: string, path: string, stops: string, extra: Partial<BrowseTile> = {}): BrowseTile =>
  ({ name, path, color: `bg-gradient-to-br ${stops}`, ...extra });

export function browseSections(): BrowseTile[] {
  const s = translations.browse.sections;
  return [
    tile(s.personal, '/app/browse/personal', 'from-blue-500 to-cyan-700'),
    tile(s.organize, '/app/browse/organize', 'from-orange-500 to-red-700'),
    tile(s.format, '/app/browse/format', 'from-emerald-500 to-teal-700'),
    tile(s.genre, '/app/browse/genre', 'from-fuchsia-500 to-violet-700')
  ];
}

function primaryTiles(id: SectionId): BrowseTile[] {
  const { groups: g, formats: f, genres: n } = translations.browse;
  switch (id) {
    case 'personal':
      return [
        tile(g.offline, '/app/browse/offline', 'from-blue-500 to-indigo-600'),
        tile(g.liked, '/app/browse/liked', 'from-rose-500 to-pink-600'),
        tile(g.listen_later, '/app/browse/listen-later', 'from-emerald-500 to-teal-600'),
        tile(g.latest_added, '/app/browse/latest-albums', 'from-cyan-500 to-blue-700'),
        tile(g.playlist, '/app/browse/playlist', 'from-slate-400 to-gray-500', { disabled: true, subtitle: g.coming_soon })
      ];
    case 'organize':
      return [
        tile(g.missing_mbid, '/app/browse/missing-mbid', 'from-amber-500 to-orange-600'),
        tile(g.duplicates, '/app/browse/duplicates', 'from-yellow-500 to-amber-600'),
        tile(g.folder_duplicates, '/app/browse/folder-duplicates', 'from-amber-600 to-orange-700'),
        tile(g.incomplete_lps, '/app/browse/incomplete-lps', 'from-violet-500 to-purple-600'),
        tile(g.sync_failed, '/app/browse/sync-failed', 'from-red-500 to-rose-600'),
        tile(g.missing_sources, '/app/browse/missing-sources', 'from-red-700 to-rose-900')
      ];
    case 'format':
      return [
        tile(f.lps, '/app/browse/lps', 'from-slate-500 to-gray-700'),
        tile(f.eps, '/app/browse/eps', 'from-zinc-500 to-stone-600'),
        tile(f.box_sets, '/app/browse/box-sets', 'from-teal-500 to-cyan-700'),
        tile(f.vinyl, '/app/browse/vinyl', 'from-zinc-700 to-neutral-950')
      ];
    case 'genre':
      return [
        tile(n.classical, '/app/browse/classical', 'from-stone-400 to-stone-600'),
        tile(n.rock, '/app/browse/rock', 'from-red-600 to-rose-800'),
        tile(n.pop, '/app/browse/pop', 'from-pink-400 to-fuchsia-600'),
        tile(n.electronic, '/app/browse/electronic', 'from-cyan-500 to-blue-700'),
        tile(n.jazz_blues, '/app/browse/jazz-blues', 'from-yellow-600 to-amber-800'),
        tile(n.hip_hop_rnb, '/app/browse/hip-hop-rnb', 'from-violet-500 to-purple-700'),
        tile(n.folk_world, '/app/browse/folk-world', 'from-lime-600 to-green-800'),
        tile(n.stage_screen, '/app/browse/stage-screen', 'from-orange-500 to-red-700'),
        tile(n.childrens_religious, '/app/browse/childrens-religious', 'from-sky-400 to-indigo-600'),
        tile(n.non_music, '/app/browse/non-music', 'from-neutral-500 to-neutral-700')
      ];
  }
}

function secondaryTiles(id: SectionId): BrowseTile[] {
  if (id === 'personal') {
    return listLibraries({ disabled: false }).map((l) => ({
      name: l.friendlyName ?? l.libraryId, testId: `library-${l.libraryId}`, color: 'bg-base-200', path: `/app/browse/library/${l.libraryId}`
    }));
  }
  if (id === 'format') {
    const t = translations.browse.types;
    return [
      tile(t.studio, '/app/browse/studio', 'from-indigo-500 to-blue-700'),
      tile(t.live, '/app/browse/live', 'from-red-500 to-rose-700'),
      tile(t.compilations, '/app/browse/compilations', 'from-orange-500 to-amber-600'),
      tile(t.collections, '/app/browse/collections', 'from-lime-500 to-green-700'),
      tile(t.soundtracks, '/app/browse/soundtracks', 'from-pink-500 to-rose-600'),
      tile(t.dj_mixes, '/app/browse/dj-mixes', 'from-violet-500 to-purple-700'),
      tile(t.remix_albums, '/app/browse/remix-albums', 'from-fuchsia-500 to-pink-600'),
      tile(t.rock_operas, '/app/browse/rock-operas', 'from-amber-500 to-yellow-700'),
      tile(t.audiobooks, '/app/browse/audiobooks', 'from-stone-500 to-neutral-700'),
      tile(t.interviews, '/app/browse/interviews', 'from-sky-500 to-blue-600'),
      tile(t.demos, '/app/browse/demos', 'from-emerald-500 to-teal-600')
    ];
  }
  return [];
}

export const isBrowseSection = (id: string): id is SectionId => (SECTION_IDS as readonly string[]).includes(id);

export function browseSection(id: string): SectionView | undefined {
  if (!isBrowseSection(id)) return undefined;
  const names = translations.browse.sections;
  return { id, name: names[id], primary: primaryTiles(id), secondary: secondaryTiles(id) };
}

const PARENTS: Record<string, SectionId> = {
  offline: 'personal', 'latest-albums': 'personal', liked: 'personal', 'listen-later': 'personal', recommended: 'personal',
  'missing-mbid': 'organize', duplicates: 'organize', 'folder-duplicates': 'organize', 'incomplete-lps': 'organize',
  'sync-failed': 'organize', 'missing-sources': 'organize',
  lps: 'format', eps: 'format', 'box-sets': 'format', vinyl: 'format', studio: 'format', live: 'format',
  compilations: 'format', collections: 'format', soundtracks: 'format', 'dj-mixes': 'format', 'remix-albums': 'format',
  'rock-operas': 'format', audiobooks: 'format', interviews: 'format', demos: 'format',
  classical: 'genre', rock: 'genre', pop: 'genre', electronic: 'genre', 'jazz-blues': 'genre', 'hip-hop-rnb': 'genre',
  'folk-world': 'genre', 'stage-screen': 'genre', 'childrens-religious': 'genre', 'non-music': 'genre'
};

export function browseParentPath(categoryId: string): string {
  const parent = Object.hasOwn(PARENTS, categoryId) ? PARENTS[categoryId] : undefined;
  if (!parent) throw new Error(`CRITICAL | Unknown browse category parent | ${categoryId}`);
  return `/app/browse/${parent}`;
}

/** Where a category page's back link goes; a category without a section goes back to the hub. */
export function categoryBackPath(categoryId: string): string {
  return Object.hasOwn(PARENTS, categoryId) ? browseParentPath(categoryId) : '/app/browse';
}
