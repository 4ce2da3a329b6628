// Grants the interface's file access to a folder and everything below it.
import { allowFolder as allowFolderCommand } from '$shell/native/commands';

export async function allowFolder({ path }: { path: string }): Promise<void> {
  await allowFolderCommand(path);
}
