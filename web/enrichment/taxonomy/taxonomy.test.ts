// The album taxonomy as a table of cases per operation.
import { describe, expect, it } from 'vitest';
import {
  BROAD_GENRE_WORDS, CURRENT_YEAR, GENRE_TABLE, MACRO_GENRES, classifyAlbum, filterStyles, genreFromReleaseGroup,
  musicBrainzStatusFromTags, normalizeGenre, parseReleaseYear, type ClassifyAlbumInput
} from './index';

describe('genres', () => {
  it('the table holds 124 names, each leading to one of the ten macro genres', () => {
    expect(GENRE_TABLE.size).toBe(124);
    expect(new Set(GENRE_TABLE.values())).toEqual(new Set(MACRO_GENRES));
    expect(BROAD_GENRE_WORDS.size).toBe(19);
  });

  it.each([
    ['jazz-blues', 'jazz-blues'],
    [['jazz-blues'], undefined],
    [['Dream Pop', 'Bossa Nova'], 'jazz-blues'],
    [['acid jazz'], 'jazz-blues'],
    [['Acid'], 'electronic'],
    [['', null, 'Drum & Bass', 'rock'], 'electronic'],
    ['Stage & Screen', 'stage-screen'],
    ["Children's", 'childrens-religious'],
    ['Jazz-Blues', undefined],
    ['post rock', undefined],
    [[], undefined],
    [undefined, undefined]
  ])('normalizeGenre(%j) is %j', (names, genre) => {
    expect(normalizeGenre(names)).toBe(genre);
  });

  it.each([
    [['Rock', 'Shoegaze', 'rock'], ['Shoegaze']],
    ['Dream Pop', ['Dream Pop']],
    [['Hip Hop', 'Trap', 'Trap', '', 'Non-Music'], ['Trap', 'Trap']],
    [undefined, []]
  ])('filterStyles(%j) is %j', (names, styles) => {
    expect(filterStyles(names)).toEqual(styles);
  });

  it.each([
    ['genres by count, highest first; ties keep the service order',
      { genres: [{ name: 'Shoegaze', count: 2 }, { name: 'Ambient', count: 5 }, { name: 'Dream Pop', count: 2 }] },
      { genre: 'electronic', styles: ['Ambient', 'Shoegaze', 'Dream Pop'] }],
    ['tags when the genres give no macro genre; the genres\' styles are not mixed in',
      { genres: [{ name: 'Dream Pop', count: 9 }], tags: [{ name: 'experimental', count: 3 }, { name: 'techno', count: 1 }] },
      { genre: 'electronic', styles: ['experimental', 'techno'] }],
    ['neither', { genres: [{ name: 'Dream Pop', count: 1 }], tags: [{ name: 'favourite' }] }, { styles: [] }],
    ['no lists', {}, { styles: [] }]
  ])('genreFromReleaseGroup: %s', (_, group, answer) => {
    expect(genreFromReleaseGroup(group)).toEqual(answer);
  });
});

describe('classifyAlbum', () => {
  const defaults = { format: 'lp', type: 'studio', types: ['studio'], status: 'official', composers: [], conductors: [], performers: [] };
  const cases: [string, ClassifyAlbumInput, Record<string, unknown>][] = [
    ['no data gives the defaults', { sampleTrack: {} }, defaults],
    ['packaging Box is a box set whatever the primary type',
      { sampleTrack: {}, mbRelease: { packaging: 'Box' }, mbReleaseGroup: { 'primary-type': 'Single' } }, { format: 'box-set' }],
    ['the primary type, lower-cased', { sampleTrack: { releasetype: 'album' }, mbReleaseGroup: { 'primary-type': 'EP' } }, { format: 'ep' }],
    ['the tag\'s first release type', { sampleTrack: { releasetype: ['Single', 'live'] } }, { format: 'single', types: ['studio'] }],
    ['secondary types in their order, live the main type',
      { sampleTrack: { releasetype: 'album; soundtrack' }, mbReleaseGroup: { 'secondary-types': ['Live', 'Compilation', 'Live', 'Mixtape/Street'] } },
      { type: 'live', types: ['live', 'compilation'] }],
    ['the single text "album; live" holds live', { sampleTrack: { releasetype: 'album; live' } }, { format: 'lp', type: 'live', types: ['live'] }],
    ['the list "album", "live" is read by its first entry only', { sampleTrack: { releasetype: ['album', 'live'] } }, { types: ['studio'], type: 'studio' }],
    ['tag words in table order; the main type by precedence',
      { sampleTrack: { releasetype: 'remix/compilation/demo' } }, { type: 'compilation', types: ['compilation', 'remix-album', 'demo'] }],
    ['a best-of title with an album artist is a collection',
      { sampleTrack: { albumartist: 'Queen', releasetype: 'album' }, mbReleaseGroup: { title: 'Greatest Hits' } }, { type: 'collection', types: ['collection'] }],
    ['a best-of title without an album artist is not', { sampleTrack: { releasetype: 'album' }, mbRelease: { title: 'The Best Of' } }, { types: ['studio'] }],
    ['the release medium through the table', { sampleTrack: {}, mbRelease: { media: [{ format: 'Cassette' }, { format: 'CD' }] } }, { media: 'tape' }],
    ['a medium the table lacks (case counts) is left out', { sampleTrack: {}, mbRelease: { media: [{ format: 'vinyl' }] } }, { media: undefined }],
    ['Pseudo-Release is official', { sampleTrack: { releasestatus: 'bootleg' }, mbRelease: { status: 'Pseudo-Release' } }, { status: 'official' }],
    ['Promotion is promo', { sampleTrack: {}, mbRelease: { status: 'Promotion' } }, { status: 'promo' }],
    ['without a release status the tag decides', { sampleTrack: { releasestatus: 'Bootleg' }, mbRelease: { status: '' } }, { status: 'bootleg' }],
    ['an unknown tag status is official', { sampleTrack: { releasestatus: 'withdrawn' } }, { status: 'official' }],
    ['edition from the release title', { sampleTrack: { album: 'X (Deluxe)' }, mbRelease: { title: 'X (2011 Remaster)' } }, { edition: 'remaster' }],
    ['one title decides: a plain release title gives no edition', { sampleTrack: { album: 'X (Limited)' }, mbRelease: { title: 'X' } }, { edition: undefined }],
    ['edition from the tag album', { sampleTrack: { album: 'Live REISSUE' } }, { edition: 'reissue' }],
    ['a rule meeting unexpected input is skipped, the others still apply',
      { sampleTrack: { releasetype: 'ep; live' }, mbReleaseGroup: { 'secondary-types': 'Live' as never }, mbRelease: { status: 'Bootleg' } },
      { format: 'lp', types: ['studio'], status: 'bootleg' }]
  ];
  it.each(cases)('%s', (_, input, expected) => {
    expect(classifyAlbum(input)).toEqual({ ...defaults, ...Object.fromEntries(Object.entries(expected).filter(([, v]) => v !== undefined)) });
  });

  it('credits: distinct values of every track in first-met order, the album artist left out of the performers', () => {
    const tracks = [
      { albumartist: 'Berliner Philharmoniker', composer: ['Brahms', 'Schumann'], conductor: 'Karajan', performer: ['Berliner Philharmoniker', 'Mutter'] },
      { composer: 'Brahms', conductor: ['Karajan', ''], performer: 'Mutter' },
      { composer: 'Dvořák', performer: ['Zimerman'] }
    ];
    const answer = classifyAlbum({ sampleTrack: tracks[0], allTracks: tracks });
    expect([answer.composers, answer.conductors, answer.performers]).toEqual([['Brahms', 'Schumann', 'Dvořák'], ['Karajan'], ['Mutter', 'Zimerman']]);
    expect(Object.keys(classifyAlbum({ sampleTrack: { album: 'A Remaster' }, mbRelease: { media: [{ format: 'Vinyl' }] } }))).toEqual([
      'format', 'type', 'types', 'status', 'edition', 'media', 'composers', 'conductors', 'performers'
    ]);
  });
});

