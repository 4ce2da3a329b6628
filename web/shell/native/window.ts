// The window facility, for the program's one window "main".
import { facilityCommand, invoke } from './ipc';

const MAIN = 'main';
const windowCommand = <T>(command: string, args: Record<string, unknown> = {}) =>
  invoke<T>(facilityCommand('window', command), { label: MAIN, ...args });

export const hideWindow = () => windowCommand<null>('hide');
export const showWindow = () => windowCommand<null>('show');
export const focusWindow = () => windowCommand<null>('set_focus', { value: true });
export const unminimizeWindow = () => windowCommand<null>('unminimize');
export const windowTheme = () => windowCommand<'light' | 'dark' | null>('theme');
export const closeWindow = () => windowCommand<null>('close');
