// The download-to-file facility: a GET streamed into a file.
import { facilityCommand, invoke } from './ipc';

export async function downloadToFile(url: string, filePath: string): Promise<void> {
  await invoke(facilityCommand('upload', 'download'), { url, filePath, headers: {} });
}
