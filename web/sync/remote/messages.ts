// The command and acknowledgement formats, their codes and their signed Nostr events.
import { finalizeEvent, type Event, type VerifiedEvent } from 'nostr-tools/pure';
import { authText, computeAuthCode } from './auth-code';
import { remoteControlError } from './errors';

export const COMMAND_KIND = 20042;
export const ACK_KIND = 20043;
export const PROTOCOL_VERSION = 1;
export const APP = 'velmar';
export const FEATURE = 'remote-control';
/** Seconds from creation to expiry of every command and acknowledgement. */
export const LIFETIME_S = 10;

export const REMOTE_ACTIONS = ['play', 'pause', 'next'] as const;
export type RemoteAction = (typeof REMOTE_ACTIONS)[number];
export const ACK_STATUSES = ['received', 'executed', 'ignored', 'error'] as const;
export type AckStatus = (typeof ACK_STATUSES)[number];

export const isRemoteAction = (value: unknown): value is RemoteAction => (REMOTE_ACTIONS as readonly unknown[]).includes(value);

export interface RemoteCommand {
  v: number;
  app: string;
  feature: string;
  sessionId: string;
  commandId: string;
  seq: number;
  action: RemoteAction;
  createdAt: number;
  expiresAt: number;
  senderDeviceId: string;
  targetDeviceId: string;
  auth: string;
}

export interface RemoteAck {
  v: number;
  app: string;
  feature: string;
  sessionId: string;
  commandId: string;
  commandAction: string;
  status: AckStatus;
  createdAt: number;
  expiresAt: number;
  senderDeviceId: string;
  targetDeviceId: string;
  auth: string;
  reason?: string;
}

type Unchecked<T> = { [K in keyof T]?: unknown };

export const commandAuthText = (c: Unchecked<RemoteCommand>) =>
  authText([c.v, c.app, c.feature, c.sessionId, c.commandId, c.seq, c.action, c.createdAt, c.expiresAt, c.senderDeviceId, c.targetDeviceId]);

export const ackAuthText = (a: Unchecked<RemoteAck>) =>
  authText([a.v, a.app, a.feature, a.sessionId, a.commandId, a.commandAction, a.status, a.createdAt, a.expiresAt, a.senderDeviceId, a.targetDeviceId, a.reason]);

export interface CommandFields {
  sessionId: string;
  commandId: string;
  seq: number;
  action: string;
  createdAt: number;
  expiresAt: number;
  senderDeviceId: string;
  targetDeviceId: string;
  sessionSecret: string;
}

export async function buildRemoteCommand(f: CommandFields): Promise<RemoteCommand> {
  if (!isRemoteAction(f.action)) throw remoteControlError('ignored', `Unsupported action: ${f.action}`);
  const command = {
    v: PROTOCOL_VERSION, app: APP, feature: FEATURE, sessionId: f.sessionId, commandId: f.commandId, seq: f.seq, action: f.action,
    createdAt: f.createdAt, expiresAt: f.expiresAt, senderDeviceId: f.senderDeviceId, targetDeviceId: f.targetDeviceId
  };
  return { ...command, auth: await computeAuthCode(f.sessionSecret, commandAuthText(command)) };
}

export interface AckFields {
  sessionId: string;
  commandId: string;
  commandAction: string;
  status: AckStatus;
  reason?: string;
  createdAt: number;
  expiresAt: number;
  senderDeviceId: string;
  targetDeviceId: string;
  sessionSecret: string;
}

export async function buildRemoteAck(f: AckFields): Promise<RemoteAck> {
  const ack = {
    v: PROTOCOL_VERSION, app: APP, feature: FEATURE, sessionId: f.sessionId, commandId: f.commandId, commandAction: f.commandAction,
    status: f.status, createdAt: f.createdAt, expiresAt: f.expiresAt, senderDeviceId: f.senderDeviceId, targetDeviceId: f.targetDeviceId
  };
  const hasReason = f.reason !== undefined && f.reason !== '';
  const auth = await computeAuthCode(f.sessionSecret, ackAuthText({ ...ack, reason: hasReason ? f.reason : undefined }));
  return hasReason ? { ...ack, auth, reason: f.reason } : { ...ack, auth };
}

const baseTags = (sessionId: string) => [['t', APP], ['d', String(sessionId)]];

export function signCommandEvent(command: RemoteCommand, secretKey: Uint8Array): VerifiedEvent {
  return finalizeEvent(
    { kind: COMMAND_KIND, created_at: command.createdAt, tags: [...baseTags(command.sessionId), ['expiration', String(command.expiresAt)]], content: JSON.stringify(command) },
    secretKey
  );
}

export function signAckEvent(ack: RemoteAck, secretKey: Uint8Array): VerifiedEvent {
  return finalizeEvent(
    {
      kind: ACK_KIND,
      created_at: ack.createdAt,
      tags: [...baseTags(ack.sessionId), ['e', String(ack.commandId ?? '')], ['expiration', String(ack.expiresAt)]],
      content: JSON.stringify(ack)
    },
    secretKey
  );
}

/** The content as JSON; a parse error propagates. Content that is JSON but no object fails too. */
function parseContent<T>(event: Pick<Event, 'content'>, what: string): Unchecked<T> {
  const value: unknown = JSON.parse(event.content);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Error(`${what} content is not a JSON object`);
  return value as Unchecked<T>;
}

export const parseRemoteCommand = (event: Pick<Event, 'content'>) => parseContent<RemoteCommand>(event, 'Command');
export const parseRemoteAck = (event: Pick<Event, 'content'>) => parseContent<RemoteAck>(event, 'Ack');
export type ReceivedCommand = Unchecked<RemoteCommand>;
export type ReceivedAck = Unchecked<RemoteAck>;
