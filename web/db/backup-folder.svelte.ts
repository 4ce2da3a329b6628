// Where backups go: a folder the user chose, else the application's "exports" folder.
import { appLocalDataDir, join } from '$shell/native/path';
import { hasStorage, readText, removeKey, writeText } from '$shell/storage/local-storage';
import { syncExportLocation } from './app-data';

export const BACKUP_FOLDER_KEY = 'backup_folder_path';

function readCustom(): string | undefined {
  return (hasStorage() ? readText(BACKUP_FOLDER_KEY) : null) ?? undefined;
}

class BackupFolderStore {
  custom = $state<string | undefined>(readCustom());
  defaultFolder = $state<string | undefined>(undefined);
  syncExport = $state<{ fullPath: string; folder: string } | undefined>(undefined);

  backupFolderPath(): string | undefined {
    return this.custom ? this.custom : this.defaultFolder;
  }

  customBackupFolderPath(): string | undefined {
    return this.custom;
  }

  setBackupFolderPath(path: string | null | undefined): void {
    if (path === null || path === undefined) {
      removeKey(BACKUP_FOLDER_KEY);
      this.custom = undefined;
    } else {
      writeText(BACKUP_FOLDER_KEY, path);
      this.custom = path;
    }
  }

  syncExportPath() {
    return this.syncExport;
  }

  async initSyncExportPath(): Promise<void> {
    this.syncExport = await syncExportLocation();
  }

  async init(): Promise<void> {
    await this.initSyncExportPath();
    this.defaultFolder = await join(await appLocalDataDir(), 'exports');
  }
}

export const backupFolderStore = new BackupFolderStore();
