// Before an SMB track is handed to a renderer, one byte of it is asked from the SMB proxy: a
// proxy that lost its share, or its credentials, is restarted once instead of leaving the
// renderer with an address that fails. The probe is bounded, so a proxy that accepts the
// connection and never answers cannot hold the play request.
import { restartSmbProxy } from '$library_sources/smb-proxy.svelte';
import { withTimeLimit } from '$shell/http';
import { hostFetch } from '$shell/native/http';

/** Milliseconds for the connection, and for the whole one-byte answer. */
export const SMB_PROBE_CONNECT_MS = 2000;
export const SMB_PROBE_TOTAL_MS = 4000;

const SMB_PATH = '/smb/';

export const isSmbAddress = (href: unknown) => typeof href === 'string' && href.includes(SMB_PATH);

async function probeOnce(trackId: string, href: string): Promise<void> {
  let status: number;
  try {
    status = await withTimeLimit(href, SMB_PROBE_TOTAL_MS, async (signal) => {
      const answer = await hostFetch(href, { method: 'GET', headers: { Range: 'bytes=0-0' }, connectTimeout: SMB_PROBE_CONNECT_MS, signal });
      return answer.status;
    });
  } catch (error) {
    const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
    throw new Error(`SMB playback stream is not available: ${trackId} ${text}`);
  }
  if (status !== 200 && status !== 206) throw new Error(`SMB playback stream is not available: ${trackId} http ${status}`);
}

/** Probes an SMB address; on any failure restarts the proxy and probes the same address once more. */
export async function probeSmbStream(track: { trackId: string; href: string }): Promise<void> {
  if (!isSmbAddress(track.href)) return;
  try {
    await probeOnce(track.trackId, track.href);
  } catch (first) {
    console.warn('PLAYER COMMANDS | SMB stream probe failed; restarting the proxy |', (first as Error).message);
    try {
      await restartSmbProxy();
    } catch (error) {
      console.warn('PLAYER COMMANDS | SMB proxy restart failed |', error instanceof Error ? error.message : String(error));
    }
    await probeOnce(track.trackId, track.href);
  }
}
