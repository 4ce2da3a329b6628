import { describe, expect, it } from 'vitest';
import { failureMessage, failureText, isNotInThisBuild } from './failure';

const appError = { message: 'SMB connection failed: NT_STATUS_LOGON_FAILURE', source: 'velmar-native', context: 'smb_scan' };

describe('the message of a failure', () => {
  it.each([
    { name: 'an Error', failure: new TypeError('bad input'), message: 'bad input', text: 'bad input' },
    { name: 'a text, as most commands reject', failure: 'Command x not found', message: 'Command x not found', text: 'Command x not found' },
    { name: 'the native AppError object', failure: appError, message: appError.message, text: appError.message },
    { name: 'an Error without a message', failure: new Error(''), message: undefined, text: 'Error' },
    { name: 'a number', failure: 404, message: undefined, text: '404' },
    { name: 'nothing', failure: undefined, message: undefined, text: 'undefined' },
    { name: 'null', failure: null, message: undefined, text: 'null' },
    { name: 'an object without a message', failure: { code: 1 }, message: undefined, text: '[object Object]' },
    { name: 'a message that is not a text', failure: { message: 7 }, message: undefined, text: '[object Object]' }
  ])('$name', ({ failure, message, text }) => {
    expect(failureMessage(failure)).toBe(message);
    expect(failureText(failure)).toBe(text);
  });
});

describe('an expected absence', () => {
  it.each([
    ['Command start_export_server is not available in this build yet', true],
    [{ message: 'Command get_local_interfaces is not available in this build yet', source: 'velmar-native', context: 'x' }, true],
    ['Command start_export_server not found', false],
    ['Failed to bind: Command start_export_server is not available in this build yet', false],
    [undefined, false]
  ])('%j: %s', (failure, expected) => expect(isNotInThisBuild(failure)).toBe(expected));
});
