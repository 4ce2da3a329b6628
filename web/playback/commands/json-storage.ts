// The command layer's own copy of the queue lives in a JSON storage of named documents. On the
// desktop a name maps to the localStorage key without its ".json", so "queue.json" is "queue",
// the key the play queue saves itself under: both hold the same tracks in the same order.
// Documents may be lists, so they are read as text and parsed here (the storage's readJson
// answers objects only).
import { readText, writeJson } from '$shell/storage/local-storage';

export interface JsonStorage {
  readJson(name: string): unknown;
  writeJson(name: string, value: unknown): void;
}

export const storageKeyOf = (name: string) => name.replaceAll('.json', '');

export const desktopJsonStorage: JsonStorage = {
  readJson(name) {
    const text = readText(storageKeyOf(name));
    return text === null || text === '' ? undefined : JSON.parse(text);
  },
  writeJson(name, value) {
    writeJson(storageKeyOf(name), value);
  }
};
