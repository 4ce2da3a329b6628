// The SMB password store and the secret-store entry it shares with the registry, for real-program
// tests: bundled into the program's page, on the desktop's real keyring.
export { changeSmbSecretEntry } from '$db/smb-secret-entry';
export { deleteSmbPassword, loadSmbPassword } from '$library_sources/smb-password-store';
