// The item lister of one folder, chosen by the folder's source type.
import { assertNonEmptyString } from '$db';
import { getFolder } from '../folder-records';
import { listDlnaFolderItems } from './dlna';
import { listFilesystemFolderItems } from './filesystem';
import { listSmbFolderItems } from './smb';
import type { ItemLister } from './source-item';

const listers: Record<string, ItemLister> = {
  dlna: listDlnaFolderItems,
  filesystem: listFilesystemFolderItems,
  smb: listSmbFolderItems
};

export async function itemListerFor({ sourceId, libraryId }: { sourceId: string; libraryId: string }): Promise<ItemLister> {
  assertNonEmptyString(libraryId, 'libraryId');
  const folder = await getFolder(sourceId);
  if (!folder) throw new Error(`Folder not found: ${sourceId}`);
  if (!folder.sourceType) throw new Error(`Missing sourceType for folder: ${sourceId}`);
  const lister = Object.hasOwn(listers, folder.sourceType) ? listers[folder.sourceType] : undefined;
  if (!lister) throw new Error(`Unknown sourceType: ${folder.sourceType}`);
  return lister;
}
