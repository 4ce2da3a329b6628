// The DLNA server run beside the player: MiniDLNA started as the companion program on a
// configuration written here for the chosen folders, under "minidlna" in the application's data
// folder. A start counts once the server answers on its port; a server this run started is
// stopped before another starts (a second one would exit at once on the first one's pid file),
// and the program stops it when it ends.
import { httpClient, HttpError, NetworkError, withTimeLimit } from '$shell/http';
import { mkdir, writeTextFile } from '$shell/native/fs';
import { appDataDir, join } from '$shell/native/path';
import { spawnCompanion, type CompanionChild, type CompanionEnd } from '$shell/native/shell';

export const MINIDLNA_COMPANION = 'binaries/minidlnad';
export const DLNA_SERVER_PORT = 8200;
export const DLNA_SERVER_NAME = 'Velmar Music';
/** MiniDLNA answers about 0.3 s after its start; a busy machine gets far more. */
export const SERVER_ANSWER_LIMIT_MS = 20000;
const ANSWER_POLL_MS = 200;
const STOP_LIMIT_MS = 10000;
const SERVER_URL = `http://127.0.0.1:${DLNA_SERVER_PORT}/`;

export interface DlnaServerPaths {
  appDirectory: string;
  databaseDirectory: string;
  logDirectory: string;
  confFile: string;
}

export async function dlnaServerPaths(): Promise<DlnaServerPaths> {
  const appDirectory = await appDataDir();
  return {
    appDirectory,
    databaseDirectory: await join(appDirectory, 'minidlna', 'db'),
    logDirectory: await join(appDirectory, 'minidlna', 'logs'),
    confFile: await join(appDirectory, 'minidlna', 'minidlna.conf')
  };
}

/** A line break in a path would end its "media_dir" line and start a line of its own. */
function refuseLineBreaks(folders: string[]): void {
  const broken = folders.find((folder) => /[\n\r]/.test(folder));
  if (broken !== undefined) throw new Error(`A folder path holds a line break: ${JSON.stringify(broken)}`);
}

export function buildMiniDlnaConfig({ databaseDirectory, logDirectory, folders }: { databaseDirectory: string; logDirectory: string; folders: string[] }): string {
  refuseLineBreaks([databaseDirectory, logDirectory, ...folders]);
  return [
    `friendly_name=${DLNA_SERVER_NAME}`,
    `port=${DLNA_SERVER_PORT}`,
    'inotify=yes',
    'notify_interval=60',
    `db_dir=${databaseDirectory}`,
    `log_dir=${logDirectory}`,
    `presentation_url=http://127.0.0.1:${DLNA_SERVER_PORT}/`,
    ...folders.map((folder) => `media_dir=A,${folder}`)
  ].join('\n');
}

interface RunningServer {
  child: CompanionChild;
  ended: Promise<CompanionEnd>;
  /** The last lines it wrote, for the failure text of a server that ended at once. */
  lastLines: string[];
  done: boolean;
}

let running: RunningServer | undefined;

/** Starts the companion with its output going to the log; answers once it has started. */
export async function spawnMiniDlna(confFile: string): Promise<CompanionChild> {
  return (await spawnServer(confFile)).child;
}

async function spawnServer(confFile: string): Promise<RunningServer> {
  const lastLines: string[] = [];
  const keep = (text: string) => {
    lastLines.push(text);
    if (lastLines.length > 5) lastLines.shift();
  };
  let ended!: (end: CompanionEnd) => void;
  const server: RunningServer = { child: undefined as unknown as CompanionChild, ended: new Promise((resolve) => (ended = resolve)), lastLines, done: false };
  server.child = await spawnCompanion(MINIDLNA_COMPANION, ['-f', confFile, '-S'], {
    onStdout: (text) => {
      keep(text);
      console.log(`[DLNA]: ${text}`);
    },
    onStderr: (text) => {
      keep(text);
      console.warn(`[DLNA ERR]: ${text}`);
    },
    onTerminated: (end) => {
      console.log(['MiniDLNA process finished with:', `code ${end.code}`, `signal ${end.signal}`].join('\n'));
      server.done = true;
      if (running === server) running = undefined;
      ended(end);
    }
  });
  console.log('MiniDLNA started with PID:', server.child.pid);
  return server;
}

