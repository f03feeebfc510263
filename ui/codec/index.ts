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
export { decodeStateMirrorChange, decodeStateMirrorReusing, type DecodedSnapshot } from './reuse';
export { applyStateChanges, indexState, KEPT_RUN_FIELD, type IndexedState, type KeptRuns, type Room } from './changes';
