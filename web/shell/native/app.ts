// The application facility: what the native side knows about the program itself.
import { facilityCommand, invoke } from './ipc';

export const getAppName = () => invoke<string>(facilityCommand('app', 'name'));
export const getAppVersion = () => invoke<string>(facilityCommand('app', 'version'));
export const getAppIdentifier = () => invoke<string>(facilityCommand('app', 'identifier'));
