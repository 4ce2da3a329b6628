// A JSON document read from its bytes with its large lists left as bytes until they are asked for
// a batch at a time: a backup or sync document of a large collection is tens of mebibytes of
// text and several times that as records, more than a restore or an import ever needs at once.
//
// `readJsonDocument` walks the document once, marking where each element of the named lists
// begins and ends (strings and nesting are followed; what lies inside an element is checked only
// when the element is parsed). Every other member of the top-level object is parsed at once, and
// a document that is no object is parsed whole.

export class JsonSyntaxError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'JsonSyntaxError';
  }
}

// As the text of the whole document would be decoded: an invalid sequence becomes U+FFFD. An
// element begins and ends at a bracket, a quote or a digit, never inside a sequence, so decoding
// the elements one by one gives the same text.
const decoder = new TextDecoder();
const decode = (bytes: Uint8Array) => decoder.decode(bytes);

function parse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch (error) {
    throw new JsonSyntaxError(error instanceof Error ? error.message : String(error));
  }
}

/** A list of the document kept as bytes: its length known, its elements parsed on demand. */
export class RowList {
  readonly length: number;
  readonly #bytes: Uint8Array;
  readonly #starts: Uint32Array;
  readonly #ends: Uint32Array;

  constructor(bytes: Uint8Array, starts: Uint32Array, ends: Uint32Array, length: number) {
    this.#bytes = bytes;
    this.#starts = starts;
    this.#ends = ends;
    this.length = length;
  }

  /** Elements `start` up to before `end`, parsed, as a list's slice; throws JsonSyntaxError for one that is not JSON. */
  slice(start: number, end: number = this.length): unknown[] {
    const last = Math.min(this.length, end) - 1;
    if (last < start) return [];
    return parse(`[${decode(this.#bytes.subarray(this.#starts[start], this.#ends[last]))}]`) as unknown[];
  }
}

/** The rows of a table as a document holds them: a parsed list, or one kept as bytes. */
export type Rows = unknown[] | RowList;

export const isRows = (value: unknown): value is Rows => Array.isArray(value) || value instanceof RowList;

/** The rows a batch at a time, with the position of each batch's first row. */
export function* rowBatches(rows: Rows, size: number): Generator<{ first: number; batch: unknown[] }> {
  for (let first = 0; first < rows.length; first += size) yield { first, batch: rows.slice(first, first + size) };
}

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
const OPEN_LIST = 0x5b;
const CLOSE_LIST = 0x5d;

const isSpace = (b: number) => b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09;

class Walker {
  pos = 0;
  constructor(readonly bytes: Uint8Array) {}

  fail(what: string): never {
    throw new JsonSyntaxError(this.pos >= this.bytes.length ? `the text ends before ${what}` : `${what} expected at byte ${this.pos}`);
  }

  space(): number {
    const { bytes } = this;
    while (this.pos < bytes.length && isSpace(bytes[this.pos])) this.pos++;
    return this.pos < bytes.length ? bytes[this.pos] : -1;
  }

  expect(byte: number, what: string): void {
    if (this.space() !== byte) this.fail(what);
    this.pos++;
  }

  /** From an opening quote to just past its closing one. */
  string(): void {
    const { bytes } = this;
    let at = this.pos + 1;
    for (;;) {
      const quote = bytes.indexOf(QUOTE, at);
      if (quote < 0) {
        this.pos = bytes.length;
        this.fail('the end of a string');
      }
      let escapes = 0;
      while (bytes[quote - 1 - escapes] === BACKSLASH) escapes++;
      at = quote + 1;
      if (escapes % 2 === 0) break;
    }
    this.pos = at;
  }

  /** Past one value of any kind, its nesting followed and its brackets matched. */
  value(): void {
    const { bytes } = this;
    const open = this.space();
    if (open === QUOTE) return this.string();
    if (open !== OPEN_OBJECT && open !== OPEN_LIST) {
      const start = this.pos;
      while (this.pos < bytes.length) {
        const b = bytes[this.pos];
        if (isSpace(b) || b === COMMA || b === CLOSE_LIST || b === CLOSE_OBJECT || b === COLON) break;
        this.pos++;
      }
      if (this.pos === start) this.fail('a value');
      return;
    }
    const closers: number[] = [];
    while (this.pos < bytes.length) {
      const b = bytes[this.pos];
      if (b === QUOTE) {
        this.string();
        continue;
      }
      if (b === OPEN_OBJECT) closers.push(CLOSE_OBJECT);
      else if (b === OPEN_LIST) closers.push(CLOSE_LIST);
      else if (b === CLOSE_OBJECT || b === CLOSE_LIST) {
        if (closers.pop() !== b) this.fail(`"${String.fromCharCode(closers.at(-1) ?? b)}"`);
        if (closers.length === 0) {
          this.pos++;
          return;
        }
      }
      this.pos++;
    }
    this.fail(`"${String.fromCharCode(closers.at(-1)!)}"`);
  }

  /** A list's elements as the starts and ends of their bytes; the walker stands just past the list. */
  list(): RowList {
    let starts = new Uint32Array(1024);
    let ends = new Uint32Array(1024);
    let length = 0;
    this.pos++;
    if (this.space() === CLOSE_LIST) {
      this.pos++;
      return new RowList(this.bytes, starts, ends, 0);
    }
    for (;;) {
      this.space();
      const start = this.pos;
      this.value();
      if (length === starts.length) {
        const grown = [new Uint32Array(length * 2), new Uint32Array(length * 2)];
        grown[0].set(starts);
        grown[1].set(ends);
        [starts, ends] = grown;
      }
      starts[length] = start;
      ends[length] = this.pos;
      length++;
      const next = this.space();
      this.pos++;
      if (next === CLOSE_LIST) return new RowList(this.bytes, starts, ends, length);
      if (next !== COMMA) {
        this.pos--;
        this.fail('"," or "]"');
      }
    }
  }
}

/**
 * The document of `bytes`: for a top-level object, its members, each list named in `lists` as a
 * `RowList`; anything else parsed whole. Throws JsonSyntaxError for text that is not JSON.
 */
export function readJsonDocument(bytes: Uint8Array, lists: ReadonlySet<string>): unknown {
  const walker = new Walker(bytes);
  // A byte-order mark before the text, which the decoder of the whole text drops too.
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) walker.pos = 3;
  if (walker.space() !== OPEN_OBJECT) return parse(decode(bytes));
  const doc: Record<string, unknown> = {};
  walker.pos++;
  if (walker.space() === CLOSE_OBJECT) {
    walker.pos++;
  } else {
    for (;;) {
      if (walker.space() !== QUOTE) walker.fail('a member name');
      const keyStart = walker.pos;
      walker.string();
      const key = parse(decode(bytes.subarray(keyStart, walker.pos))) as string;
      walker.expect(COLON, '":"');
      const start = walker.pos;
      if (lists.has(key) && walker.space() === OPEN_LIST) {
        doc[key] = walker.list();
      } else {
        walker.value();
        doc[key] = parse(decode(bytes.subarray(start, walker.pos)));
      }
      const next = walker.space();
      walker.pos++;
      if (next === CLOSE_OBJECT) break;
      if (next !== COMMA) {
        walker.pos--;
        walker.fail('"," or "}"');
      }
    }
  }
  if (walker.space() !== -1) walker.fail('the end of the text');
  return doc;
}
