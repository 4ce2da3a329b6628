// The manage-database page's states and actions: backup, the two restores and the reset, with
// their questions and the order of the reset's steps.
import {
  backupDatabase, backupExists, backupFolderStore, BACKUP_FILE_NAME, clearAllTables, listUnregisteredLibraries, readBackupSummary,
  removeAllLibraries, restoreFromBackupFile, restoreFromBackupFolder, type UnregisteredLibrary
} from '$db';
import { refreshSearchIndex } from '../search/search-index';
import { captureEvent } from '$shell/analytics';
import { ask, message, open } from '$shell/native/dialog';
import { join } from '$shell/native/path';
import { forgetLlmKey } from '$shell/settings/llm-settings';
import { clearStorageForReload } from '$shell/storage';
import { withErrorToast } from '$shell/toast';
import { allowFolder } from '$library_sources/allow-folder';

export type BackupStatus = 'Idle' | 'Backing up...' | 'Restoring...' | 'Success';
export type ResetStatus = 'Idle' | 'Resetting...' | 'Success';
export type BackupSummary = Awaited<ReturnType<typeof readBackupSummary>>;

export const RESTORE_QUESTION = 'All changes since last backup will be lost forever. Do you want to proceed?';
export const RESET_QUESTION = 'Are you sure you want to reset the database?\nThis action cannot be undone.';
export const RESET_DONE = 'Database exported and reset successfully.';

/** Lets the page draw the new status before the work starts. */
const redraw = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export interface ManageDeps {
  reload: () => void;
}

const SOURCE_NAMES: Record<string, string> = { filesystem: 'local folder', smb: 'SMB share', dlna: 'DLNA server' };
const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? '' : 's'}`;

/**
 * What the user is told after a restore that brought back albums of libraries this device does
 * not know: they are in the database but shown nowhere until the libraries are added again.
 */
export function unregisteredNotice(libraries: UnregisteredLibrary[]): string | undefined {
  if (libraries.length === 0) return undefined;
  const albums = libraries.reduce((n, l) => n + l.albums, 0);
  const names = libraries.map((l) => `${l.sourceType ? `${SOURCE_NAMES[l.sourceType] ?? l.sourceType} ` : ''}${l.location ?? l.libraryId} (${plural(l.albums, 'album')})`);
  return `Restored, but ${plural(albums, 'album')} belong to ${libraries.length === 1 ? 'a library' : 'libraries'} not registered on this device and are not shown: ${names.join(', ')}. Add ${libraries.length === 1 ? 'it' : 'them'} again to see ${albums === 1 ? 'it' : 'them'}.`;
}

export class ManageDatabase {
  status: BackupStatus = $state('Idle');
  summary: BackupSummary | undefined = $state(undefined);
  resetStatus: ResetStatus = $state('Idle');
  destination: string | undefined = $state(undefined);
  /** Set after a restore whose albums belong to libraries the registry does not hold. */
  restoreNotice: string | undefined = $state(undefined);

  constructor(private deps: ManageDeps = { reload: () => location.reload() }) {}

  get busy(): boolean {
    return this.status === 'Backing up...' || this.status === 'Restoring...';
  }

  folder(): string | undefined {
    return backupFolderStore.backupFolderPath();
  }

  async loadSummary(folderPath = this.folder()): Promise<void> {
    if (!folderPath) {
      this.destination = undefined;
      this.summary = undefined;
      return;
    }
    this.destination = await join(folderPath, BACKUP_FILE_NAME);
    if (!(await backupExists({ folderPath }).catch(() => false))) {
      this.summary = undefined;
      return;
    }
    const summary = await withErrorToast(() => readBackupSummary({ folderPath }))();
    if (summary) this.summary = summary;
  }

  async chooseFolder(): Promise<void> {
    const chosen = await open({ directory: true, multiple: false });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    try {
      await allowFolder({ path });
    } catch (error) {
      console.warn('MANAGE DATABASE | allow folder failed |', error);
      return;
    }
    backupFolderStore.setBackupFolderPath(path);
  }

  async backup(): Promise<void> {
    const folderPath = this.folder();
    this.status = 'Backing up...';
    await redraw();
    const done = await withErrorToast(async () => {
      await backupDatabase({ folderPath });
      return true;
    })();
    if (done) {
      this.status = 'Success';
      await this.loadSummary();
    }
    if (this.status !== 'Success') this.status = 'Idle';
  }

  async #restore(context: string, work: () => Promise<void>): Promise<void> {
    this.status = 'Restoring...';
    this.restoreNotice = undefined;
    await redraw();
    const done = await withErrorToast(async () => {
      await work();
      return true;
    }, { context })();
    // Searches find the restored tracks, and no longer the ones the restore removed; a restore
    // that failed after clearing changed them too, one that failed before did not.
    await refreshSearchIndex().catch((error) => console.warn('MANAGE DATABASE | search index not rebuilt |', error));
    if (done) {
      this.status = 'Success';
      void captureEvent('database_restore');
      this.restoreNotice = unregisteredNotice(await listUnregisteredLibraries().catch((error) => {
        console.warn('MANAGE DATABASE | unregistered libraries |', error);
        return [];
      }));
    }
    if (this.status !== 'Success') this.status = 'Idle';
  }

  async restoreFromFolder(): Promise<void> {
    if (!(await ask(RESTORE_QUESTION, { title: 'Velmar', kind: 'warning' }))) return;
    const folderPath = this.folder();
    await this.#restore('Restore from Backup', async () => {
      if (!folderPath) throw new Error('No backup folder selected');
      await restoreFromBackupFolder(folderPath);
    });
  }

  async restoreFromFile(): Promise<void> {
    const chosen = await open({ multiple: false, filters: [{ name: 'JSON Database', extensions: ['json'] }] });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    if (!(await ask(RESTORE_QUESTION, { title: 'Velmar', kind: 'warning' }))) return;
    await this.#restore('Restore from File', async () => {
      await restoreFromBackupFile(path);
    });
  }

  async reset(): Promise<void> {
    const yes = await ask(RESET_QUESTION, { title: 'Velmar', kind: 'warning' });
    console.info('MANAGE DATABASE | Reset confirmed |', yes);
    if (!yes) return;
    this.resetStatus = 'Resetting...';
    const folderPath = this.folder();
    let cleared = false;
    const done = await withErrorToast(async () => {
      await backupDatabase({ folderPath });
      await clearAllTables();
      removeAllLibraries();
      // The settings go with localStorage; the language-model key lives in the secret store.
      await forgetLlmKey();
      // Kept empty until the reload: the queue, the player bar and the other savers still run
      // while the closing message waits, and would write their keys back.
      clearStorageForReload();
      cleared = true;
      void captureEvent('database_reset');
      this.resetStatus = 'Success';
      await message(RESET_DONE, { title: 'Velmar', kind: 'info' });
      return true;
    })();
    // Once the storage is empty this page can only start afresh, even when the message failed.
    if (done || cleared) this.deps.reload();
  }
}
