// A text file written in parts as they are made, for documents too large to hold as one text.
// Parts are gathered into writes of about a mebibyte; one write goes to the native side while the
// next is being made. A file of one write is written in place, as any text file; a larger one goes
// to a temporary file beside it, moved over the target once whole, so that a reader of the target
// (the export server) sees the old file or the new one, never part of one. The parts travel as
// bytes: a text argument is parsed as JSON on the native side's main thread, bytes are only
// decoded, which takes the bridge about two thirds of the time.
import { remove, rename, writeFile, writeTextFile } from '$shell/native/fs';

/** Characters gathered before a write: large enough that the bridge's cost per call stays small. */
export const WRITE_PART_CHARS = 1 << 20;

let serial = 0;
const encoder = new TextEncoder();

export class TextFileParts {
  readonly #path: string;
  readonly #partChars: number;
  #pieces: string[] = [];
  #chars = 0;
  #temporary: string | undefined;
  #writing: Promise<void> = Promise.resolve();

  constructor(path: string, partChars = WRITE_PART_CHARS) {
    this.#path = path;
    this.#partChars = partChars;
  }

  /** Adds text; waits only when a part is due and the one before it is still being written. */
  async add(text: string): Promise<void> {
    this.#pieces.push(text);
    this.#chars += text.length;
    if (this.#chars >= this.#partChars) await this.#flush();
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

  async #flush(): Promise<void> {
    await this.#writing;
    const text = this.#take();
    const first = this.#temporary === undefined;
    if (first) this.#temporary = `${this.#path}.${Date.now()}-${++serial}.part`;
    const writing = writeFile(this.#temporary!, encoder.encode(text), first ? undefined : { append: true });
    // Its failure is met at the next add or at close; until then it is not left unheard.
    writing.catch(() => {});
    this.#writing = writing;
  }
}
