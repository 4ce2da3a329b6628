// The checks each end applies to what it receives, in order; the first failure is thrown as an
// "ignored" error with its message. Comparisons are strict in value and type.
import type { Event } from 'nostr-tools/pure';
import { authCodeMatches } from './auth-code';
import { remoteControlError } from './errors';
import {
  ACK_KIND, ACK_STATUSES, APP, COMMAND_KIND, FEATURE, PROTOCOL_VERSION, ackAuthText, commandAuthText, isRemoteAction,
  type ReceivedAck, type ReceivedCommand
} from './messages';
import { isReplayed, type ReplayCache } from './replay-cache';

/** Seconds a received item may lie ahead of this device's clock. */
export const CLOCK_SKEW_S = 5;

type TaggedEvent = Pick<Event, 'kind' | 'tags'>;

const reject = (message: string): never => {
  throw remoteControlError('ignored', message);
};

function checkSession(event: TaggedEvent, sessionId: string): void {
  const d = event.tags.find((tag) => tag[0] === 'd');
  if (!d) reject('Missing d tag');
  if (d![1] !== sessionId) reject('Session mismatch');
}

// Times are numbers or fail: a text would be compared by coercion.
const notAhead = (createdAt: unknown, now: number) => typeof createdAt === 'number' && createdAt <= now + CLOCK_SKEW_S;
const notExpired = (expiresAt: unknown, now: number) => typeof expiresAt === 'number' && expiresAt > now;

function checkEnvelope(item: ReceivedCommand | ReceivedAck, sessionId: string, targetDeviceId: string, versionText: string): void {
  if (item.v !== PROTOCOL_VERSION) reject(versionText);
  if (item.app !== APP) reject('Unexpected app');
  if (item.feature !== FEATURE) reject('Unexpected feature');
  if (item.sessionId !== sessionId) reject('Session mismatch');
  if (item.targetDeviceId !== targetDeviceId) reject('Target mismatch');
}

export interface CommandCheck {
  sessionId: string;
  targetDeviceId: string;
  sessionSecret: string;
  /** Unix seconds. */
  now: number;
  cache: ReplayCache;
}

export async function validateRemoteCommand(command: ReceivedCommand, event: TaggedEvent, check: CommandCheck): Promise<ReceivedCommand> {
  if (event.kind !== COMMAND_KIND) reject('Unexpected command kind');
  checkSession(event, check.sessionId);
  checkEnvelope(command, check.sessionId, check.targetDeviceId, 'Unsupported command version');
  if (!notAhead(command.createdAt, check.now)) reject('Command from future');
  if (!notExpired(command.expiresAt, check.now)) reject('Command expired');
  if (isReplayed(check.cache, command)) reject('Command already processed');
  if (!(await commandAuthMatches(command, check.sessionSecret))) reject('Invalid auth');
  if (!isRemoteAction(command.action)) reject(`Unsupported action: ${command.action}`);
  return command;
}

export const commandAuthMatches = (command: ReceivedCommand, sessionSecret: string) =>
  authCodeMatches(sessionSecret, commandAuthText(command), command.auth);

export interface AckCheck {
  sessionId: string;
  targetDeviceId: string;
  sessionSecret: string;
  now: number;
  /** The pending command's id. */
  commandId: string;
}

export async function validateRemoteAck(ack: ReceivedAck, event: TaggedEvent, check: AckCheck): Promise<ReceivedAck> {
  if (event.kind !== ACK_KIND) reject('Unexpected ack kind');
  checkSession(event, check.sessionId);
  checkEnvelope(ack, check.sessionId, check.targetDeviceId, 'Unsupported command version');
  if (ack.commandId !== check.commandId) reject('Ack command mismatch');
  if (!notAhead(ack.createdAt, check.now)) reject('Ack from future');
  if (!notExpired(ack.expiresAt, check.now)) reject('Ack expired');
  if (!(ACK_STATUSES as readonly unknown[]).includes(ack.status)) reject('Unsupported ack status');
  if (!(await authCodeMatches(check.sessionSecret, ackAuthText(ack), ack.auth))) reject('Invalid auth');
  return ack;
}
