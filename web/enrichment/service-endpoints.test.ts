import { beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SERVICE_ENDPOINTS, SERVICE_ENDPOINTS_KEY, musicBrainzSiteHost, musicBrainzSitePage, serviceEndpoints, USER_AGENT } from './service-endpoints';

beforeEach(() => localStorage.clear());

describe('service endpoints', () => {
  it('are the public services by default', () => {
    expect(serviceEndpoints()).toEqual(DEFAULT_SERVICE_ENDPOINTS);
    expect(DEFAULT_SERVICE_ENDPOINTS.musicbrainz).toBe('https://musicbrainz.org');
    expect(USER_AGENT).toBe('Velmar/0.9 ( https://velmar.org )');
  });

  it.each([
    ['a member replaces its default; the rest stay', { coverArchive: 'http://127.0.0.1:5000/caa/' }, { ...DEFAULT_SERVICE_ENDPOINTS, coverArchive: 'http://127.0.0.1:5000/caa' }],
    ['members that are no http(s) address are ignored', { musicbrainz: 'javascript:alert(1)', musicbrainzSite: 'not an address', listenbrainzSite: 42 }, DEFAULT_SERVICE_ENDPOINTS],
    ['unknown members are ignored', { other: 'http://x' }, DEFAULT_SERVICE_ENDPOINTS]
  ])('%s', (_, stored, expected) => {
    localStorage.setItem(SERVICE_ENDPOINTS_KEY, JSON.stringify(stored));
    expect(serviceEndpoints()).toEqual(expected);
  });

  it('an unreadable setting gives the defaults with one warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem(SERVICE_ENDPOINTS_KEY, '{broken');
    expect(serviceEndpoints()).toEqual(DEFAULT_SERVICE_ENDPOINTS);
    expect(serviceEndpoints()).toEqual(DEFAULT_SERVICE_ENDPOINTS);
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  it('site pages carry the id as one encoded segment; the host follows the setting', () => {
    expect(musicBrainzSitePage('release', 'a/b?c')).toBe('https://musicbrainz.org/release/a%2Fb%3Fc');
    localStorage.setItem(SERVICE_ENDPOINTS_KEY, JSON.stringify({ musicbrainzSite: 'http://127.0.0.1:8123' }));
    expect(musicBrainzSiteHost()).toBe('127.0.0.1:8123');
  });
});
