// The desktop session's secret store. Secrets pass through here only; never log them.
import { facilityCommand, invoke } from './ipc';

const secretStore = (command: string) => facilityCommand('secret-store', command);

export async function storeSecret(account: string, secret: string): Promise<void> {
  await invoke(secretStore('store'), { account, secret });
}

/** The stored secret, or null when there is none. */
export async function lookupSecret(account: string): Promise<string | null> {
  const secret = await invoke<string | null>(secretStore('lookup'), { account });
  return typeof secret === 'string' ? secret : null;
}

export async function clearSecret(account: string): Promise<void> {
  await invoke(secretStore('clear'), { account });
}
