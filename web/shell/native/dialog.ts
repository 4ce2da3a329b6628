// Native dialogs: messages, yes/no questions and file or folder choosers.
import { facilityCommand, invoke } from './ipc';

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
}

const DEFAULT_TITLE = 'Velmar';

export function message(text: string, options: MessageOptions = {}): Promise<unknown> {
  return invoke(facilityCommand('dialog', 'message'), {
    message: text,
    title: options.title ?? DEFAULT_TITLE,
    kind: options.kind ?? 'info'
  });
}

/** A yes/no question; answers true for yes. */
export async function ask(text: string, options: MessageOptions = {}): Promise<boolean> {
  const answer = await invoke<unknown>(facilityCommand('dialog', 'message'), {
    message: text,
    title: options.title ?? DEFAULT_TITLE,
    kind: options.kind ?? 'warning',
    buttons: 'YesNo'
  });
  return answer === true || answer === 'Yes';
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: FileFilter[];
}

/** Answers the chosen path(s), or null when the user cancels. */
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke(facilityCommand('dialog', 'open'), { options });
}

export function save(options: Omit<OpenOptions, 'directory' | 'multiple'> = {}): Promise<string | null> {
  return invoke(facilityCommand('dialog', 'save'), { options });
}
