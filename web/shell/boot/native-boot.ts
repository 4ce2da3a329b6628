// Prepares the native side for this run: shortcuts, data folders, folder grants, the SMB proxy.
import { backupFolderStore, createAppDataDirs, listLibraries } from '$db';
import { allowFolder } from '$library_sources/allow-folder';
import { restartSmbProxy } from '$library_sources/smb-proxy.svelte';
import { isSchemeRegistered } from '../native/deep-link';
import { mapSequential } from '../sequential';
import { bindGlobalShortcuts } from '../shortcuts/global-shortcuts';

export async function nativeBoot(): Promise<void> {
  bindGlobalShortcuts();
  await backupFolderStore.init();
  await createAppDataDirs();

  const folders = listLibraries({ type: 'filesystem' });
  if (folders.length > 0) {
    console.info('NATIVE BOOT | Restoring permissions for libraries.');
    // A refused folder is passed over; the others are still granted.
    await mapSequential(folders, (library) => allowFolder({ path: library.rootPath as string }));
  }

  const backupFolder = backupFolderStore.backupFolderPath();
  if (backupFolder) {
    console.info('NATIVE BOOT | Restoring permissions for backup folder...');
    try {
      await allowFolder({ path: backupFolder });
    } catch (error) {
      console.error('NATIVE BOOT | Backup folder permission restore failed:', error);
    }
  }

  try {
    const proxyUrl = await restartSmbProxy({ stop: false });
    console.info('NATIVE BOOT | SMB Proxy started |', proxyUrl);
  } catch (error) {
    console.warn('NATIVE BOOT | SMB proxy failed to start:', error);
  }

  isSchemeRegistered('velmar').then(
    (registered) => console.info('NATIVE BOOT | Scheme registered:', { registered }),
    (error) => console.warn('NATIVE BOOT | Scheme registration issue:', error)
  );
}
