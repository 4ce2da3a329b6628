// The path facility: the platform's folders and path joining.
import { facilityCommand, invoke } from './ipc';

/** Base folders by the names the native path and file facilities know. */
export const BaseDirectory = {
  AppLocalData: 'AppLocalData', AppData: 'AppData', AppConfig: 'AppConfig', AppCache: 'AppCache', AppLog: 'AppLog',
  Home: 'Home', Temp: 'Temp', Config: 'Config', Data: 'Data', LocalData: 'LocalData', Cache: 'Cache', Resource: 'Resource'
} as const;
export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory];

export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>(facilityCommand('path', 'resolve_directory'), { directory, path });
}

export const appLocalDataDir = () => resolveDirectory(BaseDirectory.AppLocalData);
export const appDataDir = () => resolveDirectory(BaseDirectory.AppData);

export function join(...paths: string[]): Promise<string> {
  return invoke<string>(facilityCommand('path', 'join'), { paths });
}
