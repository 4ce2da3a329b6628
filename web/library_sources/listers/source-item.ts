// One playable file of one folder, as an item lister gives it to the ingest.
import type { SourceType } from '$db';

export interface SourceItem {
  /** Where the tags are read from: a file:// address, the SMB proxy's address or the media server's. */
  href: string;
  /** The file inside its library: the full local path, the share-relative path, or the DLNA media file name. */
  sourceRef: string;
  /** The file's id in its source: the scanned file's id, or the DLNA item id. */
  sourceTrackId: string;
  sourceType: SourceType;
  [field: string]: unknown;
}

export type ItemLister = (args: { sourceId: string; libraryId: string }) => Promise<SourceItem[]>;
