import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { attachConsoleToLog, callerLocation, stringifyLogArg, stripControlSequences } from './console_bridge';

describe('stringifyLogArg', () => {
  it.each([
    ['text', 'text'],
    [42, '42'],
    [null, 'null'],
    [undefined, 'undefined'],
    [true, 'true'],
    [{ a: 1, skip: undefined, f: () => 1 }, '{"a":1}'],
    [[1, 'x'], '[1,"x"]']
  ])('%s -> %s', (value, text) => {
    expect(stringifyLogArg(value)).toBe(text);
  });

  it('writes errors of any kind as "Error: <message> | Stack: <stack>"', () => {
    const e = new TypeError('bad thing');
    expect(stringifyLogArg(e)).toBe(`Error: bad thing | Stack: ${e.stack}`);
    const bare = new Error('no stack');
    bare.stack = '';
    expect(stringifyLogArg(bare)).toBe('Error: no stack | Stack: No stack trace');
  });

  it('an object that refers to itself is written as unserializable', () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(stringifyLogArg(loop)).toMatch(/^\[Unserializable Object: .+\]$/s);
    expect(stringifyLogArg({ n: 10n })).toMatch(/^\[Unserializable Object: .+\]$/s);
  });
});

describe('native records', () => {
  it('lose their terminal control sequences', () => {
    expect(stripControlSequences('\u001b[1;31mred\u001b[0m plain \u009b2K')).toBe('red plain ');
  });

  it('callerLocation reads both stack formats', () => {
    expect(callerLocation('Error\n    at wrap (a.js:1:2)\n    at caller (b.js:3:4)', 1)).toBe('caller@b.js:3:4');
    expect(callerLocation('wrap@a.js:1:2\ncaller@http://x/b.js:3:4', 1)).toBe('caller@http://x/b.js:3:4');
    expect(callerLocation('wrap@a.js:1:2', 1)).toBeUndefined();
  });
});

describe('attachConsoleToLog', () => {
  const sent: { cmd: string; args: any }[] = [];
  let listener: ((e: { payload: unknown }) => void) | undefined;
  const saved = { ...console };

  beforeEach(() => {
    sent.length = 0;
    (globalThis as any).window = globalThis;
    (globalThis as any).__VELMAR_IPC__ = {
      invoke: async (cmd: string, args: unknown) => {
        sent.push({ cmd, args });
        return null;
      },
      listen: (_event: string, cb: (e: { payload: unknown }) => void) => {
        listener = cb;
        return 1;
      },
      unlisten: () => {}
    };
    for (const m of ['log', 'debug', 'info', 'warn', 'error'] as const) console[m] = vi.fn();
  });

  afterEach(() => {
    Object.assign(console, saved);
    delete (globalThis as any).__VELMAR_IPC__;
  });

  it('forwards each console line after the call with its level, in call order', async () => {
    const shown = console.info;
    await attachConsoleToLog();
    console.log('text', 7, null, undefined);
    console.info('HOOK BOOT |', { step: 1 });
    console.error(new Error('boom'));
    expect(shown).toHaveBeenCalledWith('HOOK BOOT |', { step: 1 });
    expect(sent).toEqual([]); // nothing waits for the native side
    await new Promise((r) => setTimeout(r, 5));
    expect(sent.map((s) => [s.cmd, s.args.level, s.args.message.split(' | Stack')[0]])).toEqual([
      ['plugin:log|log', 1, 'text 7 null undefined'],
      ['plugin:log|log', 3, 'HOOK BOOT | {"step":1}'],
      ['plugin:log|log', 5, 'Error: boom']
    ]);
  });

  it('never sends echoed native records back, and refuses an unknown level', async () => {
    await attachConsoleToLog();
    // The echo uses the methods as they were before wrapping.
    listener!({ payload: { level: 3, message: '\u001b[32mnative\u001b[0m' } });
    await new Promise((r) => setTimeout(r, 5));
    expect(sent).toEqual([]);
    expect(() => listener!({ payload: { level: 9, message: 'x' } })).toThrow('unknown log level 9');
  });
});
