// The native logging facility: records sent to the native logger, and its record events.
import { facilityCommand, invoke, listen, type UnlistenFn } from './ipc';

/** The native facility's level numbers. */
export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
export type LogLevelNumber = (typeof LogLevel)[keyof typeof LogLevel];

export interface LogRecordOptions {
  location?: string;
  file?: string;
  line?: number;
  keyValues?: Record<string, string>;
}

export function sendLogRecord(level: LogLevelNumber, message: string, options: LogRecordOptions = {}): Promise<null> {
  return invoke<null>(facilityCommand('log', 'log'), {
    level,
    message,
    location: options.location,
    file: options.file,
    line: options.line,
    keyValues: options.keyValues
  });
}

export interface NativeLogRecord {
  level: number;
  message: string;
}

export function onNativeLogRecord(handler: (record: NativeLogRecord) => void): Promise<UnlistenFn> {
  return listen<NativeLogRecord>('log://log', (event) => handler(event.payload));
}