describe('parseReleaseYear', () => {
  it.each([
    [{ year: 1999 }, 1999],
    [{ year: 600 }, 600],
    [{ year: CURRENT_YEAR }, CURRENT_YEAR],
    [{ year: 0, date: '2003-05-01' }, 2003],
    [{ year: '', date: '1971' }, 1971],
    [{ date: '0500' }, 500],
    [{ date: '20' }, 2000],
    [{ date: '2014-W06-2' }, 2014],
    [{ date: '2014-042' }, 2014],
    [{ date: '1984-06-01T10:00:00+02:00' }, 1984],
    [{ year: '2001' }, 2001]
  ])('%j is %i', (record, year) => {
    expect(parseReleaseYear(record)).toBe(year);
  });

  it.each([
    [{ year: 599 }, RangeError, `Year out of valid range (600-${CURRENT_YEAR}): 599`],
    [{ year: CURRENT_YEAR + 1 }, RangeError, `Year out of valid range (600-${CURRENT_YEAR}): ${CURRENT_YEAR + 1}`],
    [{ date: String(CURRENT_YEAR + 1) }, RangeError, `Future year not allowed: ${CURRENT_YEAR + 1}`],
    [{ date: '' }, RangeError, 'Invalid ISO date: '],
    [{ date: '2014-02-30' }, RangeError, 'Invalid ISO date: 2014-02-30'],
    [{ year: 1999.5 }, TypeError, 'Expected a year or ISO date, received number'],
    [{}, TypeError, 'Expected a year or ISO date, received undefined'],
    [{ date: true }, TypeError, 'Expected a year or ISO date, received boolean'],
    [{ date: [2001] }, TypeError, 'Expected a year or ISO date, received object']
  ])('%j fails', (record, kind, message) => {
    expect(() => parseReleaseYear(record)).toThrow(kind);
    expect(() => parseReleaseYear(record)).toThrow(message);
  });
});

describe('musicBrainzStatusFromTags', () => {
  const ids = { musicbrainz_releasegroupid: 'rg', musicbrainz_albumid: 'rel' };
  it.each([
    ['both ids and album artists: tagged', { ...ids, musicbrainz_albumartistid: ['a'] }, { status: 'tagged', source: 'file', matchedAt: '' }],
    ['both ids and an empty album-artist list: partial', { ...ids, musicbrainz_albumartistid: [] }, { status: 'partial', source: 'file', matchedAt: '' }],
    ['only a track id: partial', { musicbrainz_trackid: 't' }, { status: 'partial', source: 'file', matchedAt: '' }],
    ['an empty list alone counts', { musicbrainz_artistid: [] }, { status: 'partial', source: 'file', matchedAt: '' }],
    ['empty texts and zero do not', { musicbrainz_trackid: '', musicbrainz_discid: 0, title: 'x' }, { status: 'none', matchedAt: '' }],
    ['an earlier partial state is worked out again', { musicbrainz: { status: 'partial', source: 'file', matchedAt: '' } }, { status: 'none', matchedAt: '' }]
  ])('%s', (_, record, state) => {
    expect(musicBrainzStatusFromTags(record)).toEqual(state);
  });

  it('a matched state is answered unchanged', () => {
    const matched = { status: 'matched', source: 'api', matchedAt: '2024-01-01T00:00:00.000Z', enrichError: 'x' };
    expect(musicBrainzStatusFromTags({ musicbrainz: matched })).toBe(matched);
  });
});
