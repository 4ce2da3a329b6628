// What the rest of the interface uses of playback: the queue and the player state, the playback
// actions, the renderer registry, switching and the polls, address resolution and the clients.
export {
  playQueue, QUEUE_KEY, toQueueItem, currentQueueItem, isCurrentTrack, hasNextTrack, hasPreviousTrack, flushQueueSave,
  type QueueItem, type ResolvedTrack
} from './queue-store.svelte';
export { enqueueTracks, playNow, resolveForRenderer, type EnqueueOptions } from './queue.svelte';
export {
  playerState, PLAYER_KEY, isPlaying, setPlaying, setRelTime, setPlayerVolume, controlsDisabled, savedPlayerRecord,
  type PlayerStateRecord
} from './player-state.svelte';
export { togglePlayPause, nextTrack, previousTrack, seekThrottled, changeVolume, setVolumeTo, fetchRendererInfo } from './transport';
export { lockControls } from './controls-lock';
export {
  rendererRegistry, loadRendererRegistry, resetRendererRegistry, addRenderer, setRendererAvailability, selectRenderer, selectedRenderer,
  rendererByHref, isLocalRenderer, flushRendererRegistry, LOCAL_HREF, LOCAL_RENDERER, RENDERERS_KEY,
  type RendererRecord, type RendererRegistry, type DiscoveredRenderer
} from './renderers.svelte';
export { switchRenderer } from './switch-renderer';
export { startRendererPolling, startRendererReachabilityPolling } from './polling';
export { playbackSnapshot, recordPlaybackHistory, createHistoryStep, playedPercentage, HISTORY_STEP_MS, type PlaybackSnapshot } from './history-step';
export {
  addHistoryEntry, trimHistory, updateHistoryEntry, dropHistoryEntryIfBelow, lastHistoryEntry, historyPage, albumPlayStats,
  type AlbumPlayStat
} from './history';
export { applyRendererPlaylist, updateRendererState } from './renderer-state';
export { resolveTrackHref, hrefBuilders, isLocalOnlyAddress, type HrefBuilder, type HrefTrack } from './resolve-href';
export { probeSmbStream, isSmbAddress } from './smb-probe';
export { reportPlaybackFailure } from './playback-failure';
export { runRendererCommand, clientFor, NETWORK_PLAYER_NAME, QUEUE_PLAYLIST_NAME } from './commands/run-command';
export { createQueuePlayer, type QueuePlayer, type RendererCommandName } from './commands/queue-player';
export { createNativePlayerClient, toTrackItem, NATIVE_PLAYER_NAME } from './commands/native-client';
export { desktopJsonStorage, type JsonStorage } from './commands/json-storage';
export type { RendererClient, RendererInfo, RendererPlaylist, PlayableItem, PositionInfo, TransportInfo, MediaInfo } from './commands/types';
export { createRendererClient, mediaRendererType } from './clients/factory';
export { OpenHomeClient, parseIdArray } from './clients/openhome-client';
export { AvTransportClient } from './clients/avtransport-client';
export { getDlnaSeekModeFeature, getDlnaTranscodeFeature, toDlnaFlagString, flagByteCodes, DLNA_STREAMING_TIME_BASED_FLAGS } from './clients/dlna';
export { contentTypeOf, timeText, parseProtocolList, type ProtocolEntry } from './clients/values';
