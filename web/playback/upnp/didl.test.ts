// DIDL-Lite written for renderers and read back from renderers and media servers.
import { describe, expect, it } from 'vitest';
import { expatComplaint } from '../testing/expat';
import { buildDidlItem, parseBrowseResult, parseDidlItem } from './didl';
import { buildSoapEnvelope } from './soap';
import { readSoap } from './xml';

const OPTIONS = {
  contentType: 'audio/flac',
  dlnaFeatures: 'DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=41500000000000000000000000000000',
  player: 'Velmar-UPnP',
  playlist: 'CurrentQueue',
  device: 'desktop-k3x9q'
};

describe('buildDidlItem', () => {
  it('writes the whole document, indented, with the values present and the vendor prefix declared', () => {
    const text = buildDidlItem('http://10.0.0.2:41236/smb/smb-1/a b.flac?x=1&y=2', {
      title: 'Tom\'s "Best" <Live>', artist: 'Simon & Garfunkel', album: 1984, genre: 'rock', bitRate: 24, sampleRate: 96000, codec: 'FLAC'
    }, { ...OPTIONS, itemId: '12', parentID: '3' });
    expect(text).toBe(
      '<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">\n' +
      '  <item id="12" parentID="3" restricted="false">\n' +
      '    <upnp:class>object.item.audioItem.musicTrack</upnp:class>\n' +
      `    <res protocolInfo="http-get:*:audio/flac:${OPTIONS.dlnaFeatures}" bitRate="24" sampleRate="96000" codec="FLAC">http://10.0.0.2:41236/smb/smb-1/a b.flac?x=1&amp;y=2</res>\n` +
      '    <upnp:artist>Simon &amp; Garfunkel</upnp:artist>\n' +
      '    <upnp:album>1984</upnp:album>\n' +
      '    <dc:title>Tom&apos;s &quot;Best&quot; &lt;Live&gt;</dc:title>\n' +
      '    <upnp:genre>rock</upnp:genre>\n' +
      '    <desc id="velmar_play_info" nameSpace="urn:velmar-org:metadata-1-0/play-info/" xmlns:vendor="urn:velmar-org:metadata-1-0/play-info/">\n' +
      '      <vendor:player>Velmar-UPnP</vendor:player>\n' +
      '      <vendor:playlist_name>CurrentQueue</vendor:playlist_name>\n' +
      '      <vendor:device>desktop-k3x9q</vendor:device>\n' +
      '    </desc>\n' +
      '  </item>\n' +
      '</DIDL-Lite>\n'
    );
  });

  it('leaves out absent values and falls back to the default ids, player and features', () => {
    const text = buildDidlItem('http://h/1.mp3', { title: '', artist: null }, { contentType: 'audio/mpeg' });
    expect(text).toContain('<item id="0" parentID="-1" restricted="false">');
    expect(text).toContain('<res protocolInfo="http-get:*:audio/mpeg:*">http://h/1.mp3</res>');
    expect(text).not.toMatch(/dc:title|upnp:artist|upnp:album|upnp:genre/);
    expect(text).toContain('<vendor:player>Unknown Player</vendor:player>');
    expect(text).toContain('<vendor:playlist_name/>');
    expect(text).toContain('<vendor:device/>');
  });

  it.each([
    [undefined, OPTIONS, 'Missing track href.'],
    ['', OPTIONS, 'Missing track href.'],
    ['http://h/1.flac', { ...OPTIONS, contentType: undefined }, 'Missing track contentType.']
  ])('refuses href %j without the needed values', (href, options, message) => {
    expect(() => buildDidlItem(href, { title: 'x' }, options)).toThrow(message);
  });

  it('is accepted by a namespace-aware reader, which refuses the same document with the prefix undeclared', () => {
    const text = buildDidlItem('http://h/1.flac', { title: 'A & B' }, OPTIONS);
    expect(expatComplaint(text)).toBe('');
    expect(expatComplaint(text.replace(/ xmlns:vendor="[^"]*"/, ''))).toMatch(/unbound prefix/);
  });

  // Tags written by broken taggers hold characters XML 1.0 cannot carry, not even as references.
  it.each([
    ['a start-of-heading', 'Intro\u0001', 'Intro'],
    ['an escape', '\u001b[1mBold\u001b[0m', '[1mBold[0m'],
    ['a NUL', 'Side\u0000A', 'SideA'],
    ['U+FFFE and U+FFFF', 'Mix\uFFFE\uFFFF', 'Mix'],
    ['a lone surrogate', 'Half\uD800', 'Half'],
    ['what XML carries: tab, line feed, accents and an emoji', 'Tab\tNew\nLine Ü 🎵', 'Tab\tNew\nLine Ü 🎵']
  ])('leaves out what XML cannot carry (%s): the metadata and the Insert that carries it are well-formed', (_, title, kept) => {
    const metadata = buildDidlItem('http://h/1.flac', { title, artist: title, album: title }, { ...OPTIONS, player: `P${title}` });
    expect(expatComplaint(metadata)).toBe('');
    const insert = buildSoapEnvelope('urn:av-openhome-org:service:Playlist:1', 'Insert', { AfterId: 0, Uri: `http://h/${title}.flac`, Metadata: metadata });
    expect(expatComplaint(insert)).toBe('');
    const sent = (readSoap(insert) as any)['s:Envelope']['s:Body']['u:Insert'].Metadata as string;
    const read = parseDidlItem(sent);
    expect([read.title, read.artist, read.album, read.player]).toEqual([kept, kept, kept, `P${kept}`]);
  });

  it('reads back what it wrote, names as text and numbers as numbers', () => {
    const text = buildDidlItem('http://h/1.flac?a=1&b=2', { title: 1984, artist: 'true', album: '0042', bitRate: 16, sampleRate: 44100, container: 'flac', codec: 'FLAC' }, { ...OPTIONS, itemId: '007' });
    expect(parseDidlItem(text)).toEqual({
      id: '007', parentID: '-1', title: '1984', class: 'object.item.audioItem.musicTrack', type: 'object.item.audioItem.musicTrack',
      artist: 'true', album: '0042', codec: 'FLAC', container: 'flac', bitRate: 16, sampleRate: 44100,
      href: 'http://h/1.flac?a=1&b=2', player: 'Velmar-UPnP', playlist: 'CurrentQueue', device: 'desktop-k3x9q'
    });
  });
});

describe('parseDidlItem', () => {
  const doc = (item: string) =>
    `<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">${item}</DIDL-Lite>`;

  it('reads a renderer\'s own metadata: the first of repeated values, a role attribute, no desc', () => {
    const item = parseDidlItem(doc(
      '<item id="0" parentID="0" restricted="1"><dc:title> Song </dc:title><upnp:class>object.item.audioItem</upnp:class>' +
      '<upnp:artist role="Performer">First</upnp:artist><upnp:artist>Second</upnp:artist><upnp:originalTrackNumber>7</upnp:originalTrackNumber>' +
      '<res protocolInfo="http-get:*:audio/mpeg:*" bitRate="320000">http://a/1.mp3</res><res>http://a/1.flac</res></item>'
    ));
    expect(item).toEqual({
      id: '0', parentID: '0', title: 'Song', class: 'object.item.audioItem', type: 'object.item.audioItem',
      artist: 'First', bitRate: 320000, originalTrackNumber: 7, href: 'http://a/1.mp3'
    });
    expect(item).not.toHaveProperty('player');
  });

  it.each([
    ['an item without res', doc('<item id="1" parentID="0"><dc:title>x</dc:title></item>'), 'DIDL-Lite item has no res element'],
    ['a document without item', doc('<container id="1" parentID="0"/>'), 'DIDL-Lite document holds no item'],
    ['text that is not DIDL-Lite', 'NOT_IMPLEMENTED', 'DIDL-Lite document holds no item']
  ])('fails for %s', (_, text, message) => {
    expect(() => parseDidlItem(text)).toThrow(message);
  });
});

describe('parseBrowseResult', () => {
  const result = (body: string) =>
    `<DIDL-Lite xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/">${body}</DIDL-Lite>`;

  it('answers containers and items, ids and names as text, resource attributes as numbers', () => {
    const answer = parseBrowseResult({
      Result: result(
        '<container id="1$7$0" parentID="1$7" restricted="1" childCount="3"><dc:title>1984</dc:title><upnp:class>object.container.album.musicAlbum</upnp:class></container>' +
        '<container id="0" parentID="-1"><dc:title>true</dc:title><upnp:class>object.container</upnp:class></container>' +
        '<item id="007" parentID="1$7$0"><dc:title>1984</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class><upnp:artist>2Pac</upnp:artist><upnp:album>1999</upnp:album>' +
        '<res size="4096" duration="0:03:25.000" bitrate="40000" sampleFrequency="44100" nrAudioChannels="2" protocolInfo="http-get:*:audio/mpeg:DLNA.ORG_PN=MP3">http://10.78.0.1:8200/MediaItems/23.mp3</res></item>' +
        '<item id="24" parentID="1$7$0"><dc:title>Two files</dc:title><res>http://a/1.flac</res><res size="1">http://a/1.mp3</res></item>'
      )
    });
    expect(answer.folders).toEqual([
      { id: '1$7$0', parentID: '1$7', title: '1984', class: 'object.container.album.musicAlbum' },
      { id: '0', parentID: '-1', title: 'true', class: 'object.container' }
    ]);
    expect(answer.items).toEqual([
      {
        id: '007', parentID: '1$7$0', title: '1984', class: 'object.item.audioItem.musicTrack', artist: '2Pac', album: '1999',
        res: {
          '@_size': 4096, '@_duration': '0:03:25.000', '@_bitrate': 40000, '@_sampleFrequency': 44100, '@_nrAudioChannels': 2,
          '@_protocolInfo': 'http-get:*:audio/mpeg:DLNA.ORG_PN=MP3', '#text': 'http://10.78.0.1:8200/MediaItems/23.mp3'
        }
      },
      { id: '24', parentID: '1$7$0', title: 'Two files', res: [{ '#text': 'http://a/1.flac' }, { '@_size': 1, '#text': 'http://a/1.mp3' }] }
    ]);
  });

  it.each([
    ['an empty DIDL-Lite', { Result: result('') }],
    ['an empty Result', { Result: '' }],
    ['no Result', {}],
    ['a Result list holding an empty document', { Result: [result(''), 'ignored'] }]
  ])('answers empty lists for %s', (_, outputs) => {
    expect(parseBrowseResult(outputs)).toEqual({ folders: [], items: [] });
  });
});
