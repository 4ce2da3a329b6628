// The document reader against the engine's own JSON parser: the same values for any document,
// its lists read a slice at a time, and a refusal for text that is not JSON.
import { describe, expect, it } from 'vitest';
import { JsonSyntaxError, RowList, readJsonDocument, rowBatches } from './json-document';

const encode = (text: string) => new TextEncoder().encode(text);
const LISTS = new Set(['rows', 'more']);

/** The document with every kept list read back whole, a row at a time and in batches of two. */
function materialised(text: string) {
  const doc = readJsonDocument(encode(text), LISTS) as Record<string, unknown>;
  if (doc === null || typeof doc !== 'object' || Array.isArray(doc)) return doc;
  for (const [key, value] of Object.entries(doc)) {
    if (!(value instanceof RowList)) continue;
    const whole = value.slice(0);
    expect(Array.from({ length: value.length }, (_, i) => value.slice(i, i + 1)[0])).toEqual(whole);
    expect([...rowBatches(value, 2)].flatMap(({ batch }) => batch)).toEqual(whole);
    doc[key] = whole;
  }
  return doc;
}

describe('a JSON document read with its lists kept as bytes', () => {
  it.each([
    ['rows of every kind', '{"version":66,"rows":[{"a":1},[1,[2,{"b":[]}]],"x",-1.5e3,true,false,null,{}],"other":[1,2]}'],
    ['quotes, backslashes and brackets inside strings', String.raw`{"rows":["a\"]","\\","\\\"}{","[",{"k\"ey":"\\\\"}],"t\"":"]"}`],
    ['text beyond ASCII, and escapes of it', '{"rows":[{"title":"\u{1F3B5} Notes — Café"},"\\u00e9\\ud83c\\udfb5"],"name":"日本"}'],
    ['white space everywhere', ' \n{ "rows" : [ 1 ,\t{ "a" : [ ] } , "b" ] ,\r\n "more":[ ] , "n" : 2 } \n'],
    ['empty lists and an empty object', '{"rows":[],"more":[]}'],
    ['a list named for rows that is no list', '{"rows":{"a":[1]},"more":"text"}'],
    ['a member named twice, the later one kept', '{"rows":[1],"rows":[2,3]}'],
    ['an empty document', '{}'],
    ['a document that is a list', '[{"rows":[1]}]'],
    ['a document that is a number', ' 42 ']
  ])('gives what the parser gives: %s', (_, text) => {
    expect(materialised(text)).toEqual(JSON.parse(text));
  });

  it('drops a byte-order mark before the text', () => {
    expect(materialised('\uFEFF{"rows":[1]}')).toEqual({ rows: [1] });
  });

  it.each([
    ['an empty text', ''],
    ['a truncated document', '{"version":66,"rows":[{"a":1},{"b":'],
    ['a string that never ends', '{"rows":["abc]}'],
    ['a bracket that closes the wrong thing', '{"rows":[{"a":[1}]]}'],
    ['rows without a comma between them', '{"rows":[1 2]}'],
    ['members without a comma between them', '{"a":1 "b":2}'],
    ['a member without a name', '{1:2}'],
    ['text after the document', '{"rows":[]} x'],
    ['a member value that is not JSON', '{"version":066,"rows":[]}'],
    ['words that are not JSON', 'Sync data not ready']
  ])('refuses %s', (_, text) => {
    expect(() => readJsonDocument(encode(text), LISTS)).toThrow(JsonSyntaxError);
  });

  it('refuses a row that is not JSON when that row is read, and only then', () => {
    const doc = readJsonDocument(encode('{"rows":[{"a":1},{"a":01},{"a":3}]}'), LISTS) as { rows: RowList };
    expect(doc.rows.length).toBe(3);
    expect(doc.rows.slice(0, 1)).toEqual([{ a: 1 }]);
    expect(() => doc.rows.slice(1, 2)).toThrow(JsonSyntaxError);
    expect(doc.rows.slice(2)).toEqual([{ a: 3 }]);
  });

  it('keeps the lists of a large document without parsing them', () => {
    const rows = Array.from({ length: 5000 }, (_, i) => ({ trackId: `track-${i}`, title: `T "${i}" \\`, n: i }));
    const doc = readJsonDocument(encode(JSON.stringify({ version: 66, rows, after: 'end' })), LISTS) as { rows: RowList; after: string };
    expect(doc.rows).toBeInstanceOf(RowList);
    expect(doc.rows.length).toBe(5000);
    expect(doc.rows.slice(4998, 5000)).toEqual(rows.slice(4998));
    expect(doc.after).toBe('end');
  });
});
