// What the mobile builds' native side offers and this desktop program neither has nor grants: the
// search for a desktop's export service and the camera barcode scanner. Calls fail here with the
// dispatcher's refusal; the pages that use them show their failure states.
import { facilityCommand, invoke } from './ipc';

/** Searches the network for a desktop's export service; each answer arrives as "velmar-server-found". */
export const startVelmarServerScan = () => invoke<null>('start_velmar_server_scan');
export const VELMAR_SERVER_FOUND_EVENT = 'velmar-server-found';

export type CameraPermission = 'granted' | 'denied' | 'prompt' | 'prompt-with-rationale' | (string & {});
export const QR_CODE_FORMAT = 'QR_CODE';

const scanner = (command: string) => facilityCommand('barcode-scanner', command);

export const checkCameraPermission = () => invoke<CameraPermission>(scanner('check_permissions'));
export const requestCameraPermission = () => invoke<CameraPermission>(scanner('request_permissions'));
/** Reads one code with the camera behind the web view ("windowed"); answers its content text. */
export const scanBarcode = (options: { windowed: boolean; formats: string[] }) =>
  invoke<{ content?: string } | null>(scanner('scan'), options);
export const cancelBarcodeScan = () => invoke<null>(scanner('cancel'));
