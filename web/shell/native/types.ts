// Shapes that cross the native bridge, as the native commands answer them.

/** One entry of the native player's playlist; the key order is the wire order. */
export interface TrackItem {
  url: string;
  id: string;
  title: string;
  artist: string;
  album: string;
  artwork: string;
}

export interface ScannedFile {
  id: string;
  title: string;
  path: string;
}

export interface ScannedFolder {
  id: string;
  title: string;
  path: string;
  items: ScannedFile[];
}

export interface FsScanSummary {
  total_folders: number;
  total_files: number;
}

export interface SmbScanResult {
  folders: ScannedFolder[];
}

export interface SmbConnectivityResult {
  status: 'ok' | 'error';
  code: string | null;
  access: 'authenticated' | 'anonymous' | 'credentials_required' | null;
}

/** The native error value of the SMB commands. */
export interface AppError {
  message: string;
  source: string;
  context: string;
}

export interface PositionInfo {
  position: number;
  duration: number;
}

export interface CurrentTrack {
  index: number;
  track: TrackItem | null;
}

export interface AmplifySettings {
  db: number;
  normalized: number;
}

export interface SmbShareAddress {
  host: string;
  share: string;
  port?: number | null;
}

export interface SmbLogin extends SmbShareAddress {
  libraryId: string;
  username: string;
  password: string;
}