/** A port check may wait this long for a connection, and twice as long for the whole answer. */
const PORT_CONNECT_MS = 1000;
const PORT_ANSWER_MS = 2 * PORT_CONNECT_MS;

const answers = () => httpClient.ping(SERVER_URL, { timeout: PORT_CONNECT_MS, totalTimeout: PORT_ANSWER_MS });

/**
 * What holds the port before a start: nothing, a server that answers HTTP, or a program that takes
 * connections and never answers (a start would wait on it for ever).
 */
async function portHolder(): Promise<'nothing' | 'server' | 'silent'> {
  try {
    await withTimeLimit(SERVER_URL, PORT_ANSWER_MS, (signal) => httpClient.get(SERVER_URL, { method: 'HEAD', timeout: PORT_CONNECT_MS, signal }));
    return 'server';
  } catch (error) {
    if (error instanceof HttpError) return 'server';
    return error instanceof NetworkError && error.code === 'ETIMEDOUT' ? 'silent' : 'nothing';
  }
}
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function endText(server: RunningServer, end: CompanionEnd): string {
  const how = end.signal !== null && end.signal !== undefined ? `signal ${end.signal}` : `code ${end.code}`;
  const said = server.lastLines.at(-1);
  return `MiniDLNA ended at once (${how})${said ? `: ${said}` : ''}`;
}

/** Waits until the server answers on its port while it runs; fails when it ends first or never answers. */
async function untilServing(server: RunningServer): Promise<void> {
  let end: CompanionEnd | undefined;
  void server.ended.then((e) => (end = e));
  const deadline = Date.now() + SERVER_ANSWER_LIMIT_MS;
  for (;;) {
    if (end) throw new Error(endText(server, end));
    if (await answers()) {
      // The answer may come from a server that was already there while ours is ending.
      if (end) throw new Error(endText(server, end));
      return;
    }
    if (Date.now() > deadline) {
      await server.child.kill().catch(() => {});
      throw new Error(`MiniDLNA did not answer on port ${DLNA_SERVER_PORT} within ${SERVER_ANSWER_LIMIT_MS / 1000} s`);
    }
    await sleep(ANSWER_POLL_MS);
  }
}

async function stopRunning(): Promise<void> {
  const server = running;
  if (!server) return;
  console.info('MiniDLNA | Stopping the running server |', server.child.pid);
  await server.child.kill().catch(() => {});
  const stopped = await Promise.race([server.ended.then(() => true), sleep(STOP_LIMIT_MS).then(() => false)]);
  if (!stopped) throw new Error(`The running MiniDLNA (${server.child.pid}) did not stop`);
}

/**
 * Writes the configuration for the folders and starts the server, in place of one this run
 * started before; answers its handle once it serves on its port.
 */
export async function startDlnaServer(folders: string[]): Promise<CompanionChild> {
  if (folders.length === 0) throw new Error('No folder chosen');
  refuseLineBreaks(folders);
  const paths = await dlnaServerPaths();
  await mkdir(paths.databaseDirectory, { recursive: true });
  await mkdir(paths.logDirectory, { recursive: true });
  await writeTextFile(paths.confFile, buildMiniDlnaConfig({ ...paths, folders }));
  console.log('Config written to:', paths.confFile);
  await stopRunning();
  const holder = await portHolder();
  if (holder === 'server') throw new Error(`Port ${DLNA_SERVER_PORT} is taken: another DLNA server runs on this computer`);
  if (holder === 'silent') throw new Error(`Port ${DLNA_SERVER_PORT} is taken by a program that does not answer`);
  const server = await spawnServer(paths.confFile);
  if (!server.done) running = server;
  await untilServing(server);
  return server.child;
}
