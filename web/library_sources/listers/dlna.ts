// DLNA libraries, browsed over the ContentDirectory service of the media server that runs beside
// the player: its albums are the children of the container titled "Album" below container "1",
// and an album's tracks are the music tracks below its container, media at "<base>/MediaItems/".
//
// Every listing reads a container page by page until the server's TotalMatches, so no album and
// no track past a page's end is lost; any page that fails fails the listing, so a server that
// answers badly never makes albums look missing.
import { assertNonEmptyString, getLibrary, type LibraryRecord } from '$db';
import { createUpnpDevice, musicAlbumClass, musicTrackClass, parseBrowseResult, type BrowseFolder, type BrowseItem, type DidlResource, type UpnpDevice } from '$playback/upnp';
import type { ListedFolder } from '../folder-records';
import type { SourceItem } from './source-item';

/** A container as the enumeration found it: `parentID` is the entry it was found under, `level` its depth. */
export interface ContainerEntry {
  id: string;
  title?: string;
  class?: string;
  parentID?: string;
  level: number;
}

type ParentFolder = Partial<ContainerEntry>;

export const ITEM_PAGE_SIZE = 200;
export const FOLDER_PAGE_SIZE = 100;
/** A server whose counts never end the paging is read no further than this many pages. */
const MAX_PAGES = 1000;

const RESOURCE_FIELDS = ['bitrate', 'duration', 'nrAudioChannels', 'sampleFrequency', 'size'] as const;

interface BrowsePage {
  folders: BrowseFolder[];
  items: BrowseItem[];
}

/** Every child of a container, page after page until the server's TotalMatches. */
async function browseAll(device: UpnpDevice, objectId: string, pageSize: number): Promise<BrowsePage> {
  const all: BrowsePage = { folders: [], items: [] };
  for (let page = 0, offset = 0; page < MAX_PAGES; page++) {
    const outputs = await device.callAction('ContentDirectory', 'Browse', {
      ObjectID: objectId,
      BrowseFlag: 'BrowseDirectChildren',
      Filter: '*',
      StartingIndex: offset,
      RequestedCount: pageSize,
      SortCriteria: ''
    });
    const { folders, items } = parseBrowseResult(outputs);
    all.folders.push(...folders);
    all.items.push(...items);
    const returned = Number.parseInt(outputs.NumberReturned, 10) || folders.length + items.length;
    const total = Number.parseInt(outputs.TotalMatches, 10);
    offset += returned;
    // A server that gives no total (0) or stops returning entries has no more to give.
    if (returned === 0 || !(total > offset)) break;
  }
  return all;
}

export interface ContentDirectoryClient {
  iterate(args?: { objectId?: string; parentFolder?: ParentFolder; folderClass?: string; filterClass?: string }): AsyncGenerator<SourceItemDraft | ContainerEntry>;
  iterateFolders(args: { folderClass?: string; filterClass?: string; maxLevel?: number; objectId?: string; parentFolder?: ParentFolder }): AsyncGenerator<ContainerEntry>;
}

/** A DLNA item before the item lister adds `sourceRef`, `sourceTrackId` and `sourceType`. */
export interface SourceItemDraft {
  id: string;
  parentID: string;
  class?: string;
  title?: string;
  href: unknown;
  parent: ParentFolder;
  libraryId: string;
  [resourceField: string]: unknown;
}

function resourceOf(item: BrowseItem): DidlResource | undefined {
  return Array.isArray(item.res) ? item.res.find((r) => typeof r['#text'] === 'string') ?? item.res[0] : item.res;
}

function draftItem(item: BrowseItem, parentFolder: ParentFolder, libraryId: string): SourceItemDraft {
  const res = resourceOf(item);
  if (!res) throw new Error(`DLNA item ${item.id} has no resource`);
  const draft: SourceItemDraft = { id: item.id, parentID: item.parentID, class: item.class, title: item.title, href: res['#text'], parent: parentFolder, libraryId };
  for (const name of RESOURCE_FIELDS) if (res[`@_${name}`] !== undefined) draft[name] = res[`@_${name}`];
  return draft;
}

