import { describe, expect, it } from 'vitest';
import { normalizeSmbAddress, parseSmbAddress, tryParseSmbAddress } from './smb-address';

describe('parseSmbAddress', () => {
  it.each([
    ['HOST/SHARE', 'smb://HOST/SHARE', { host: 'HOST', share: 'SHARE' }],
    ['\\\\HOST\\SHARE\\DIR\\SUB', 'smb://HOST/SHARE/DIR/SUB', { host: 'HOST', share: 'SHARE', path: 'DIR/SUB' }],
    ['smb://HOST:445/SHARE/', 'smb://HOST:445/SHARE/', { host: 'HOST', share: 'SHARE', port: 445 }],
    ['192.168.1.5/music', 'smb://192.168.1.5/music', { host: '192.168.1.5', share: 'music' }],
    ['HOST:445/SHARE', 'smb://HOST:445/SHARE', { host: 'HOST', share: 'SHARE', port: 445 }],
    // The URL parser writes the space as %20; the share comes back as typed.
    ['host/My Music', 'smb://host/My Music', { host: 'host', share: 'My Music' }],
    ['smb://u:p@h/s', 'smb://u:p@h/s', { host: 'h', share: 's', username: 'u', password: 'p' }],
    ['smb://ann%40home:p%3Ass@nas/m', 'smb://ann%40home:p%3Ass@nas/m', { host: 'nas', share: 'm', username: 'ann@home', password: 'p:ss' }],
    ['smb://ann@nas/m', 'smb://ann@nas/m', { host: 'nas', share: 'm', username: 'ann' }],
    ['  smb://[::1]:1445/m?x=1#y  ', 'smb://[::1]:1445/m?x=1#y', { host: '[::1]', share: 'm', port: 1445 }],
    ['SMB://Nas/Music', 'SMB://Nas/Music', { host: 'Nas', share: 'Music' }]
  ])('%s', (typed, normalised, expected) => {
    expect(normalizeSmbAddress(typed)).toBe(normalised);
    const parsed = parseSmbAddress(typed);
    expect(parsed).toEqual(expected);
    // Keys in their order; absent ones carry nothing.
    expect(Object.keys(parsed)).toEqual(['host', 'share', 'path', 'username', 'password', 'port']);
  });

  it.each([
    ['', 'SMB URL is required'],
    ['   ', 'SMB URL is required'],
    ['smb://HOST', 'SMB URL share is required'],
    ['HOST', 'SMB URL share is required'],
    ['HOST//', 'SMB URL share is required'],
    ['http://HOST/SHARE', 'SMB URL protocol must be smb'],
    ['smb:///SHARE', 'SMB URL host is required']
  ])('refuses %j with "%s"', (typed, message) => {
    expect(() => parseSmbAddress(typed)).toThrow(message);
  });

  it.each(['HOST:99999/SHARE', 'HOST:port/SHARE', 'my host/share', 'host/%E0%A4%A/x'])('refuses %j through the URL parser or the decoding', (typed) => {
    expect(() => parseSmbAddress(typed)).toThrow();
    const result = tryParseSmbAddress(typed);
    expect(result.valid).toBe(false);
    expect(result.error).toBeInstanceOf(Error);
  });

  it('tryParseSmbAddress answers the parse', () => {
    expect(tryParseSmbAddress('nas/music')).toEqual({ valid: true, parsed: { host: 'nas', share: 'music' } });
  });
});
