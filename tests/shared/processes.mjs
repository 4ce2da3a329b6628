// The processes a test run started, found and ended by pid however they were started. Every
// process of a run carries the run's mark in its environment (VELMAR_TEST_RUN, the tokens of the
// runs it sits in, joined by ":"), which it keeps when it makes a session or a process group of
// its own (smbd, dbus-daemon, a daemon's forks) and when its parent is gone; a run's own process
// group is counted too, for a process that was started with a cleared environment.
import { readdirSync, readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';

export const RUN_MARK = 'VELMAR_TEST_RUN';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A new run inside the current one: its token and the environment that marks its processes. */
export function newRun(env = process.env) {
  const token = randomBytes(6).toString('hex');
  const outer = env[RUN_MARK];
  return { token, env: { ...env, [RUN_MARK]: outer ? `${outer}:${token}` : token } };
}

// /proc/<pid>/stat: the command name sits in parentheses and may hold spaces and parentheses itself.
function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'latin1');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { state: fields[0], group: Number(fields[2]) };
}

function marks(pid) {
  const entry = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').find((e) => e.startsWith(`${RUN_MARK}=`));
  return entry ? entry.slice(RUN_MARK.length + 1).split(':') : [];
}

/** A process's pid and command line, for reports. */
export function describeProcess(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0').filter(Boolean).join(' ').slice(0, 160);
    return `${pid} ${line || `[${readFileSync(`/proc/${pid}/comm`, 'latin1').trim()}]`}`;
  } catch {
    return String(pid);
  }
}

/**
 * The living processes (zombies are ended already) that carry `token` or sit in process group
 * `group`; never this process.
 */
export function processesOf({ token, group }) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const pid = Number(name);
    if (pid === process.pid) continue;
    try {
      const s = stat(pid);
      if (s.state === 'Z' || s.state === 'X') continue;
      if ((group !== undefined && s.group === group) || (token !== undefined && marks(pid).includes(token))) found.push(pid);
    } catch {} // ended meanwhile
  }
  return found;
}

/** Waits until `find` answers no process, for at most `ms`; answers what is still there. */
export async function waitForNone(find, ms) {
  for (const end = Date.now() + ms; ; await sleep(50)) {
    const left = find();
    if (left.length === 0 || Date.now() >= end) return left;
  }
}

/**
 * Ends every process `find` answers: SIGTERM, then SIGKILL for what is still running after
 * `graceMs`. Answers the processes that were found at first (described), and those that even
 * SIGKILL did not end within 5 s.
 */
export async function endProcesses(find, { graceMs = 5000 } = {}) {
  const first = find();
  const ended = first.map(describeProcess);
  const signal = (pids, sig) => pids.forEach((pid) => { try { process.kill(pid, sig); } catch {} });
  signal(first, 'SIGTERM');
  let left = await waitForNone(find, graceMs);
  signal(left, 'SIGKILL');
  left = await waitForNone(find, 5000);
  return { ended, unkillable: left.map(describeProcess) };
}

/** Stops a child process of ours: SIGTERM, SIGKILL after `graceMs`; resolves once it has exited. */
export async function stopChild(child, { graceMs = 5000, signal = 'SIGTERM' } = {}) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
  await exited;
  clearTimeout(timer);
}