const entryOf = (folder: BrowseFolder, parentFolder: ParentFolder, level: number): ContainerEntry => ({
  id: folder.id,
  title: folder.title,
  class: folder.class,
  ...(parentFolder.id !== undefined ? { parentID: parentFolder.id } : {}),
  level
});

export function contentDirectoryClient({ deviceClient, libraryId }: { deviceClient: UpnpDevice; libraryId: string }): ContentDirectoryClient {
  async function* iterate({ objectId = '0', parentFolder = {}, folderClass, filterClass = folderClass }: { objectId?: string; parentFolder?: ParentFolder; folderClass?: string; filterClass?: string } = {}): AsyncGenerator<SourceItemDraft | ContainerEntry> {
    const { folders, items } = await browseAll(deviceClient, objectId, ITEM_PAGE_SIZE);
    if (!filterClass || parentFolder.class === filterClass) for (const item of items) yield draftItem(item, parentFolder, libraryId);
    for (const folder of folders) {
      const entry = entryOf(folder, parentFolder, parentFolder.level === undefined ? 0 : parentFolder.level + 1);
      if (!filterClass || entry.class === filterClass) yield entry;
      yield* iterate({ objectId: entry.id, parentFolder: entry, filterClass });
    }
  }

  async function* iterateFolders({ folderClass, filterClass = folderClass, maxLevel = Infinity, objectId = '0', parentFolder = {} }: { folderClass?: string; filterClass?: string; maxLevel?: number; objectId?: string; parentFolder?: ParentFolder }): AsyncGenerator<ContainerEntry> {
    const { folders } = await browseAll(deviceClient, objectId, FOLDER_PAGE_SIZE);
    const level = (parentFolder.level ?? 0) + 1;
    for (const folder of folders) {
      const entry = entryOf(folder, parentFolder, level);
      if (!filterClass || entry.class === filterClass) yield entry;
      if (level < maxLevel) yield* iterateFolders({ filterClass, maxLevel, objectId: entry.id, parentFolder: entry });
    }
  }

  return { iterate, iterateFolders };
}

async function collect<T>(sequence: AsyncIterable<T>): Promise<T[]> {
  const out: T[] = [];
  for await (const entry of sequence) out.push(entry);
  return out;
}

export async function listDlnaFolders(library: LibraryRecord): Promise<{ results: ListedFolder[] }> {
  const libraryId = assertNonEmptyString(library?.libraryId, 'libraryId');
  const { ip, href } = getLibrary(libraryId);
  const descriptorUrl = `http://${ip}:8200/rootDesc.xml`;
  console.info('DLNA | List folders |', { ip, descriptorUrl, href });
  const client = contentDirectoryClient({ deviceClient: createUpnpDevice({ url: descriptorUrl }), libraryId });
  const top = await collect(client.iterateFolders({ objectId: '1', maxLevel: 1 }));
  const albums = top.find((entry) => entry.title === 'Album');
  if (!albums) throw new Error(`DLNA server ${descriptorUrl} has no "Album" container`);
  const entries = await collect(client.iterateFolders({ objectId: albums.id, maxLevel: 1, folderClass: musicAlbumClass }));
  return {
    results: entries.map(({ id, title }) => ({ id, title: title as string, sourceId: id, path: id, libraryId, sourceType: 'dlna' as const }))
  };
}

export async function listDlnaFolderItems({ sourceId, libraryId }: { sourceId: string; libraryId: string }): Promise<SourceItem[]> {
  const { href } = getLibrary(libraryId) as LibraryRecord & { href?: string };
  const base = String(href ?? '').replaceAll('/rootDesc.xml', '');
  const client = contentDirectoryClient({ deviceClient: createUpnpDevice({ url: String(href) }), libraryId });
  const entries = await collect(client.iterate({ objectId: sourceId }));
  const tracks = entries.filter((e): e is SourceItemDraft => e.class === musicTrackClass && 'href' in e);
  return tracks.map((track) => {
    if (typeof track.href !== 'string' || track.href === '') throw new Error(`DLNA track ${track.id} has no media address`);
    const sourceRef = track.href.replaceAll(base, '').replaceAll('MediaItems', '').replaceAll('/', '');
    return { ...track, href: track.href, sourceRef, sourceTrackId: track.id, sourceType: 'dlna' as const };
  });
}
