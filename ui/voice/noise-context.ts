// The noise pipeline's audio context, shared by the pipeline and the place that
// keeps a context between rooms.

/** The pipeline's started context, with the worklet module and the RNNoise build loaded. */
export interface NoiseContext {
  readonly context: AudioContext;
  readonly wasm: ArrayBuffer;
  /** The suppressor, made by the first pipeline in the context and kept with it. */
  node: AudioWorkletNode | null;
}
