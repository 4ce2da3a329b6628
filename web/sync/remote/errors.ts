// The one failure type of remote control: "ignored" for what a check rejects, "error" for the rest.
export type RemoteControlErrorCode = 'ignored' | 'error';

export class RemoteControlError extends Error {
  readonly code: RemoteControlErrorCode;
  constructor(code: RemoteControlErrorCode, message: string) {
    super(message);
    this.name = 'RemoteControlError';
    this.code = code;
  }
}

export const remoteControlError = (code: RemoteControlErrorCode, message: string) => new RemoteControlError(code, message);

export const isIgnored = (error: unknown) => error instanceof RemoteControlError && error.code === 'ignored';

/**
 * The text of any failure, through the one helper of the native module (an AppError reads as its
 * message). Imported relatively: the receiver stand-in of the tests and the remote-control
 * benchmark load this module without the interface's build configuration.
 */
export { failureText as messageOf } from '../../shell/native/failure';
