// Mounts one of the program's pages by itself, with what its route cannot give it in this build:
// the synced devices page with the debug flag on (`?isDebug=1`), once the export server started
// through the fake host.
import { mount } from 'svelte';
import '$shell/app.css';
import { backupFolderStore } from '$db';
import { restartExportServer } from '$sync/export-server.svelte';
import SyncDevicesPage from '$sync/pages/SyncDevicesPage.svelte';

void (async () => {
  await backupFolderStore.initSyncExportPath();
  await restartExportServer();
  mount(SyncDevicesPage, {
    target: document.getElementById('app')!,
    props: { isDebug: new URLSearchParams(location.search).get('isDebug') === '1' }
  });
})();
