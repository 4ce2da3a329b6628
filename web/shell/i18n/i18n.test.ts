import { beforeEach, describe, expect, it, vi } from 'vitest';
import { en } from './en';
import { it as italian } from './it';
import { dictionaryFor, fallbackView, initialLocale } from './dictionary';

function leaves(record: Record<string, unknown>, prefix = ''): string[] {
  return Object.entries(record).flatMap(([key, value]) =>
    typeof value === 'string' ? [`${prefix}${key}`] : leaves(value as Record<string, unknown>, `${prefix}${key}.`)
  );
}

const missingInItalian = [
  'musicbrainz.url_placeholder',
  'musicbrainz.url_status_checking',
  'musicbrainz.url_status_valid',
  'musicbrainz.url_status_invalid_format',
  'musicbrainz.url_status_not_found',
  'musicbrainz.url_status_check_failed',
  'musicbrainz.url_apply',
  'library_detail.enrich',
  'library_detail.enrich_hint',
  'library_detail.stop_enrich',
  'library_detail.stopping_enrich',
  'browse.like',
  'browse.unlike',
  'browse.last_refreshed'
];

describe('dictionaries', () => {
  // 321 and 307 texts, the names of four glyph buttons (enqueue, MusicBrainz, listen later twice),
  // the import page's confirmation (four texts), and the album page's word on a cover it cannot look up.
  it('English has 28 sections and 331 texts; Italian 317, lacking exactly the 14 known entries', () => {
    expect(Object.keys(en)).toHaveLength(28);
    const english = leaves(en);
    const it = leaves(italian as Record<string, unknown>);
    expect(english).toHaveLength(331);
    expect(it).toHaveLength(317);
    expect(english.filter((key) => !it.includes(key))).toEqual(missingInItalian);
    expect(it.filter((key) => !english.includes(key))).toEqual([]);
    expect(Object.keys(italian)).toEqual(Object.keys(en));
  });

  it('keeps the key order of each section', () => {
    expect(Object.keys(en.dock)).toEqual(['home', 'browse', 'queue', 'libraries', 'settings', 'history']);
    expect(Object.keys(en.browse.resolution_status)).toEqual(['missing-multi-source', 'missing-single-source']);
  });

  it('no text is empty', () => {
    const values = (r: Record<string, unknown>): unknown[] => Object.values(r).flatMap((v) => (typeof v === 'string' ? [v] : values(v as Record<string, unknown>)));
    expect(values(en).filter((v) => v === '')).toEqual([]);
    expect(values(italian as Record<string, unknown>).filter((v) => v === '')).toEqual([]);
  });

  it.each([
    ['browse.open_any_album_prefix', 'Open any album and tap the '],
    ['browse.open_any_album_suffix', ' button to find similar music.'],
    ['scan_network.searching', 'Searching for Velmar desktop on your network\u2026'],
    ['welcome_ssdp.not_found_body', "You appear to have no DLNA libraries. I'm afraid now Velmar needs DLNA to look for music audio."],
    ['library_new_files.music_folder_hint', 'Root folder of your music collection \u2014 subfolders are scanned automatically'],
    ['browse.categories.eps', 'EPs/Singles'],
    ['browse.groups.recommended', 'Recommended']
  ])('English %s is exact', (path, text) => {
    expect(path.split('.').reduce<any>((node, key) => node[key], en)).toBe(text);
  });
});

