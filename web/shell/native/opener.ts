// Opening addresses and paths with the desktop's own programs.
import { facilityCommand, invoke } from './ipc';

export const openUrl = (url: string) => invoke<null>(facilityCommand('opener', 'open_url'), { url });
export const openPath = (path: string) => invoke<null>(facilityCommand('opener', 'open_path'), { path });
export const revealItemInDir = (path: string) => invoke<null>(facilityCommand('opener', 'reveal_item_in_dir'), { path });
