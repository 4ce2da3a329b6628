// The download-to-file facility: a GET streamed into a file. A download that receives nothing for
// a while fails; `refuseContentTypes` names answer types ("text/html", or "text/*" for a whole
// type) that fail it before anything is written.
import { facilityCommand, invoke } from './ipc';

export async function downloadToFile(url: string, filePath: string, { refuseContentTypes = [] }: { refuseContentTypes?: string[] } = {}): Promise<void> {
  await invoke(facilityCommand('upload', 'download'), { url, filePath, headers: {}, refuseContentTypes });
}
