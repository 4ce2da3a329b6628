// The import link, its parser, where a list of opened links leads, and the address texts.
import { describe, expect, it } from 'vitest';
import { deepLinkTarget } from './deep-links';
import { buildImportDeepLink, downloadAddressWithCode, parseImportDeepLink } from './import-link';
import { sourceHostAndPort, withoutCode } from './import/import-source';

const download = 'http://192.168.1.10:41235/download/db?code=0427';

describe('the import link', () => {
  it('encodes the download address as one component, and the parser gives it back', () => {
    const link = buildImportDeepLink(download);
    expect(link).toBe('velmar://import?src=http%3A%2F%2F192.168.1.10%3A41235%2Fdownload%2Fdb%3Fcode%3D0427');
    expect(parseImportDeepLink(link)).toBe(download);
    expect(parseImportDeepLink([link])).toBe(download);
  });

  it.each([
    { name: 'the first import link of a list', urls: ['https://example.org/x', buildImportDeepLink(download)], src: download },
    { name: 'more letters before "?" (a prefix test)', urls: ['velmar://importnow?src=http%3A%2F%2Fh%2Fdb'], src: 'http://h/db' },
    { name: 'an upper-case scheme', urls: ['VELMAR://import?src=http%3A%2F%2Fh%2Fdb'], src: undefined },
    { name: 'a link without src', urls: ['velmar://import?x=1'], src: undefined },
    { name: 'an empty src', urls: ['velmar://import?src='], src: '' },
    { name: 'values that are not text', urls: [null, 7, { src: 'x' }], src: undefined },
    { name: 'nothing', urls: undefined, src: undefined },
    { name: 'a src encoded twice is decoded once', urls: ['velmar://import?src=http%253A%252F%252Fh%252Fdb'], src: 'http%3A%2F%2Fh%2Fdb' }
  ])('parses $name', ({ urls, src }) => {
    expect(parseImportDeepLink(urls)).toBe(src);
  });

  it('leads opened links to the import page only when they carry a download address', () => {
    expect(deepLinkTarget(['https://example.org', buildImportDeepLink(download)])).toBe(`/app/import?src=${encodeURIComponent(download)}`);
    expect(deepLinkTarget(['velmar://import?x=1'])).toBeUndefined();
    expect(deepLinkTarget(['velmar://import?src='])).toBeUndefined();
    expect(deepLinkTarget(['velmar://settings'])).toBeUndefined();
  });

  it('carries the verification code in the download address', () => {
    expect(downloadAddressWithCode('http://10.0.0.2:41235/download/db', '0042')).toBe('http://10.0.0.2:41235/download/db?code=0042');
    expect(downloadAddressWithCode('http://10.0.0.2:41235/download/db', undefined)).toBe('http://10.0.0.2:41235/download/db');
  });
});

describe('address texts', () => {
  it.each([
    ['http://10.0.0.2:41235/download/db?code=1', '10.0.0.2:41235'],
    ['http://desk.local/download/db', 'desk.local:80'],
    ['https://desk.local/db', 'desk.local:443'],
    ['http://[fe80::1]:41235/db', '[fe80::1]:41235'],
    ['not a url', 'not a url']
  ])('%s shows as %s', (src, shown) => {
    expect(sourceHostAndPort(src)).toBe(shown);
  });

  it.each([
    ['http://h/db?code=0427', 'http://h/db?code=****'],
    ['http://h/db?x=1&code=0427&y=2', 'http://h/db?x=1&code=****&y=2'],
    [buildImportDeepLink(download), 'velmar://import?src=http%3A%2F%2F192.168.1.10%3A41235%2Fdownload%2Fdb%3Fcode%3D****'],
    [`/app/import?src=${encodeURIComponent(buildImportDeepLink(download))}`, expect.not.stringContaining('0427')],
    ['http://h/db?barcode=12', 'http://h/db?barcode=12']
  ])('%s is logged as %s', (text, logged) => {
    expect(withoutCode(text)).toEqual(logged);
  });
});
