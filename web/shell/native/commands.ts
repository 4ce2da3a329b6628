// One typed function per command of the program's own native dispatcher.
// Pages and modules call these; none of them spells a command name itself.
import { invoke, type Channel } from './ipc';
import type {
  AmplifySettings,
  CurrentTrack,
  FsScanSummary,
  PositionInfo,
  ScannedFolder,
  SmbConnectivityResult,
  SmbLogin,
  SmbScanResult,
  SmbShareAddress,
  TrackItem
} from './types';

// Shell
export const allowFolder = (path: string) => invoke<null>('allow_folder', { path });
export const getLaunchArgs = () => invoke<string[]>('get_launch_args');
export const getLocalInterfaces = () => invoke<string[]>('get_local_interfaces');

// Local player: transport
export const play = () => invoke<null>('play');
export const pause = () => invoke<null>('pause');
export const stop = () => invoke<null>('stop');
export const load = (path: string, id: string) => invoke<null>('load', { path, id });
export const loadNext = (path: string, id: string) => invoke<null>('load_next', { path, id });
export const seek = (position: number) => invoke<null>('seek', { position });
export const seekIndex = (index: number) => invoke<null>('seek_index', { index });
export const setVolume = (volume: number) => invoke<null>('set_volume', { volume });
export const getVolume = () => invoke<{ volume: number }>('get_volume');
export const getPosition = () => invoke<PositionInfo>('get_position');
export const getTransportInfo = () => invoke<{ state: string }>('get_transport_info');
export const setAmplifySettings = (settings: AmplifySettings) =>
  invoke<null>('set_amplify_settings', { db: settings.db, normalized: settings.normalized });
export const getAmplifySettings = () => invoke<AmplifySettings>('get_amplify_settings');

// Local player: playlist
export const setPlaylist = (tracks: TrackItem[], index: number, autoPlay: boolean) =>
  invoke<null>('set_playlist', { tracks, index, autoPlay });
export const addToPlaylist = (tracks: TrackItem[]) => invoke<null>('add_to_playlist', { tracks });
export const getPlaylist = () => invoke<{ tracks: TrackItem[] }>('get_playlist');
export const getCurrentTrack = () => invoke<CurrentTrack>('get_current_track');

// Library sources
/** Folders holding audio arrive on `onEvent` while the walk runs. */
export const scanFilesystem = (rootPath: string, onEvent: Channel<ScannedFolder>) =>
  invoke<FsScanSummary>('scan_filesystem', { rootPath, onEvent });
// An undefined port is left out of the arguments (JSON drops it) and null is sent as null: both
// mean the default port natively.
const smbLoginArgs = (login: SmbLogin) => ({
  libraryId: login.libraryId,
  host: login.host,
  share: login.share,
  username: login.username,
  password: login.password,
  port: login.port
});
export const scanSmbShare = (login: SmbLogin) => invoke<SmbScanResult>('scan_smb_share', smbLoginArgs(login));
/** Absent values are left out of the arguments. */
export const checkSmbConnectivity = (address: SmbShareAddress & { username?: string | null; password?: string | null }) =>
  invoke<SmbConnectivityResult>('check_smb_connectivity', {
    host: address.host,
    share: address.share,
    username: address.username,
    password: address.password,
    port: address.port
  });
export const registerSmbCredentials = (login: SmbLogin) => invoke<null>('register_smb_credentials', smbLoginArgs(login));
/** Answers whether the library had credentials registered. */
export const removeSmbCredentials = (libraryId: string) => invoke<boolean>('remove_smb_credentials', { libraryId });
export const startSmbProxy = () => invoke<string>('start_smb_proxy');
export const stopSmbProxy = () => invoke<boolean>('stop_smb_proxy');

// Discovery and sync
/** Answers a JSON text holding {url, code}. */
export const startExportServer = (fullPath: string) => invoke<string>('start_export_server', { fullPath });
export const stopExportServer = () => invoke<null>('stop_export_server');
export const notifySyncReady = () => invoke<null>('notify_sync_ready');
/**
 * With albumId, completes only the waiting update of that album; without, whichever waits. invalid:
 * what is wrong with a record of a held album that was not stored (the sender is told).
 */
export const notifyAlbumUpdate = (found: boolean, albumId?: string, invalid?: string) =>
  invoke<null>('notify_album_update', {
    found,
    ...(albumId === undefined ? {} : { albumId }),
    ...(invalid === undefined ? {} : { invalid })
  });
export const startSsdpRawScan = () => invoke<null>('start_ssdp_raw_scan');

// Assistant
export const processQuery = (input: string) => invoke<never>('process_query', { input });
export const downloadModel = () => invoke<never>('download_model');
export const checkModelStatus = () => invoke<never>('check_model_status');
