// A text file written in parts as they are made, for documents too large to hold as one text.
// Parts are gathered into writes of about a mebibyte. The writes reach the native side one at a
// time and in order, while the next are being made: the maker waits only when two are on their
// way. A file of one write is written in place, as any text file; a larger one goes to a
// temporary file beside it, moved over the target once whole, so that a reader of the target
// (the export server) sees the old file or the new one, never part of one. The parts travel as
// bytes, which reach the native side as they are, where a text argument would be parsed as JSON
// on its main thread. A figure known only once what follows it is written (a total before its
// rows) is held by a placeholder of its length, filled in before the file is put in place.
import { remove, rename, writeFile, writeTextFile } from '$shell/native/fs';

/** Characters gathered before a write: large enough that the bridge's cost per call stays small. */
export const WRITE_PART_CHARS = 1 << 20;
/** Writes on their way (the one being written and those waiting for it) before the maker waits. */
const WRITES_AHEAD = 2;

let serial = 0;
const encoder = new TextEncoder();

/** Bytes of `text` in UTF-8 as the encoder writes it (a lone surrogate as U+FFFD), without encoding it. */
function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit < 0xdc00 && unit >= 0xd800 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

/** A placeholder in the file: where it is, and whether it is still among the parts not yet written. */
export interface TextSlot {
  readonly offset: number;
  readonly bytes: number;
  readonly writes: number;
  readonly piece: number;
}

export class TextFileParts {
  readonly #path: string;
  readonly #partChars: number;
  #pieces: string[] = [];
  #chars = 0;
  #temporary: string | undefined;
  /** The last write handed over; each starts once the one before it has ended. */
  #writing: Promise<void> = Promise.resolve();
  /** The writes on their way, oldest first. */
  #onTheirWay: Array<Promise<void>> = [];
  /** The first write that failed. */
  #failed: { error: unknown } | undefined;
  /** Bytes handed to the native side so far, and in how many writes. */
  #written = 0;
  #writes = 0;

  constructor(path: string, partChars = WRITE_PART_CHARS) {
    this.#path = path;
    this.#partChars = partChars;
  }

  /** Adds text (whole: no surrogate pair split between two adds); waits only when a part is due and two writes are still on their way. */
  async add(text: string): Promise<void> {
    this.#pieces.push(text);
    this.#chars += text.length;
    if (this.#chars >= this.#partChars) await this.#flush();
  }

  /** Adds a placeholder of `bytes` characters of ASCII, to be replaced by `fill` before `close`. */
  reserve(bytes: number): TextSlot {
    const offset = this.#written + this.#pieces.reduce((n, piece) => n + utf8Length(piece), 0);
    this.#pieces.push(' '.repeat(bytes));
    this.#chars += bytes;
    return { offset, bytes, writes: this.#writes, piece: this.#pieces.length - 1 };
  }

  /** Puts `text`, of the placeholder's length in bytes, in its place. */
  async fill(slot: TextSlot, text: string): Promise<void> {
    if (utf8Length(text) !== slot.bytes) throw new Error(`"${text}" does not fit a placeholder of ${slot.bytes} bytes`);
    if (slot.writes === this.#writes) {
      this.#pieces[slot.piece] = text;
      return;
    }
    await this.#writing;
    await writeFile(this.#temporary!, encoder.encode(text), { position: slot.offset });
  }

  /** Writes what is left and puts the whole file in place. */
  async close(): Promise<void> {
    if (this.#temporary === undefined) {
      await writeTextFile(this.#path, this.#take());
      return;
    }
    await this.#flush();
    await this.#writing;
    await rename(this.#temporary, this.#path);
    this.#temporary = undefined;
  }

  /** After a failure: the temporary file goes, the target stays as it was. */
  async discard(): Promise<void> {
    this.#pieces = [];
    const temporary = this.#temporary;
    this.#temporary = undefined;
    if (temporary === undefined) return;
    await this.#writing.catch(() => {});
    await remove(temporary).catch(() => {});
  }

  #take(): string {
    const text = this.#pieces.join('');
    this.#pieces = [];
    this.#chars = 0;
    return text;
  }

  /** The parts as UTF-8, encoded one after the other into one buffer, without joining them first. */
  #takeBytes(): Uint8Array {
    // Sized for text that is mostly ASCII, as a collection's is, and grown when it is not: a
    // buffer for the worst case (three bytes a unit) would take three times the memory.
    let buffer = new Uint8Array(this.#chars + (this.#chars >> 3) + 16);
    let end = 0;
    for (const piece of this.#pieces) {
      for (let read = 0; ; ) {
        // The encoder stops before a character that does not fit, never inside one.
        const done = encoder.encodeInto(read === 0 ? piece : piece.slice(read), buffer.subarray(end));
        end += done.written;
        read += done.read;
        if (read >= piece.length) break;
        const grown = new Uint8Array(buffer.length * 2 + (piece.length - read) * 3);
        grown.set(buffer.subarray(0, end));
        buffer = grown;
      }
    }
    this.#pieces = [];
    this.#chars = 0;
    return buffer.subarray(0, end);
  }

  async #flush(): Promise<void> {
    // A failed write fails every one after it; it is met here, at the latest at close.
    if (this.#failed) throw this.#failed.error;
    if (this.#onTheirWay.length >= WRITES_AHEAD) await this.#onTheirWay[0];
    const bytes = this.#takeBytes();
    const first = this.#temporary === undefined;
    if (first) this.#temporary = `${this.#path}.${Date.now()}-${++serial}.part`;
    this.#written += bytes.length;
    this.#writes++;
    const temporary = this.#temporary!;
    const writing = this.#writing.then(() => writeFile(temporary, bytes, first ? undefined : { append: true }));
    writing.catch((error: unknown) => (this.#failed ??= { error }));
    this.#writing = writing;
    this.#onTheirWay.push(writing);
    writing.finally(() => this.#onTheirWay.shift()).catch(() => {});
  }
}
