// A clipboard copier with a `copied` flag that lasts 2000 ms after each copy, for button feedback.
import { writeClipboard } from './clipboard';

export const COPIED_FLAG_MS = 2000;

export interface Copier {
  readonly copied: boolean;
  copy(text: string): void;
}

export function createCopyToClipboard(): Copier {
  let copied = $state(false);
  return {
    get copied() {
      return copied;
    },
    copy(text: string) {
      writeClipboard(text);
      copied = true;
      setTimeout(() => (copied = false), COPIED_FLAG_MS);
    }
  };
}
