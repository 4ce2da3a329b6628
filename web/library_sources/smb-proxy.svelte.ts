// The SMB proxy of this run: its address, and its restart with every SMB library's credentials.
import { startSmbProxy, stopSmbProxy } from '$shell/native/commands';
import { registerAllSmbCredentials } from './native-bridges';

/** Every SMB file address of the interface is built on baseUrl; a successful start stores its URL. */
export const smbProxy = $state<{ baseUrl: string }>({ baseUrl: 'http://localhost:41236' });

export const setSmbProxyBaseUrl = (url: string) => void (smbProxy.baseUrl = url);

export async function restartSmbProxy({ stop = true }: { stop?: boolean } = {}): Promise<string> {
  if (stop) await stopSmbProxy();
  const proxyUrl = await startSmbProxy();
  console.info({ proxyUrl });
  setSmbProxyBaseUrl(proxyUrl);
  await registerAllSmbCredentials();
  return proxyUrl;
}
