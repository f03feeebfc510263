export * from './records';
export {
  decode,
  decodeError,
  decodeGatewayStatus,
  decodeQuicSelfTest,
  decodeStateMirror,
  decodeWebRtcSignal,
  emptyStateMirror,
} from './decode';
export { encode, type EnvelopeInput } from './encode';
export { decodeStateMirrorReusing, sameSnapshotBytes, type DecodedSnapshot } from './reuse';
