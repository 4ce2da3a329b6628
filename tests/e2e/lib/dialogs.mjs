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
  x11(desktop, 'xdotool', ['key', key]);
  const pressedAt = Date.now();
  const end = Date.now() + timeoutMs;
  while (visibleVelmarWindows(desktop).length >= 2 && Date.now() < end) await sleep(100);
  return pressedAt;
}
