// Tests start from an empty music database at version 66.
import Dexie from 'dexie';
import { musicDb, openMusicDb } from '../db';
import { DB_NAME } from '../schema';

export async function freshMusicDb(): Promise<void> {
  musicDb.close({ disableAutoOpen: false });
  await Dexie.delete(DB_NAME);
  await openMusicDb();
}
