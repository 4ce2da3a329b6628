import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const changeVolume = vi.fn();
vi.mock('$playback/transport', () => ({ changeVolume: (step: number) => changeVolume(step) }));
vi.mock('$playback/player-state.svelte', () => ({ setPlayerVolume: (v: number) => (volume.value = v) }));
const volume = { value: 50 };

describe('volume overlay timeline', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.resetModules();
    changeVolume.mockReset();
    changeVolume.mockImplementation(async (step: number) => ({ before: volume.value, after: Math.min(100, Math.max(0, volume.value + step)) }));
  });
  afterEach(() => vi.useRealTimers());

  it('two presses 300 ms apart give +4 and one hide timer: hidden 1250 ms after the first', async () => {
    const { adjustVolumeWithDisplay, volumeOverlay } = await import('./volume-overlay.svelte');
    adjustVolumeWithDisplay(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(volumeOverlay.visible).toBe(true);
    expect(volume.value).toBe(52);
    await vi.advanceTimersByTimeAsync(300);
    adjustVolumeWithDisplay(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(volume.value).toBe(54);
    await vi.advanceTimersByTimeAsync(940);
    expect(volumeOverlay.visible).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(volumeOverlay.visible).toBe(false);
  });

  it('presses 500 ms apart re-arm the hide timer each time', async () => {
    const { adjustVolumeWithDisplay, volumeOverlay } = await import('./volume-overlay.svelte');
    for (let i = 0; i < 3; i++) {
      adjustVolumeWithDisplay(-2);
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(volumeOverlay.visible).toBe(true);
    await vi.advanceTimersByTimeAsync(740);
    expect(volumeOverlay.visible).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(volumeOverlay.visible).toBe(false);
  });

  it('presses within 20 ms: the first runs at once, the last 20 ms after the burst, the middle ones are lost', async () => {
    const { adjustVolumeWithDisplay } = await import('./volume-overlay.svelte');
    adjustVolumeWithDisplay(2);
    adjustVolumeWithDisplay(2);
    adjustVolumeWithDisplay(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(changeVolume).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20);
    expect(changeVolume).toHaveBeenCalledTimes(2);
  });

  it('a failed volume command keeps the volume and still hides on time', async () => {
    const { adjustVolumeWithDisplay, volumeOverlay } = await import('./volume-overlay.svelte');
    changeVolume.mockRejectedValueOnce(new Error('no device'));
    volume.value = 30;
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    adjustVolumeWithDisplay(2);
    await vi.advanceTimersByTimeAsync(1250);
    expect(volume.value).toBe(30);
    expect(volumeOverlay.visible).toBe(false);
    process.off('unhandledRejection', unhandled);
  });
});
