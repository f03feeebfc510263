// Who else hears the state channel besides rendering: the voice engine
// (signals, participants, microphone tracks) and the sound effects. Each
// registers itself; until then the slot does nothing.
import type { StateMirror, VoiceParticipant, WebRtcSignal } from '../codec';

export interface StateConsumers {
  /** A WebRTC signal relayed by the core (envelope type 18). */
  signal(signal: WebRtcSignal): void;
  /** Each snapshot's voice participants and whether the user is in a room. */
  voice(participants: readonly VoiceParticipant[], inRoom: boolean): void;
  /** Enable (true) or disable the microphone tracks. */
  microphone(enabled: boolean): void;
  /** Each snapshot, for the sound effects to compare with the previous one. */
  sounds(snapshot: StateMirror): void;
}

const none = () => {};

const consumers: StateConsumers = { signal: none, voice: none, microphone: none, sounds: none };

export function stateConsumers(): Readonly<StateConsumers> {
  return consumers;
}

/** Registers a consumer; the returned function puts the empty slot back. */
export function setStateConsumer<K extends keyof StateConsumers>(name: K, consumer: StateConsumers[K]): () => void {
  consumers[name] = consumer;
  return () => {
    if (consumers[name] === consumer) consumers[name] = none as StateConsumers[K];
  };
}
