import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import * as nodePath from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeContentId } from '$db';
import type { SourceItem } from '../listers/source-item';
import { installImportHost, type ImportHost } from '../testing/import-host';
import { makeAudio } from '../testing/audio-fixtures';
import { buildAlbum } from './build-album';
import { lyricsEntryOf } from './lyrics';

let dir: string;
let host: ImportHost;

beforeAll(() => {
  dir = mkdtempSync(nodePath.join(tmpdir(), 'velmar-build-'));
  const plain = { artist: 'Ann Arbor', album: 'Blue Rooms' };
  makeAudio({ path: `${dir}/plain/01.mp3`, tags: { ...plain, title: 'One', track: '3/12', date: '1994' } });
  makeAudio({ path: `${dir}/plain/02.mp3`, tags: { ...plain, title: 'Two' } });
  makeAudio({ path: `${dir}/plain/03.mp3`, tags: { ...plain, title: 'Three' } });
  makeAudio({ path: `${dir}/plain/04.wav` });
  makeAudio({ path: `${dir}/plain/05.WAV` });
  makeAudio({ path: `${dir}/disc/01.flac`, tags: { title: 'D', artist: 'Cy', album_artist: 'Cy', album: 'Double', disc: '2/2', genre: 'Shoegaze', date: '2001-05-02' } });
  makeAudio({ path: `${dir}/hires/01.flac`, tags: { title: 'H', artist: 'Hi', album: 'Res' }, options: ['-sample_fmt', 's32', '-bits_per_raw_sample', '24'] });
  makeAudio({ path: `${dir}/cbr/01.mp3`, tags: { title: 'C', artist: 'Ce', album: 'Bee', date: '2020' }, options: ['-b:a', '320k'] });
  makeAudio({ path: `${dir}/wav only/a.wav` });
  makeAudio({ path: `${dir}/wav only/b.wav` });
  makeAudio({ path: `${dir}/broken/01.mp3`, tags: { title: 'Nobody' } });
  makeAudio({ path: `${dir}/broken/02.mp3`, tags: { title: 'Some', artist: 'Body', album: 'Mixed' } });
  const mb = (name: string) => ({ MUSICBRAINZ_ARTISTID: 'a1a1', artist: name, album: 'Same', title: name, date: '2010' });
  makeAudio({ path: `${dir}/mb/01.flac`, tags: mb('Early Name') });
  makeAudio({ path: `${dir}/mb/02.flac`, tags: mb('Later Name') });
  makeAudio({ path: `${dir}/lyrics/01.flac`, tags: { title: 'L', artist: 'La', album: 'Ly', date: '2000', LYRICS: '  \n\nJust words\n\n\n' } });
  const twoDiscs = { artist: 'Vera', album_artist: 'Vera', album: 'Two Rooms', date: '2011' };
  makeAudio({ path: `${dir}/intro/a.mp3`, tags: { ...twoDiscs, title: 'Intro', disc: '1/2', track: '1' } });
  makeAudio({ path: `${dir}/intro/b.mp3`, tags: { ...twoDiscs, title: 'Song', disc: '1/2', track: '2' } });
  makeAudio({ path: `${dir}/intro/c.mp3`, tags: { ...twoDiscs, title: 'Intro', disc: '2/2', track: '1' } });
  makeAudio({ path: `${dir}/intro/d.flac`, tags: { ...twoDiscs, title: 'Intro', disc: '2/2', track: '1' } });
  // No album-artist tag and a different artist on each track: the first track's artist names the album.
  for (const [name, artist, track] of [['x.mp3', 'Zed', '2'], ['y.mp3', 'Amy', '1'], ['z.mp3', 'Moe', '3']]) {
    makeAudio({ path: `${dir}/various/${name}`, tags: { artist, album: 'Mixed Bag', title: `By ${artist}`, track } });
  }
  makeAudio({ path: `${dir}/unreadable/1.mp3`, tags: { title: 'Nobody' } });
  makeAudio({ path: `${dir}/unreadable/3.mp3`, tags: { title: 'Third', artist: 'Tee', album: 'Late' } });
  makeAudio({ path: `${dir}/wavs/long.wav`, seconds: 3 });
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));
beforeEach(() => {
  host = installImportHost();
});
afterEach(() => host.dispose());

const items = (folder: string, names: string[]): SourceItem[] =>
  names.map((name) => {
    const path = `${dir}/${folder}/${name}`;
    return { id: path, title: name, path, href: `file://${path}`, sourceRef: path, sourceTrackId: path, sourceType: 'filesystem' };
  });
const build = (folder: string, names: string[], fast = false) =>
  buildAlbum({ items: items(folder, names), context: { sourceId: `${dir}/${folder}`, libraryId: 'fs-1' }, fast });

