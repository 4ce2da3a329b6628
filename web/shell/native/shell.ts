// Companion programs: the one program the permissions place beside the executable, started with
// its output pieces and its end reported, and stopped again.
import { Channel, facilityCommand, invoke } from './ipc';

export interface CompanionEnd {
  code: number | null;
  signal: number | null;
}

export interface CompanionListeners {
  onStdout?: (text: string) => void;
  onStderr?: (text: string) => void;
  onTerminated?: (end: CompanionEnd) => void;
}

export interface CompanionChild {
  pid: number;
  /** Asks the program to end (SIGTERM); its end reaches onTerminated. */
  kill(): Promise<void>;
}

type CompanionEvent = { event: 'Stdout' | 'Stderr'; payload: string } | { event: 'Terminated'; payload: CompanionEnd };

const shell = (command: string) => facilityCommand('shell', command);

/** Starts the companion `name` with `args`; the listeners are attached before it starts. */
export async function spawnCompanion(name: string, args: string[], listeners: CompanionListeners = {}): Promise<CompanionChild> {
  const channel = new Channel<CompanionEvent>((message) => {
    if (message.event === 'Stdout') listeners.onStdout?.(message.payload);
    else if (message.event === 'Stderr') listeners.onStderr?.(message.payload);
    else if (message.event === 'Terminated') {
      channel.close();
      listeners.onTerminated?.(message.payload);
    }
  });
  let pid: number;
  try {
    pid = await invoke<number>(shell('spawn'), { program: name, args, options: { sidecar: true }, onEvent: channel });
  } catch (error) {
    channel.close();
    throw error;
  }
  return { pid, kill: () => invoke<null>(shell('kill'), { pid }).then(() => undefined) };
}
