// The deep-link facility: the scheme registration query and the address the program was opened with.
import { facilityCommand, invoke } from './ipc';

export const isSchemeRegistered = (protocol: string) => invoke<boolean>(facilityCommand('deep-link', 'is_registered'), { protocol });
export const currentDeepLinks = () => invoke<string[] | null>(facilityCommand('deep-link', 'get_current'));
export const DEEP_LINK_EVENT = 'deep-link://new-url';
