// Forwards every console line of the page to the native log, and prints the native logger's
// records in the page's console.
import { LogLevel, onNativeLogRecord, sendLogRecord, type LogLevelNumber } from './native/log';
import { failureText } from './native/failure';

type ConsoleMethod = 'log' | 'debug' | 'info' | 'warn' | 'error';

const METHODS: [ConsoleMethod, LogLevelNumber][] = [
  ['log', LogLevel.Trace],
  ['debug', LogLevel.Debug],
  ['info', LogLevel.Info],
  ['warn', LogLevel.Warn],
  ['error', LogLevel.Error]
];

// Terminal control sequences (colours, cursor moves) of native records.
const CONTROL_SEQUENCE = /[\u001b\u009b][[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]/g;

export function stripControlSequences(text: string): string {
  return text.replace(CONTROL_SEQUENCE, '');
}

export function stringifyLogArg(value: unknown): string {
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return String(value);
  if (typeof value === 'function') return String(value);
  if (value instanceof Error) return `Error: ${value.message} | Stack: ${value.stack || 'No stack trace'}`;
  try {
    return JSON.stringify(value);
  } catch (e) {
    return `[Unserializable Object: ${failureText(e)}]`;
  }
}

// "<function>@<file>:<line>:<column>" of the code that called the console, from either
// engine's stack format; nothing when the stack holds too few named frames.
export function callerLocation(stack: string | undefined, skip = 2): string | undefined {
  if (!stack) return undefined;
  const frames: string[] = [];
  for (const raw of stack.split('\n')) {
    const line = raw.trim();
    let m = /^at (\S+) \((.+):(\d+):(\d+)\)$/.exec(line); // V8
    if (m) {
      frames.push(`${m[1]}@${m[2]}:${m[3]}:${m[4]}`);
      continue;
    }
    m = /^([^@\s]+)@(.+):(\d+):(\d+)$/.exec(line); // JavaScriptCore, Gecko
    if (m) frames.push(`${m[1]}@${m[2]}:${m[3]}:${m[4]}`);
  }
  return frames[skip];
}

const originals = new Map<ConsoleMethod, (...args: unknown[]) => void>();

function printer(level: number): (...args: unknown[]) => void {
  const entry = METHODS.find(([, l]) => l === level);
  if (!entry) throw new Error(`unknown log level ${level}`);
  // The unwrapped method, so an echoed record is never sent back to the native log.
  return originals.get(entry[0]) ?? console[entry[0]].bind(console);
}

export async function attachConsoleToLog(): Promise<void> {
  await onNativeLogRecord((record) => printer(record.level)(stripControlSequences(record.message)));
  for (const [method, level] of METHODS) {
    const original = originals.get(method) ?? console[method].bind(console);
    originals.set(method, original);
    console[method] = (...args: unknown[]) => {
      original(...args);
      const message = args.map(stringifyLogArg).join(' ');
      const location = callerLocation(new Error().stack);
      setTimeout(() => {
        void sendLogRecord(level, message, location ? { location } : {});
      }, 0);
    };
  }
}