describe('buildAlbum', () => {
  it('builds ids from texts with "undefined" for a missing album artist, the name from the artist tag', async () => {
    const { album, tracks, artists } = await build('plain', ['01.mp3', '02.mp3', '03.mp3']);
    expect(tracks.map((t) => t.trackId)).toEqual(['One', 'Two', 'Three'].map((title) => makeContentId(`undefined-Blue Rooms-${title}`, 'track')));
    expect(album).toMatchObject({ albumId: makeContentId('Ann Arbor-Blue Rooms', 'album'), title: 'Blue Rooms', albumartist: 'Ann Arbor', tracks: 3, year: 1994, indexType: 'album' });
    expect(album.albumArtistId).toBe(makeContentId('Ann Arbor', 'artist'));
    expect(artists).toEqual([{ artistId: makeContentId('Ann Arbor', 'artist'), name: 'Ann Arbor' }]);
    expect(album).not.toHaveProperty('artist');
    expect(album).toMatchObject({ libraryId: 'fs-1', libraryIds: ['fs-1'], sourceId: `${dir}/plain`, sourceIds: [`${dir}/plain`], musicbrainz: { status: 'none', matchedAt: '' } });
    expect(album.createdAt).toBe(album.updatedAt);
  });

  it('reads track and disc numbers, with their defaults, and the album\'s disc count', async () => {
    const plain = await build('plain', ['01.mp3', '02.mp3']);
    expect(plain.tracks.map((t) => [t.track, t.disk])).toEqual([
      [{ no: 3, of: 12 }, { no: 1, of: 1 }],
      [{ no: 0, of: 'unknown' }, { no: 1, of: 1 }]
    ]);
    expect(plain.album.disks).toBe(1);
    const disc = await build('disc', ['01.flac']);
    expect(disc.tracks[0].disk).toEqual({ no: 2, of: 2 });
    expect(disc.album).toMatchObject({ disks: 2, year: 2001, genre: 'rock', styles: ['Shoegaze'], albumartist: 'Cy' });
    expect(disc.tracks[0]).toMatchObject({ genre: 'rock', styles: ['Shoegaze'], artists: ['Cy'] });
    // Album-level tags stay on the album only.
    expect(disc.tracks[0]).not.toHaveProperty('albumartist');
    expect(disc.tracks[0]).not.toHaveProperty('albumartists');
  });

  it('takes bits per sample for lossless files and the bit rate for others, durations in whole seconds', async () => {
    const hires = await build('hires', ['01.flac']);
    const cbr = await build('cbr', ['01.mp3']);
    expect([hires.tracks[0].bitRate, hires.tracks[0].lossless, hires.tracks[0].codec]).toEqual([24, true, 'FLAC']);
    expect([cbr.tracks[0].bitRate, cbr.tracks[0].lossless, cbr.tracks[0].duration]).toEqual([320000, false, 1]);
  });

  it('makes a WAV-only album of "Unknown Artist" named after its folder', async () => {
    const { album, tracks, artists } = await build('wav only', ['a.wav', 'b.wav']);
    expect(album).toMatchObject({ albumId: makeContentId('Unknown Artist-wav only', 'album'), title: 'wav only', albumartist: 'Unknown Artist', tracks: 2, duration: 2 });
    expect(tracks[0]).toMatchObject({
      title: 'a', album: 'wav only', artist: 'Unknown Artist', container: 'WAV', codec: 'PCM', lossless: true, duration: 1,
      trackId: makeContentId(`${dir}/wav only/a.wav`, 'track'), track: { no: 0, of: 'unknown' }, disk: { no: 1, of: 1 }
    });
    expect(artists.map((a) => a.name)).toEqual(['Unknown Artist']);
  });

  it('reads one file in fast mode, followed by every WAV file', async () => {
    const { tracks, album } = await build('plain', ['01.mp3', '02.mp3', '03.mp3', '04.wav', '05.WAV'], true);
    expect(tracks.map((t) => t.title)).toEqual(['One', '04', '05']);
    expect(album.tracks).toBe(3);
  });

  it('gives each same-titled track its own id, the lowest disc and track number keeping the plain one, in any listing order', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const base = makeContentId('Vera-Two Rooms-Intro', 'track');
    const ids = async (names: string[]) => {
      const { tracks, album, errors } = await build('intro', names);
      return { byFile: Object.fromEntries(tracks.map((t) => [t.sourceRef.split('/').pop(), t.trackId])), tracks: album.tracks, left: errors.map((e) => [e.source.title, e.message]) };
    };
    const forward = await ids(['a.mp3', 'b.mp3', 'c.mp3']);
    expect(forward).toEqual({
      byFile: { 'a.mp3': base, 'b.mp3': makeContentId('Vera-Two Rooms-Song', 'track'), 'c.mp3': makeContentId(`${base}-2-1`, 'track') },
      tracks: 3,
      left: []
    });
    expect(await ids(['c.mp3', 'b.mp3', 'a.mp3'])).toEqual(forward);
    // The same track twice (same title, disc and track number) is kept once, the other listed with why.
    const twice = await ids(['d.flac', 'c.mp3', 'a.mp3']);
    expect(twice.byFile).toEqual({ 'd.flac': makeContentId(`${base}-2-1`, 'track'), 'a.mp3': base });
    expect(twice.left).toEqual([['c.mp3', `Same title, disc and track number as ${dir}/intro/d.flac`]]);
  });

  it('takes the album\'s identity from its lowest track, whatever order the files are listed in', async () => {
    const orders = [['x.mp3', 'y.mp3', 'z.mp3'], ['z.mp3', 'x.mp3', 'y.mp3'], ['y.mp3', 'z.mp3', 'x.mp3']];
    const albums = await Promise.all(orders.map(async (names) => (await build('various', names)).album));
    for (const album of albums) expect(album).toMatchObject({ albumId: makeContentId('Amy-Mixed Bag', 'album'), albumartist: 'Amy', tracks: 3 });
  });

  it('tries the next files in fast mode until one gives its tags', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { tracks, errors } = await build('unreadable', ['1.mp3', '2.mp3', '3.mp3'], true);
    expect(tracks.map((t) => t.title)).toEqual(['Third']);
    expect(errors.map((e) => e.message)).toEqual(['Missing artist data for track: Nobody', expect.stringContaining('2.mp3')]);
  });

  it('reads a WAV file\'s duration from its header, and leaves out one that cannot be read', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { tracks, errors } = await build('wavs', ['long.wav', 'gone.wav']);
    expect(tracks.map((t) => [t.title, t.duration])).toEqual([['long', 3]]);
    expect(errors).toEqual([{ source: expect.objectContaining({ title: 'gone.wav' }), message: expect.stringContaining('gone.wav') }]);
  });

  it('lists a file without any artist as failed and builds the album from the others', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { tracks, errors } = await build('broken', ['01.mp3', '02.mp3']);
    expect(tracks.map((t) => t.title)).toEqual(['Some']);
    expect(errors).toEqual([{ source: expect.objectContaining({ title: '01.mp3' }), message: 'Missing artist data for track: Nobody' }]);
    expect(warn).toHaveBeenCalledWith('EXTRACT ALBUM METADATA | Errors |', { sourceId: `${dir}/broken`, count: 1 });
  });

  it('fails when no file gives a track', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(build('broken', ['01.mp3'])).rejects.toThrow(`No tracks could be read for album: ${dir}/broken`);
    await expect(build('broken', ['missing.mp3'])).rejects.toThrow(`No tracks could be read for album: ${dir}/broken`);
  });

  it('keeps one artist per MusicBrainz id, with the later file\'s name', async () => {
    const { artists, tracks } = await build('mb', ['01.flac', '02.flac']);
    expect(tracks.map((t) => t.artistId)).toEqual(['artist-a1a1', 'artist-a1a1']);
    // The album artist (named by the first file, without a MusicBrainz album-artist id) comes first.
    expect(artists).toEqual([
      { artistId: makeContentId('Early Name', 'artist'), name: 'Early Name' },
      { artistId: 'artist-a1a1', name: 'Later Name', musicbrainz_artistid: 'a1a1' }
    ]);
  });

  it('builds the album without a year when the first track has none, with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { album } = await build('plain', ['02.mp3']);
    expect(album).not.toHaveProperty('year');
    expect(warn).toHaveBeenCalledWith('BUILD ALBUM | Error |', expect.objectContaining({ operation: 'year' }));
  });

  it('answers the lyrics of a file, trimmed, in English by default', async () => {
    const { lyrics, tracks } = await build('lyrics', ['01.flac']);
    expect(lyrics).toEqual([{ trackId: tracks[0].trackId, content: 'Just words', language: 'en' }]);
  });
});

describe('lyrics entries', () => {
  it.each([
    ['time-synced with a tag line', [{ text: '[ar:Someone]\n[00:12.50]First line\n[00:15.00]  Second line' }], { content: 'First line\nSecond line', language: 'en' }],
    ['a second timestamp stays', [{ text: '[00:01]a [00:02]b', language: 'eng' }], { content: 'a [00:02]b', language: 'eng' }],
    ['blank runs shrink to one empty line', [{ text: '[00:01.123]a\n\n\n\n[00:02:5]b' }], { content: 'a\n\nb', language: 'en' }],
    ['plain text only trimmed', [{ text: '\n\n  Verse\n\n\n\nChorus  \n' }], { content: 'Verse\n\n\n\nChorus', language: 'en' }],
    ['the first entry with text', [{ text: '' }, { text: 'Words', language: 'ita' }], { content: 'Words', language: 'ita' }],
    ['only tag lines', [{ text: '[ti:Title]\n[00:01]' }], undefined],
    ['no entries', [], undefined],
    ['no list', undefined, undefined]
  ])('%s', (_name, lyrics, expected) => {
    expect(lyricsEntryOf(lyrics)).toEqual(expected);
  });
});
