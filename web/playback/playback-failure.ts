// A playback request that failed stays on screen until dismissed, with its text to copy; when
// SMB tracks were involved it offers to restart the SMB proxy (it does not replay the request).
import { restartSmbProxy } from '$library_sources/smb-proxy.svelte';
import { errorMessage, toastQueue } from '$shell/toast';

export function reportPlaybackFailure(error: unknown, { offerProxyRestart = false, prefix = 'Playback failed' }: { offerProxyRestart?: boolean; prefix?: string } = {}): void {
  const message = errorMessage(error);
  toastQueue.push({
    type: 'error',
    context: 'Playback',
    message: `${prefix}: ${message}`,
    detail: message,
    copyable: true,
    timeout: 0,
    ...(offerProxyRestart
      ? { onRetry: () => restartSmbProxy().catch((e) => console.warn('PLAYER COMMANDS | SMB proxy restart failed |', errorMessage(e))) }
      : {})
  });
}
