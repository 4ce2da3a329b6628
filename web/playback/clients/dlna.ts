// The DLNA fourth field of protocolInfo: seek mode, transcoding and the primary flags, as the
// OpenHome client announces every track it inserts.

export type DlnaSeekMode = 'range' | 'time' | 'both' | (string & {});

export function getDlnaSeekModeFeature(mode: DlnaSeekMode): string {
  const op = mode === 'range' ? '01' : mode === 'time' ? '10' : mode === 'both' ? '11' : '00';
  return `DLNA.ORG_OP=${op}`;
}

export const getDlnaTranscodeFeature = (transcoded: boolean) => `DLNA.ORG_CI=${transcoded ? '1' : '0'}`;

/** The primary flag bits of the DLNA guidelines. */
export const flagByteCodes = {
  DLNA_ORG_FLAG_SENDER_PACED: 1 << 31,
  DLNA_ORG_FLAG_TIME_BASED_SEEK: 1 << 30,
  DLNA_ORG_FLAG_BYTE_BASED_SEEK: 1 << 29,
  DLNA_ORG_FLAG_PLAY_CONTAINER: 1 << 28,
  DLNA_ORG_FLAG_S0_INCREASE: 1 << 27,
  DLNA_ORG_FLAG_SN_INCREASE: 1 << 26,
  DLNA_ORG_FLAG_RTSP_PAUSE: 1 << 25,
  DLNA_ORG_FLAG_STREAMING_TRANSFER_MODE: 1 << 24,
  DLNA_ORG_FLAG_INTERACTIVE_TRANSFERT_MODE: 1 << 23,
  DLNA_ORG_FLAG_BACKGROUND_TRANSFERT_MODE: 1 << 22,
  DLNA_ORG_FLAG_CONNECTION_STALL: 1 << 21,
  DLNA_ORG_FLAG_DLNA_V15: 1 << 20
} as const;

export const DLNA_STREAMING_TIME_BASED_FLAGS =
  flagByteCodes.DLNA_ORG_FLAG_TIME_BASED_SEEK |
  flagByteCodes.DLNA_ORG_FLAG_STREAMING_TRANSFER_MODE |
  flagByteCodes.DLNA_ORG_FLAG_BACKGROUND_TRANSFERT_MODE |
  flagByteCodes.DLNA_ORG_FLAG_DLNA_V15;

/** Eight hexadecimal digits of the flag word, then the 24 reserved zeros. */
export const toDlnaFlagString = (flags: number) => `DLNA.ORG_FLAGS=${(flags >>> 0).toString(16).padStart(8, '0')}${'0'.repeat(24)}`;

/** Range seeks, no transcoding, streamed with time-based seeks. */
export const STREAMING_DLNA_FEATURES = [getDlnaSeekModeFeature('range'), getDlnaTranscodeFeature(false), toDlnaFlagString(DLNA_STREAMING_TIME_BASED_FLAGS)].join(';');
