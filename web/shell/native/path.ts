// The path facility: the platform's folders and path joining.
import { facilityCommand, invoke } from './ipc';

/** Base folders, numbered as the native path facility numbers them. */
export enum BaseDirectory {
  Audio = 1, Cache, Config, Data, LocalData, Document, Download, Picture, Public, Video, Resource, Temp,
  AppConfig, AppData, AppLocalData, AppCache, AppLog, Desktop, Executable, Font, Home, Runtime, Template
}

export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>(facilityCommand('path', 'resolve_directory'), { directory, path });
}

export const appLocalDataDir = () => resolveDirectory(BaseDirectory.AppLocalData);

export function join(...paths: string[]): Promise<string> {
  return invoke<string>(facilityCommand('path', 'join'), { paths });
}
