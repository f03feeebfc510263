// "Test sound": a short sine tone through a hidden audio element on the
// chosen output device at the output volume.
export const TONE_HZ = 440;
export const TONE_SECONDS = 0.3;
export const TONE_GAIN = 0.15;

export function playTestTone(outputId: string, volume: number): void {
  let context: AudioContext;
  try {
    context = new AudioContext();
  } catch (error) {
    console.warn('[ayarlar] ses calinamadi:', error);
    return;
  }
  const oscillator = context.createOscillator();
  oscillator.type = 'sine';
  oscillator.frequency.value = TONE_HZ;
  const gain = context.createGain();
  gain.gain.value = TONE_GAIN;
  const sink = context.createMediaStreamDestination();
  oscillator.connect(gain);
  gain.connect(sink);

  const audio = new Audio();
  audio.srcObject = sink.stream;
  audio.volume = Math.min(1, Math.max(0, volume / 100));
  // The device is set before the tone starts, so none of it plays on the wrong one.
  const routed =
    outputId && typeof audio.setSinkId === 'function'
      ? audio.setSinkId(outputId).catch((error: unknown) => console.warn('[ayarlar] cikis uygulanamadi:', error))
      : Promise.resolve();

  oscillator.onended = () => {
    audio.pause();
    audio.srcObject = null;
    context.close().catch(() => {});
  };
  void routed.then(() => {
    audio.play()?.catch((error: unknown) => console.warn('[ayarlar] ses calinamadi:', error));
    oscillator.start();
    oscillator.stop(context.currentTime + TONE_SECONDS);
  });
}
