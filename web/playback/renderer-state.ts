// One poll of the selected renderer into the player store.
import { setPlayerVolume, setPlaying, setRelTime } from './player-state.svelte';
import { fetchRendererInfo } from './renderers.svelte';

export async function updateRendererState(): Promise<void> {
  const info = await fetchRendererInfo();
  if (!info) throw new Error('UPDATE RENDERER | Empty info is not acceptable.');
  setPlayerVolume(info.volume);
  const playing = info.transportInfo.CurrentTransportState === 'PLAYING';
  setPlaying(playing);
  if (playing && info.positionInfo?.RelTime) setRelTime(info.positionInfo.RelTime);
}
