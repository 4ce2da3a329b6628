// DLNA libraries, browsed over the ContentDirectory service of the media server that runs beside
// the player: its albums are the children of the container titled "Album" below container "1",
// and an album's tracks are the music tracks below its container, media at "<base>/MediaItems/".
//
// Every listing reads a container page by page until the server's TotalMatches, so no album and
// no track past a page's end is lost; any page that fails fails the listing, so a server that
// answers badly never makes albums look missing. Nothing a server says is trusted to end the
// walk: each container is read once per listing, the depth is bounded, and the paging moves by
// the entries received.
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
/**
 * Containers nest no deeper than this below the one a listing starts from: a music server's
 * albums hold tracks and at most a level of discs, so a deeper tree is a server's fault.
 */
export const MAX_CONTAINER_DEPTH = 16;

const RESOURCE_FIELDS = ['bitrate', 'duration', 'nrAudioChannels', 'sampleFrequency', 'size'] as const;

interface BrowsePage {
  folders: BrowseFolder[];
  items: BrowseItem[];
}

/**
 * Every child of a container, page after page until the server's TotalMatches. The offset moves
 * by the entries each page really held, whatever its NumberReturned says (a server that claims 1
 * for 200 entries, or -1, would read its pages again and again); an entry met twice counts once.
 */
async function browseAll(device: UpnpDevice, objectId: string, pageSize: number): Promise<BrowsePage> {
  const all: BrowsePage = { folders: [], items: [] };
  const seen = new Set<string>();
  const fresh = <T extends { id: string }>(entry: T) => !seen.has(entry.id) && (seen.add(entry.id), true);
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
    all.folders.push(...folders.filter(fresh));
    all.items.push(...items.filter(fresh));
    const received = folders.length + items.length;
    const total = Number.parseInt(outputs.TotalMatches, 10);
    offset += received;
    // A server that gives no total (0) or stops returning entries has no more to give.
    if (received === 0 || !(total > offset)) break;
  }
  return all;
}

/** The containers one listing has entered: each is read once, however often the server lists it. */
class Walk {
  readonly #entered = new Set<string>();

  enter(id: string, depth: number, from: string): boolean {
    if (depth > MAX_CONTAINER_DEPTH) throw new Error(`DLNA server nests containers more than ${MAX_CONTAINER_DEPTH} deep below ${from}`);
    if (this.#entered.has(id)) return false;
    this.#entered.add(id);
    return true;
  }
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
    const walk = new Walk();
    walk.enter(objectId, 0, objectId);
    async function* below(id: string, parent: ParentFolder, depth: number): AsyncGenerator<SourceItemDraft | ContainerEntry> {
      const { folders, items } = await browseAll(deviceClient, id, ITEM_PAGE_SIZE);
      if (!filterClass || parent.class === filterClass) for (const item of items) yield draftItem(item, parent, libraryId);
      for (const folder of folders) {
        if (!walk.enter(folder.id, depth + 1, objectId)) continue;
        const entry = entryOf(folder, parent, parent.level === undefined ? 0 : parent.level + 1);
        if (!filterClass || entry.class === filterClass) yield entry;
        yield* below(entry.id, entry, depth + 1);
      }
    }
    yield* below(objectId, parentFolder, 0);
  }

  async function* iterateFolders({ folderClass, filterClass = folderClass, maxLevel = Infinity, objectId = '0', parentFolder = {} }: { folderClass?: string; filterClass?: string; maxLevel?: number; objectId?: string; parentFolder?: ParentFolder }): AsyncGenerator<ContainerEntry> {
    const walk = new Walk();
    walk.enter(objectId, 0, objectId);
    async function* below(id: string, parent: ParentFolder, depth: number): AsyncGenerator<ContainerEntry> {
      const { folders } = await browseAll(deviceClient, id, FOLDER_PAGE_SIZE);
      const level = (parent.level ?? 0) + 1;
      for (const folder of folders) {
        // A container listed again (below itself, or beside its first listing) is one album.
        if (!walk.enter(folder.id, depth + 1, objectId)) continue;
        const entry = entryOf(folder, parent, level);
        if (!filterClass || entry.class === filterClass) yield entry;
        if (level < maxLevel) yield* below(entry.id, entry, depth + 1);
      }
    }
    yield* below(objectId, parentFolder, 0);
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
