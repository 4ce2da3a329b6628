import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backupFolderStore } from '$db';
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { restartExportServer, syncServer } from './export-server.svelte';

let host: FakeNativeHost;
beforeEach(async () => {
  host = installNativeHost();
  await backupFolderStore.initSyncExportPath();
});
afterEach(() => {
  vi.restoreAllMocks();
  host.dispose();
});

describe('export server start', () => {
  it.each([
    { name: 'a build without the server says so at info level', failure: 'Command stop_export_server is not available in this build yet', level: 'info' },
    { name: 'a real failure is an error', failure: 'Failed to bind export server: Address already in use (os error 98)', level: 'error' }
  ])('$name', async ({ failure, level }) => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    host.failures.set('stop_export_server', failure);
    await restartExportServer();
    expect([syncServer.running, syncServer.error]).toEqual([false, failure]);
    const lines = (spy: typeof info) => spy.mock.calls.filter(([first]) => String(first).startsWith('SYNC SERVER')).map(([first]) => first);
    expect({ info: lines(info), error: lines(error) }).toEqual(
      level === 'info' ? { info: ['SYNC SERVER | Not available in this build:'], error: [] } : { info: [], error: ['SYNC SERVER | Failed to start:'] }
    );
  });
});
