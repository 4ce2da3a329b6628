// Proportional set size (PSS) of a process and all its descendants, per process, read from
// /proc/<pid>/smaps_rollup, with the process's own part: the pages it has written that no other
// process shares (heap, stacks, the JS heap, relocated library data). Other programs running
// meanwhile change neither that part nor its ranking, while the PSS of shared libraries (and even
// their clean "private" pages, once the last other process mapping them ends) moves with them.
// And a bare WebKitGTK page (MiniBrowser showing one heading) to measure beside the program.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { sleep, until } from '../../tests/e2e/lib/desktop.mjs';

/** The pid, its children, their children... (read from every process's parent field). */
export function descendants(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {} // gone meanwhile
  }
  const all = [];
  const walk = (pid) => {
    all.push(pid);
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return all;
}

/** Per process of the tree under `root`: {pid, name, pssMiB, ownMiB}; and their sums. */
export function treePss(root) {
  const processes = [];
  for (const pid of descendants(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kB = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
      processes.push({ pid, name: readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), pssMiB: kB('Pss') / 1024, ownMiB: kB('Private_Dirty') / 1024 });
    } catch {} // gone meanwhile, or a kernel thread without mappings
  }
  const sum = (key) => processes.reduce((total, p) => total + p[key], 0);
  return { root, processes, totalMiB: sum('pssMiB'), ownMiB: sum('ownMiB') };
}

/** What each process of a WebKitGTK program's tree is: its own (window) process, the web and network processes, the rest (sandbox helpers, companions). */
export const ROLES = ['native', 'web', 'network', 'other'];
function roleOf(tree, p) {
  if (p.pid === tree.root) return 'native';
  if (p.name.startsWith('WebKitWebProces')) return 'web';
  if (p.name.startsWith('WebKitNetworkPr')) return 'network';
  return 'other';
}

/** {native, web, network, other, total}: each {pssMiB, ownMiB, count}. */
export function byRole(tree) {
  const out = Object.fromEntries([...ROLES, 'total'].map((r) => [r, { pssMiB: 0, ownMiB: 0, count: 0 }]));
  for (const p of tree.processes) {
    for (const role of [roleOf(tree, p), 'total']) {
      out[role].pssMiB += p.pssMiB;
      out[role].ownMiB += p.ownMiB;
      out[role].count += 1;
    }
  }
  return out;
}

/**
 * Of several starts (each `byRole`), each role's median PSS and median own part (taken apart: one
 * start's collector may have run in the web process while another's ran in the program).
 */
export function medianOfRoles(each) {
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  return Object.fromEntries([...ROLES, 'total'].map((role) => [role, {
    pssMiB: median(each.map((r) => r[role].pssMiB)),
    ownMiB: median(each.map((r) => r[role].ownMiB)),
    count: Math.max(...each.map((r) => r[role].count)),
  }]));
}

/** "velmar 80 (own 30), WebKitWebProces 190 (own 150), ..." in MiB, the biggest first. */
export function shares(tree) {
  return [...tree.processes].sort((a, b) => b.pssMiB - a.pssMiB).filter((p) => p.pssMiB >= 1)
    .map((p) => `${p.name} ${p.pssMiB.toFixed(0)} (own ${p.ownMiB.toFixed(0)})`).join(', ');
}

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

/**
 * The PSS of MiniBrowser showing one heading, taken `settleMs` after its web process has drawn
 * the page (the same settling the program's figures get); stopped by pid afterwards.
 */
export async function bareWebKitPss(env, settleMs) {
  const page = 'data:text/html,<!doctype html><title>Bare</title><h1>Heading</h1>';
  const browser = spawn(MINIBROWSER, [page], { env, stdio: 'ignore', detached: true });
  try {
    // Its web process is there once the page is loaded; wait for it, then let it settle.
    await until(() => {
      if (browser.exitCode !== null) throw new Error('MiniBrowser ended before it showed its page');
      return treePss(browser.pid).processes.some((p) => p.name.startsWith('WebKitWebProces'));
    }, "MiniBrowser's web process");
    await sleep(settleMs);
    return treePss(browser.pid);
  } finally {
    process.kill(-browser.pid, 'SIGTERM');
    await new Promise((r) => (browser.exitCode !== null ? r() : browser.on('exit', r)));
  }
}
