// Native dialogs of the program (GTK windows titled "Velmar" beside the main one), answered with
// the keyboard: Return takes the default answer (Yes, Ok, the chooser's folder), Escape says No.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { x11, until } from './desktop.mjs';

// The visible windows titled "Velmar" (or `title`, a chooser's own); null when the search failed
// because a window went away while xdotool looked at it (it then reports an X error), so that no
// caller mistakes it for none.
const visibleVelmarWindows = (desktop, title = 'Velmar') => {
  try {
    const out = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env: desktop.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    return out.trim().split('\n').filter(Boolean);
  } catch (e) {
    return /X Error/.test(String(e.stderr)) ? null : []; // no match: exit status 1, nothing said
  }
};

// The dialog is the visible "Velmar" window that GTK made transient for the main one (a chooser can
// be larger than the main window, so size tells nothing).
function dialogWindow(desktop, title) {
  for (const id of visibleVelmarWindows(desktop, title) ?? []) {
    try {
      if (/window id #/.test(x11(desktop, 'xprop', ['-id', id, 'WM_TRANSIENT_FOR']))) return id;
    } catch {}
  }
  return null;
}

const activeWindow = (desktop) => {
  try {
    return x11(desktop, 'xdotool', ['getactivewindow']).trim();
  } catch {
    return null;
  }
};

/** Waits until a dialog of the program is shown; answers its window id, or null if none came. */
export async function waitForDialog(desktop, timeoutMs = 30000, title = 'Velmar') {
  return until(() => dialogWindow(desktop, title), 'a dialog', timeoutMs).catch(() => null);
}

// Inodes of the folders a process watches with inotify (from /proc/<pid>/fdinfo).
function watchedInodes(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fdinfo`)) {
    let info = '';
    try {
      info = readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8');
    } catch {
      continue; // closed meanwhile
    }
    for (const m of info.matchAll(/^inotify wd:\d+ ino:([0-9a-f]+) /gm)) inodes.add(BigInt(`0x${m[1]}`));
  }
  return inodes;
}

/**
 * Waits until the dialog is shown and has the focus, presses `key`, and waits until the dialog has
 * gone (so that a following dialog is told apart). Answers the time the key was pressed.
 *
 * For a file chooser, `folder` and `pid` (the program's) make it wait until the chooser shows that
 * folder: GTK sets a chooser's folder asynchronously, and Return before that picks the folder it
 * showed first. A chooser watches the folder it shows, so the folder appears among the program's
 * inotify watches exactly then.
 */
export async function answerDialog(desktop, key, { timeoutMs = 30000, folder, pid, title } = {}) {
  const dialog = await waitForDialog(desktop, timeoutMs, title);
  if (!dialog) throw new Error('no dialog of the program appeared');
  // The key goes to the focused window: under load the focus may not have moved to the dialog yet.
  if (activeWindow(desktop) !== dialog) {
    try {
      x11(desktop, 'xdotool', ['windowactivate', dialog]);
    } catch {}
    await until(() => activeWindow(desktop) === dialog, 'the dialog to take the focus', timeoutMs);
  }
  if (folder !== undefined) {
    const inode = BigInt(statSync(folder, { bigint: true }).ino);
    await until(() => watchedInodes(pid).has(inode), `the chooser to show ${folder}`, timeoutMs);
  }
  x11(desktop, 'xdotool', ['key', '--clearmodifiers', key]);
  const pressedAt = Date.now();
  await until(() => visibleVelmarWindows(desktop, title)?.includes(dialog) === false, `the dialog to close after ${key}`, timeoutMs);
  return pressedAt;
}

/**
 * The environment under which the program's file choosers start in its working folder rather than
 * in "Recent" (where a typed path is not taken): GTK's file-chooser settings in a key file of the
 * profile. Pass it to `launch` as `env`.
 */
export function chooserStartsInWorkingFolder(profile) {
  const folder = join(profile.XDG_CONFIG_HOME, 'glib-2.0', 'settings');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'keyfile'), "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
  return { GSETTINGS_BACKEND: 'keyfile' };
}

/**
 * Picks `path` in the program's folder chooser titled `title` by typing it, as a user would: waits
 * for the chooser to have the focus, opens its location entry, types the path and Return (the
 * chooser takes the typed path, whatever folder it shows meanwhile), and waits until it has closed.
 * The chooser must start in a folder, not in "Recent" (see chooserStartsInWorkingFolder), and the
 * path must hold no folders: for one that does, the entry opens the list of them and that list
 * takes the Return.
 */
export async function chooseFolder(desktop, path, { title, timeoutMs = 30000 }) {
  const dialog = await waitForDialog(desktop, timeoutMs, title);
  if (!dialog) throw new Error(`no chooser titled ${title} appeared`);
  if (activeWindow(desktop) !== dialog) {
    try {
      x11(desktop, 'xdotool', ['windowactivate', dialog]);
    } catch {}
    await until(() => activeWindow(desktop) === dialog, 'the chooser to take the focus', timeoutMs);
  }
  // One run of xdotool, so that nothing comes between the typed path and its Return.
  x11(desktop, 'xdotool', ['key', '--clearmodifiers', 'ctrl+l', 'type', '--clearmodifiers', '--delay', '10', '--terminator', '--end-of-text--', path, '--end-of-text--', 'key', '--clearmodifiers', 'Return']);
  await until(() => visibleVelmarWindows(desktop, title)?.includes(dialog) === false, 'the chooser to close', timeoutMs);
}
