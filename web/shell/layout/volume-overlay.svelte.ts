// Keyboard volume steps: a 20 ms debounce (first press at once), then the ring is shown until a
// hide timer of 1250 ms, armed through a 400 ms throttle, fires.
import { changeVolume } from '$playback/transport';
import { setPlayerVolume } from '$playback/player-state.svelte';
import { debounce, throttle } from '../utils/timing';

export const VOLUME_STEP = 2;
export const HIDE_DELAY_MS = 1250;

export const volumeOverlay = $state({ visible: false });

let hideTimer: ReturnType<typeof setTimeout> | undefined;

const armHide = throttle(() => {
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => (volumeOverlay.visible = false), HIDE_DELAY_MS);
}, 400, { leading: true, trailing: false });

async function runStep(step: number): Promise<void> {
  volumeOverlay.visible = true;
  try {
    const { after } = await changeVolume(step);
    setPlayerVolume(after);
  } finally {
    armHide();
  }
}

export const adjustVolumeWithDisplay = debounce((step: number) => void runStep(step), 20, true);
