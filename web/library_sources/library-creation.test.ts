import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addLibrary, getLibrary, listLibraries, loadLibraryRegistry, makeContentId, musicDb, secretWritesSettled } from '$db';
import { freshMusicDb } from '$db/testing/reset';
import { addDlnaLibrary, addFilesystemLibrary, addSmbLibrary } from './library-creation';
import { loadSmbPassword } from './smb-password-store';
import { installImportHost, type ImportHost } from './testing/import-host';

let host: ImportHost;
beforeEach(async () => {
  await freshMusicDb();
  localStorage.clear();
  host = installImportHost();
  await loadLibraryRegistry({ reload: true });
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  host.dispose();
});

const device = (udn: string, name: string) => ({ UDN: udn, friendlyName: name, deviceType: 'urn:schemas-upnp-org:device:MediaServer:1', location: `http://10.0.0.9:8200/rootDesc.xml#${udn}`, ip: '10.0.0.9' });

describe('library creation', () => {
  it('adds a local folder once; adding it again only renames it', () => {
    const id = addFilesystemLibrary({ rootPath: '/music', friendlyName: 'Music' });
    expect(id).toBe(makeContentId('/music', 'filesystem'));
    expect(getLibrary(id)).toMatchObject({ type: 'filesystem', rootPath: '/music', friendlyName: 'Music', enabled: true, pathAvailable: true });
    getLibrary(id).enabled = false;
    expect(addFilesystemLibrary({ rootPath: '/music', friendlyName: 'Renamed' })).toBe(id);
    expect(listLibraries()).toHaveLength(1);
    expect(getLibrary(id)).toMatchObject({ friendlyName: 'Renamed', enabled: false });
  });

  it('adds an SMB share under its host and share; again with another port, user and password it replaces them', async () => {
    const id = await addSmbLibrary({ host: 'nas', share: 'music', username: 'ann', password: 'first', friendlyName: 'NAS' });
    expect(id).toBe(makeContentId('nas/music', 'smb'));
    expect(getLibrary(id)).not.toHaveProperty('password');
    expect(localStorage.getItem(`library:${id}`)).not.toMatch(/first|ann/);
    expect(host.registered.get(id)).toEqual({ libraryId: id, host: 'nas', share: 'music', username: 'ann', password: 'first' });
    expect(await addSmbLibrary({ host: 'nas', share: 'music', username: 'bob', password: 'second', port: 1445, friendlyName: 'NAS 2' })).toBe(id);
    await secretWritesSettled();
    expect(getLibrary(id)).toMatchObject({ host: 'nas', share: 'music', username: 'bob', port: 1445, friendlyName: 'NAS 2', proxyAvailable: true, enabled: true });
    await expect(loadSmbPassword(id)).resolves.toBe('second');
    expect(host.registered.get(id)).toMatchObject({ username: 'bob', password: 'second', port: 1445 });
    // Names are taken as typed.
    expect(await addSmbLibrary({ host: 'NAS', share: 'music' })).not.toBe(id);
    expect(listLibraries({ type: 'smb' })).toHaveLength(2);
  });

  it('keeps an SMB library whose native registration fails, password stored', async () => {
    host.rejections.set('register_smb_credentials', { message: 'refused', source: 'native', context: 'smb_scan' });
    await expect(addSmbLibrary({ host: 'nas', share: 'x', password: 'pw' })).rejects.toEqual({ message: 'refused', source: 'native', context: 'smb_scan' });
    const id = makeContentId('nas/x', 'smb');
    expect(getLibrary(id).type).toBe('smb');
    await expect(loadSmbPassword(id)).resolves.toBe('pw');
  });

  it('adds a DLNA server under its UDN; again it updates addresses and name only', async () => {
    const id = await addDlnaLibrary({ device: device('uuid:1', 'Den'), ip: '10.0.0.9', friendlyName: 'Den', lanAvailable: true });
    expect(id).toBe('uuid:1');
    expect(getLibrary(id)).toMatchObject({ type: 'dlna', href: 'http://10.0.0.9:8200/rootDesc.xml#uuid:1', deviceType: 'urn:schemas-upnp-org:device:MediaServer:1', enabled: true });
    await addDlnaLibrary({ device: { ...device('uuid:1', 'Den'), location: 'http://elsewhere/' }, ip: '10.0.0.10', friendlyName: 'Den 2', lanAvailable: false });
    expect(getLibrary(id)).toMatchObject({ ip: '10.0.0.10', friendlyName: 'Den 2', lanAvailable: false, href: 'http://10.0.0.9:8200/rootDesc.xml#uuid:1' });
    await expect(addDlnaLibrary({ device: { friendlyName: 'x' } })).rejects.toThrow('CRITICAL | addLibrary requires a libraryId');
  });

  it('a DLNA server back under a new UDN replaces the older library of its name, with the albums only it held', async () => {
    await addDlnaLibrary({ device: device('uuid:old', 'Den'), ip: '10.0.0.9', friendlyName: 'Den' });
    await addDlnaLibrary({ device: device('uuid:other', 'Kitchen'), ip: '10.0.0.8', friendlyName: 'Kitchen' });
    await musicDb.albums.bulkPut([
      { albumId: 'only-old', indexType: 'album', albumartists: [], tracks: 1, libraryIds: ['uuid:old'], libraryId: 'uuid:old' },
      { albumId: 'shared', indexType: 'album', albumartists: [], tracks: 1, libraryIds: ['uuid:old', 'uuid:other'], libraryId: 'uuid:old' }
    ]);
    const questions: Array<Record<string, unknown>> = [];
    host.handle('plugin:dialog|message', (args: Record<string, unknown>) => (questions.push(args), 'Yes'));
    await addDlnaLibrary({ device: device('uuid:new', 'Den'), ip: '10.0.0.9', friendlyName: 'Den' });
    expect(questions).toEqual([{
      message: 'An older DLNA library is also named "Den". Remove it, with the albums only it holds?',
      title: 'Velmar', kind: 'warning', buttons: 'YesNo'
    }]);
    expect(listLibraries().map((l) => l.libraryId).sort()).toEqual(['uuid:new', 'uuid:other']);
    expect((await musicDb.albums.toArray()).map((a) => [a.albumId, a.libraryIds])).toEqual([['shared', ['uuid:other']]]);
    expect(console.info).toHaveBeenCalledWith('CLEANUP DUPLICATE DLNA | Results:', { results: ['uuid:old'], errors: [] });
  });

  it('"No" to the question keeps every older library of the name and its albums', async () => {
    for (const id of ['uuid:old1', 'uuid:old2']) addLibrary({ ...device(id, 'Den'), libraryId: id, type: 'dlna', friendlyName: 'Den' });
    await musicDb.albums.put({ albumId: 'a1', indexType: 'album', albumartists: [], tracks: 1, libraryIds: ['uuid:old1'], libraryId: 'uuid:old1' });
    host.handle('plugin:dialog|message', ({ message }: { message: string }) => {
      expect(message).toBe('2 older DLNA libraries are also named "Den". Remove them, with the albums only they hold?');
      return 'No';
    });
    await addDlnaLibrary({ device: device('uuid:new', 'Den'), ip: '10.0.0.9', friendlyName: 'Den' });
    expect(listLibraries().map((l) => l.libraryId).sort()).toEqual(['uuid:new', 'uuid:old1', 'uuid:old2']);
    expect(await musicDb.albums.count()).toBe(1);
  });
});