describe('Italian view', () => {
  const view = dictionaryFor('it');

  it.each([
    ['dock.browse', 'Sfoglia'],
    ['dock.queue', 'Coda'],
    ['dock.settings', 'Impostazioni'],
    ['dock.home', 'Home'],
    ['welcome.title', 'Ciao, Collezionista'],
    ['welcome.body', 'Benvenuto in Velmar. Inizia aggiungendo una libreria musicale qui sotto.'],
    ['search.nothing_found', 'Nessun risultato trovato :/'],
    ['library_detail.reset_confirm', 'Sei sicuro di voler resettare questa libreria?'],
    ['library_detail.delete_confirm', 'Sei sicuro di voler eliminare questa libreria?'],
    ['browse.groups.liked', 'Preferiti'],
    ['browse.groups.recommended', 'Consigliati'],
    ['browse.categories.duplicates', 'Duplicati libreria'],
    ['browse.categories.folder-duplicates', 'Duplicati cartella'],
    ['browse.categories.soundtracks', 'Colonne Sonore'],
    ['browse.categories.dj-mixes', 'DJ Mix'],
    ['import.done', 'Fatto. Andiamo.'],
    ['welcome_mobile.step3_prefix', 'Nella sezione'],
    ['welcome_mobile.step3_section', 'Esporta'],
    ['welcome_mobile.step3_middle', ', premi'],
    ['welcome_mobile.step3_action', 'Avvia Server'],
    ['scan_network.searching', 'Ricerca di Velmar desktop sulla tua rete...'],
    ['library_manage.title', 'Backup e Sincronizzazione'],
    ['library_manage.device', 'Dispositivo'],
    ['library_manage.open_data_folder', 'Apri cartella dati'],
    ['libraries.synced_devices', 'Dispositivi Sincronizzati'],
    ['libraries.discover_network', 'Scopri Rete'],
    ['musicbrainz.search_context', 'Ricerca MusicBrainz'],
    ['player.go_to_album', "Vai all'album"],
    ['queue.empty', 'La playlist è vuota.'],
    ['debug.changes_apply', 'Le modifiche verranno applicate al prossimo brano'],
    ['download.unknown_artist', 'Artista Sconosciuto'],
    ['history.empty', 'Nessuna cronologia di ascolto.'],
    // Missing in Italian: the English text shows.
    ['musicbrainz.url_apply', 'Apply'],
    ['browse.like', 'Like'],
    ['library_detail.stopping_enrich', 'Stopping...']
  ])('%s reads %j', (path, text) => {
    expect(path.split('.').reduce<any>((node, key) => node[key], view)).toBe(text);
  });
});

describe('fallback', () => {
  const english = { a: 'A', nested: { b: 'B', deeper: { c: 'C', d: 'D' } } };

  it('works key by key at every depth and for empty entries', () => {
    const view = fallbackView({ nested: { deeper: { c: 'c-local', d: '' } } }, english);
    expect(view.a).toBe('A');
    expect(view.nested.b).toBe('B');
    expect(view.nested.deeper.c).toBe('c-local');
    expect(view.nested.deeper.d).toBe('D');
  });

  it('a local text where English has a record does not replace the record', () => {
    const view = fallbackView({ nested: 'oops' } as never, english);
    expect(view.nested.deeper.c).toBe('C');
  });

  it('an unknown code gives English everywhere', () => {
    const view = dictionaryFor('fr');
    expect(view.dock.browse).toBe('Browse');
    expect(view.browse.categories['latest-albums']).toBe('Latest Albums');
  });

  it('"en" is the English dictionary itself', () => {
    expect(dictionaryFor('en')).toBe(en);
  });
});

describe('locale choice', () => {
  it.each([
    { stored: null, preferred: 'it-IT', locale: 'it' },
    { stored: null, preferred: 'fr-FR', locale: 'en' },
    { stored: null, preferred: 'en-GB', locale: 'en' },
    { stored: null, preferred: undefined, locale: 'en' },
    { stored: 'it', preferred: 'en-US', locale: 'it' },
    { stored: 'fr', preferred: 'it-IT', locale: 'fr' }
  ])('stored $stored, preferred $preferred: $locale', ({ stored, preferred, locale }) => {
    expect(initialLocale(stored, preferred)).toBe(locale);
  });
});

describe('current locale', () => {
  beforeEach(() => {
    localStorage.clear();
    vi.resetModules();
  });

  it('starts from the preferred language without storing, and setLocale switches and stores', async () => {
    vi.stubGlobal('navigator', { language: 'it-IT' });
    const { translations, currentLocale, setLocale } = await import('./locale.svelte');
    expect(currentLocale()).toBe('it');
    expect(translations.dock.browse).toBe('Sfoglia');
    expect(localStorage.getItem('locale')).toBeNull();
    setLocale('en');
    expect(translations.dock.browse).toBe('Browse');
    expect(localStorage.getItem('locale')).toBe('en');
    vi.unstubAllGlobals();
  });

  it('a stored unsupported code stays current and shows English', async () => {
    localStorage.setItem('locale', 'fr');
    const { translations, currentLocale } = await import('./locale.svelte');
    expect(currentLocale()).toBe('fr');
    expect(translations.search.placeholder).toBe('Search for track, album, artist.');
  });
});
