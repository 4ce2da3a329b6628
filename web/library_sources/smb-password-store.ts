// The SMB password of each SMB library, kept in the desktop's secret store and nowhere else. Its
// entry is the one the registry keeps the library's user name in ("smb-library:<id>"), so entries
// stored before keep working. Passwords pass through here only; never log them.
import { hasLibrary } from '$db';
import { changeSmbSecretEntry, clearSmbSecretEntry, readSmbSecretEntry } from '$db/smb-secret-entry';

/** Stores the password, replacing an earlier one; an empty password is stored as empty. */
export async function saveSmbPassword(libraryId: string, password: string): Promise<void> {
  await changeSmbSecretEntry(libraryId, { password: password ?? '' });
}

/** The stored password, or the empty text when the library has none. */
export async function loadSmbPassword(libraryId: string): Promise<string> {
  return (await readSmbSecretEntry(libraryId)).password ?? '';
}

/**
 * Removes the library's entry; nothing happens when there is none. Of a library still registered
 * only the password goes: the entry also keeps its user name, which the registry holds nowhere else.
 */
export async function deleteSmbPassword(libraryId: string): Promise<void> {
  if (hasLibrary(libraryId)) await changeSmbSecretEntry(libraryId, { password: '' });
  else await clearSmbSecretEntry(libraryId);
}

export const smbPasswordStore = { saveSmbPassword, loadSmbPassword, deleteSmbPassword };
