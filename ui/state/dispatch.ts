// Envelope dispatch on the state channel, one message at a time in arrival
// order: type 18 goes to the voice engine only, type 8 becomes the current
// snapshot and is handed on, every other type (error packets included) is
// ignored. A snapshot that holds what the current one holds (the same one sent
// again) is neither rendered nor plays a sound; the voice engine still gets the
// current one, as its periodic chance to retry what failed (the microphone, a
// lost peer).
import { decodeWebRtcSignal } from '../codec';
import { STATE_MIRROR, WEBRTC_SIGNAL } from '../core/coreError';
import type { SnapshotPacket } from '../core/wholeSnapshots';
import { stateConsumers, type StateConsumers } from './consumers';
import { snapshotStore, type SnapshotStore } from './store';

// A failing consumer must not keep the others, or the next message, from
// running; its failure goes to the console.
function guarded(label: string, run: () => void): void {
  try {
    run();
  } catch (error) {
    console.error(`${label}:`, error);
  }
}

export function dispatchEnvelope(
  envelope: SnapshotPacket,
  store: SnapshotStore = snapshotStore,
  consumers: Readonly<StateConsumers> = stateConsumers(),
): void {
  if (envelope.type === WEBRTC_SIGNAL) {
    const signal = decodeWebRtcSignal(envelope.payload);
    guarded('[ses] Sinyal işlenemedi', () => consumers.signal(signal));
    return;
  }
  if (envelope.type !== STATE_MIRROR) return;

  const changed = store.apply(envelope.payload, envelope.kept);
  const snapshot = store.get();
  if (!snapshot) return;
  guarded('[ses] Ses odası eşitlenemedi', () =>
    consumers.voice(snapshot.voiceParticipants, snapshot.activeVoiceRoomId !== ''),
  );
  const me = snapshot.voiceParticipants.find((p) => p.isMe);
  if (me) guarded('[ses] Mikrofon ayarlanamadı', () => consumers.microphone(!(me.selfMute || me.selfDeaf)));
  if (changed) guarded('Ses efektleri çalınamadı', () => consumers.sounds(snapshot));
}
