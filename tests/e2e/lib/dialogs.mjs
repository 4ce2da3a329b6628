// Native dialogs of the program (GTK windows titled "Velmar" beside the main one), answered with
// the keyboard: Return takes the default answer (Yes, Ok, the chooser's selection), Escape says No.
import { x11, sleep } from './desktop.mjs';

const visibleVelmarWindows = (desktop) => {
  try {
    return x11(desktop, 'xdotool', ['search', '--onlyvisible', '--name', '^Velmar$']).trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits non-zero when nothing matches
  }
};

// The dialog is the smaller of the visible "Velmar" windows (the main one is at least 440 x 600).
function dialogWindow(desktop) {
  const sized = visibleVelmarWindows(desktop).map((id) => {
    const g = x11(desktop, 'xdotool', ['getwindowgeometry', '--shell', id]);
    return { id, area: Number(/WIDTH=(\d+)/.exec(g)[1]) * Number(/HEIGHT=(\d+)/.exec(g)[1]) };
  });
  sized.sort((a, b) => a.area - b.area);
  return sized.length >= 2 ? sized[0].id : null;
}

/** Waits until a second window titled "Velmar" is shown; answers whether one came. */
export async function waitForDialog(desktop, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    await sleep(100);
    if (visibleVelmarWindows(desktop).length >= 2) return true;
  }
  return false;
}

/**
 * Waits for the dialog, lets it take the focus (`settleMs`; a file chooser needs longer), presses
 * `key`, and waits until the dialog has gone so that a following dialog is told apart. Answers the
 * time the key was pressed.
 */
export async function answerDialog(desktop, key, { timeoutMs = 5000, settleMs = 300 } = {}) {
  if (!(await waitForDialog(desktop, timeoutMs))) throw new Error('no dialog titled Velmar appeared');
  await sleep(settleMs);
  // The key goes to the dialog itself: under load the focus may not have moved to it yet.
  const dialog = dialogWindow(desktop);
  if (dialog) {
    try {
      x11(desktop, 'xdotool', ['windowactivate', '--sync', dialog]);
    } catch {}
    await sleep(100);
  }
  x11(desktop, 'xdotool', ['key', '--clearmodifiers', key]);
  const pressedAt = Date.now();
  const end = Date.now() + timeoutMs;
  while (visibleVelmarWindows(desktop).length >= 2 && Date.now() < end) await sleep(100);
  return pressedAt;
}
