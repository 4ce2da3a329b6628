// The secret-store entry of one SMB library: "smb-library:<id>", holding {username, password} as
// JSON. The registry keeps the user name there and the SMB password store the password; every
// change reads the entry, changes one field and writes it back, one change per library at a time,
// so neither writer can drop the other's field.
import { clearSecret, lookupSecret, storeSecret } from '$shell/native/secrets';

export interface SmbSecretEntry {
  username?: string;
  password?: string;
}

const accountOf = (libraryId: string) => `smb-library:${libraryId}`;

const queues = new Map<string, Promise<unknown>>();

/** Runs the work after every earlier change of the same library's entry has ended. */
function inTurn<T>(libraryId: string, work: () => Promise<T>): Promise<T> {
  const previous = queues.get(libraryId) ?? Promise.resolve();
  const next = previous.then(work, work);
  const settled = next.then(() => {}, () => {});
  queues.set(libraryId, settled);
  void settled.then(() => {
    if (queues.get(libraryId) === settled) queues.delete(libraryId);
  });
  return next;
}

function parseEntry(text: string | null): SmbSecretEntry {
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      const { username, password } = value as Record<string, unknown>;
      return {
        ...(typeof username === 'string' ? { username } : {}),
        ...(typeof password === 'string' ? { password } : {})
      };
    }
  } catch {
    // Not JSON: an entry written as the bare password.
  }
  return { password: text };
}

export function readSmbSecretEntry(libraryId: string): Promise<SmbSecretEntry> {
  return inTurn(libraryId, async () => parseEntry(await lookupSecret(accountOf(libraryId))));
}

/** Sets the given fields and keeps the others; an entry left with neither is removed. */
export function changeSmbSecretEntry(libraryId: string, changes: SmbSecretEntry): Promise<void> {
  return inTurn(libraryId, async () => {
    const entry = { ...parseEntry(await lookupSecret(accountOf(libraryId))), ...changes };
    if (!entry.username && !entry.password) await clearSecret(accountOf(libraryId));
    else await storeSecret(accountOf(libraryId), JSON.stringify({ username: entry.username ?? '', password: entry.password ?? '' }));
  });
}

export function clearSmbSecretEntry(libraryId: string): Promise<void> {
  return inTurn(libraryId, () => clearSecret(accountOf(libraryId)));
}
