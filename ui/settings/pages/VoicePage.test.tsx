import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { cikisCihazi, cikisDuzeyi, girisCihazi, gurultuEngelleme, prefKeys } from '../../prefs';
import {
  FakeContext,
  FakeMediaDevices,
  FakeStream,
  analyserInput,
  device,
  installMediaDevices,
  manualFrames,
} from '../test-media';
import { VoicePage } from './VoicePage';
import type { VoiceSettingsLink } from './voice-link';

vi.mock('../../sounds', () => ({ reapplyEffectOutput: vi.fn(), playTestEffect: vi.fn() }));
import { reapplyEffectOutput } from '../../sounds';

let media: FakeMediaDevices;
let frames: ReturnType<typeof manualFrames>;

const MIC = device('audioinput', 'mic-1', 'USB mikrofon');
const MIC2 = device('audioinput', 'mic-2');
const SPK = device('audiooutput', 'spk-1', 'Kulaklık');
const SPK2 = device('audiooutput', 'spk-2');

beforeEach(() => {
  media = new FakeMediaDevices();
  installMediaDevices(media);
  FakeContext.made = [];
  analyserInput.samples = new Float32Array(0);
  vi.stubGlobal('AudioContext', FakeContext);
  frames = manualFrames();
});

afterEach(() => {
  installMediaDevices(undefined);
  vi.unstubAllGlobals();
});

function voiceLink(): VoiceSettingsLink & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    reacquireMicrophone: vi.fn(async () => {
      calls.push(`giris:${girisCihazi()}`);
    }),
    applyNoiseSetting: vi.fn(() => calls.push(`gurultu:${gurultuEngelleme()}`)),
    applyOutputSettings: vi.fn(() =>
      calls.push(`cikis:${cikisCihazi()}/${cikisDuzeyi()}`),
    ),
  };
}

function show(voice = voiceLink(), onPreview = vi.fn()) {
  const view = render(<VoicePage voice={voice} onPreview={onPreview} />);
  const field = <E extends HTMLElement>(alan: string) => view.container.querySelector<E>(`[data-alan="${alan}"]`)!;
  const options = (alan: string) =>
    Array.from(field<HTMLSelectElement>(alan).options).map((o) => [o.value, o.textContent]);
  return { ...view, voice, onPreview, field, options };
}

const note = () => screen.queryByText('Kayıtlı cihaz bulunamadı, varsayılan kullanılıyor');

describe('device lists', () => {
  it('offers the default entry and every device but the system aliases, unnamed ones by kind and position', async () => {
    media.devices = [
      device('audioinput', 'default', 'Varsayılan - USB'),
      device('audioinput', 'communications', 'İletişim'),
      MIC,
      MIC2,
      SPK,
      SPK2,
      device('videoinput', 'cam-1', 'Kamera'),
    ];
    const s = show();
    await waitFor(() => expect(s.options('giris-cihazi')).toHaveLength(3));
    expect(s.options('giris-cihazi')).toEqual([
      ['', 'Varsayılan'],
      ['mic-1', 'USB mikrofon'],
      ['mic-2', 'Mikrofon 2'],
    ]);
    expect(s.options('cikis-cihazi')).toEqual([
      ['', 'Varsayılan'],
      ['spk-1', 'Kulaklık'],
      ['spk-2', 'Hoparlör 2'],
    ]);
  });

  it.each([
    ['no devices', () => {}],
    ['no media interface', () => installMediaDevices(undefined)],
    ['enumeration refused', () => (media.enumerateFails = true)],
    // Before the microphone is allowed the system lists devices without ids.
    ['permission not given', () => (media.devices = [device('audioinput', ''), device('audiooutput', '')])],
  ])('with %s only the default entries are offered', async (_name, arrange) => {
    arrange();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = show();
    await act(async () => {}); // the read settles
    expect(s.options('giris-cihazi')).toEqual([['', 'Varsayılan']]);
    expect(s.options('cikis-cihazi')).toEqual([['', 'Varsayılan']]);
    expect(note()).toBeNull();
    warn.mockRestore();
  });

  it('reads the lists again on a device change', async () => {
    media.devices = [MIC];
    const s = show();
    await waitFor(() => expect(s.options('giris-cihazi')).toHaveLength(2));
    act(() => media.change([MIC, MIC2, SPK]));
    await waitFor(() => expect(s.options('giris-cihazi')).toHaveLength(3));
    expect(s.options('cikis-cihazi')).toHaveLength(2);
  });

  it('stops listening for device changes when the page goes away', async () => {
    const s = show();
    await waitFor(() => expect(media.enumerateDevices).toHaveBeenCalledTimes(1));
    s.unmount();
    media.change([MIC]);
    expect(media.enumerateDevices).toHaveBeenCalledTimes(1);
  });
});

describe('missing saved device', () => {
  it.each([
    ['input', prefKeys.giris, 'giris-cihazi', 'mic-1'],
    ['output', prefKeys.cikis, 'cikis-cihazi', 'spk-1'],
  ])('a saved %s that is not listed shows the note and the default until another device is chosen', async (_n, key, alan, other) => {
    localStorage.setItem(key, 'gone');
    media.devices = [MIC, SPK];
    const s = show();
    await waitFor(() => expect(note()).not.toBeNull());
    expect(s.field<HTMLSelectElement>(alan).value).toBe('');
    fireEvent.change(s.field(alan), { target: { value: other } });
    expect(note()).toBeNull();
    expect(localStorage.getItem(key)).toBe(other);
  });

  it('a saved device that is listed shows no note and is selected', async () => {
    localStorage.setItem(prefKeys.giris, 'mic-2');
    localStorage.setItem(prefKeys.cikis, 'spk-1');
    media.devices = [MIC, MIC2, SPK];
    const s = show();
    await waitFor(() => expect(s.field<HTMLSelectElement>('giris-cihazi').value).toBe('mic-2'));
    expect(s.field<HTMLSelectElement>('cikis-cihazi').value).toBe('spk-1');
    expect(note()).toBeNull();
  });
});

describe('choices are stored and re-applied', () => {
  it('an input choice is stored before the running session re-opens its microphone', async () => {
    media.devices = [MIC, MIC2];
    const s = show();
    await waitFor(() => expect(s.options('giris-cihazi')).toHaveLength(3));
    fireEvent.change(s.field('giris-cihazi'), { target: { value: 'mic-2' } });
    expect(s.voice.calls).toEqual(['giris:mic-2']);
  });

  it('a failed re-application of the input is only logged', async () => {
    media.devices = [MIC];
    const voice = voiceLink();
    const failure = new Error('busy');
    voice.reacquireMicrophone = vi.fn(() => Promise.reject(failure));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = show(voice);
    await waitFor(() => expect(s.options('giris-cihazi')).toHaveLength(2));
    fireEvent.change(s.field('giris-cihazi'), { target: { value: 'mic-1' } });
    await waitFor(() => expect(warn).toHaveBeenCalledWith('[ayarlar] giris uygulanamadi:', failure));
    expect(localStorage.getItem(prefKeys.giris)).toBe('mic-1');
  });

  it('an output choice reaches the remote voices and the sound effects after it is stored', async () => {
    media.devices = [SPK];
    vi.mocked(reapplyEffectOutput).mockImplementation(() => {
      expect(localStorage.getItem(prefKeys.cikis)).toBe('spk-1');
    });
    const s = show();
    await waitFor(() => expect(s.options('cikis-cihazi')).toHaveLength(2));
    fireEvent.change(s.field('cikis-cihazi'), { target: { value: 'spk-1' } });
    expect(s.voice.calls).toEqual(['cikis:spk-1/100']);
    expect(reapplyEffectOutput).toHaveBeenCalledTimes(1);
  });

  it('the output volume is stored whole and re-applied; its value is shown', () => {
    const s = show();
    expect(s.field('cikis-duzeyi-deger')).toHaveTextContent('100');
    fireEvent.change(s.field('cikis-duzeyi'), { target: { value: '37' } });
    expect(s.voice.calls).toEqual(['cikis:/37']);
    expect(s.field('cikis-duzeyi-deger')).toHaveTextContent('37');
  });

  it('the noise switch is stored and applied live', () => {
    const s = show();
    const box = s.field<HTMLInputElement>('gurultu-engelleme');
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    fireEvent.click(box);
    expect(s.voice.calls).toEqual(['gurultu:false', 'gurultu:true']);
    expect(screen.getByText(/Klavye, fan ve arka plan seslerini bastırır/)).toBeInTheDocument();
  });

  it('with storage that throws, every control still works for the session', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    media.devices = [MIC];
    const s = show();
    await waitFor(() => expect(s.options('giris-cihazi')).toHaveLength(2));
    fireEvent.change(s.field('giris-cihazi'), { target: { value: 'mic-1' } });
    fireEvent.click(s.field('gurultu-engelleme'));
    fireEvent.change(s.field('cikis-duzeyi'), { target: { value: '20' } });
    expect(s.field<HTMLSelectElement>('giris-cihazi').value).toBe('mic-1');
    expect(s.field<HTMLInputElement>('gurultu-engelleme').checked).toBe(false);
    expect(s.field('cikis-duzeyi-deger')).toHaveTextContent('20');
    expect(s.voice.reacquireMicrophone).toHaveBeenCalledTimes(1);
  });
});

describe('microphone level preview', () => {
  const fill = (s: ReturnType<typeof show>) => parseFloat(s.field('mikrofon-seviyesi').style.width);

  it('opens the saved input with the voice constraints and fills the bar from the newest 512 samples', async () => {
    localStorage.setItem(prefKeys.giris, 'mic-1');
    media.devices = [MIC];
    const s = show();
    await waitFor(() => expect(s.onPreview).toHaveBeenCalledWith(true));
    expect(media.getUserMedia).toHaveBeenCalledWith({
      audio: { noiseSuppression: false, echoCancellation: true, autoGainControl: true, deviceId: { exact: 'mic-1' } },
    });
    expect(FakeContext.made[0]!.analysers[0]!.fftSize).toBe(512);

    analyserInput.samples = new Float32Array(512).fill(0.15); // RMS 0.15: half of full
    act(() => frames.run());
    expect(fill(s)).toBeCloseTo(50, 3);
    analyserInput.samples = new Float32Array(512).fill(-0.9); // beyond full stays full
    act(() => frames.run());
    expect(fill(s)).toBe(100);
    // The page reads 512 samples: a loud tail beyond them does not count.
    analyserInput.samples = Float32Array.from({ length: 1024 }, (_, i) => (i < 512 ? 0 : 1));
    act(() => frames.run());
    expect(fill(s)).toBe(0);
  });

  it('tells its value in per cent as a meter, at most four times a second', async () => {
    const s = show();
    const meter = screen.getByRole('meter', { name: 'Mikrofon seviyesi' });
    expect(meter).toHaveAttribute('aria-valuemin', '0');
    expect(meter).toHaveAttribute('aria-valuemax', '100');
    expect(meter).toHaveAttribute('aria-valuenow', '0');
    await waitFor(() => expect(s.onPreview).toHaveBeenCalledWith(true));
    const frame = (rmsLevel: number, at: number) => {
      analyserInput.samples = new Float32Array(512).fill(rmsLevel);
      act(() => frames.run(at));
    };
    frame(0.15, 1000);
    expect(meter).toHaveAttribute('aria-valuenow', '50');
    // A frame 100 ms later moves the bar but not yet the value told.
    frame(0.03, 1100);
    expect(fill(s)).toBeCloseTo(10, 3);
    expect(meter).toHaveAttribute('aria-valuenow', '50');
    frame(0.06, 1250);
    expect(meter).toHaveAttribute('aria-valuenow', '20');
    frame(0.9, 1500);
    expect(meter).toHaveAttribute('aria-valuenow', '100');
  });

  it('falls back to the default input when the saved one cannot be opened', async () => {
    localStorage.setItem(prefKeys.giris, 'gone');
    media.refused.add('gone');
    const s = show();
    await waitFor(() => expect(s.onPreview).toHaveBeenCalledWith(true));
    expect(media.getUserMedia).toHaveBeenLastCalledWith({
      audio: { noiseSuppression: false, echoCancellation: true, autoGainControl: true },
    });
  });

  it('with the microphone denied only warns; the bar stays empty and the preview never runs', async () => {
    media.refused.add('*');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = show();
    await waitFor(() => expect(warn).toHaveBeenCalledWith('[ayarlar] onizleme acilamadi:', expect.any(DOMException)));
    expect(s.onPreview).not.toHaveBeenCalled();
    expect(fill(s)).toBe(0);
    expect(frames.pending()).toBe(0);
  });

  it('restarts on a new input and stops capture, context and frames when the page goes away', async () => {
    media.devices = [MIC];
    const s = show();
    await waitFor(() => expect(media.streams).toHaveLength(1));
    fireEvent.change(s.field('giris-cihazi'), { target: { value: 'mic-1' } });
    await waitFor(() => expect(media.streams).toHaveLength(2));
    expect(media.streams[0]!.tracks[0]!.stopped).toBe(true);
    expect(FakeContext.made[0]!.closed).toBe(true);
    await waitFor(() => expect(FakeContext.made).toHaveLength(2));

    s.unmount();
    expect(media.streams[1]!.tracks[0]!.stopped).toBe(true);
    expect(FakeContext.made[1]!.closed).toBe(true);
    expect(frames.pending()).toBe(0);
    expect(s.onPreview).toHaveBeenLastCalledWith(false);
  });

  it('a capture that arrives after the page went away is stopped at once', async () => {
    const late = new FakeStream({ audio: true });
    let release!: () => void;
    media.getUserMedia.mockImplementationOnce(
      () => new Promise((resolve) => (release = () => resolve(late as unknown as MediaStream))),
    );
    const s = show();
    await waitFor(() => expect(media.getUserMedia).toHaveBeenCalledTimes(1));
    s.unmount();
    await act(async () => release());
    expect(late.tracks[0]!.stopped).toBe(true);
    expect(FakeContext.made).toHaveLength(0);
    expect(s.onPreview).not.toHaveBeenCalled();
  });
});

describe('test sound', () => {
  it('plays a 0.3 s 440 Hz sine at gain 0.15 on the chosen output at the output volume, then closes its context', async () => {
    localStorage.setItem(prefKeys.cikis, 'spk-1');
    localStorage.setItem(prefKeys.duzey, '40');
    media.devices = [SPK];
    const sinks: string[] = [];
    const audios: HTMLMediaElement[] = [];
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      audios.push(this);
      return Promise.resolve();
    });
    Object.defineProperty(HTMLMediaElement.prototype, 'setSinkId', {
      configurable: true,
      value: (id: string) => {
        sinks.push(id);
        return Promise.resolve();
      },
    });
    try {
      show();
      fireEvent.click(screen.getByRole('button', { name: 'Sesi dene' }));
      const tone = FakeContext.made.find((c) => c.oscillators.length > 0)!;
      await waitFor(() => expect(tone.oscillators[0]!.stopAt).not.toBeNull());
      const osc = tone.oscillators[0]!;
      expect([osc.type, osc.frequency.value, tone.gains[0]!.gain.value]).toEqual(['sine', 440, 0.15]);
      expect(osc.stopAt).toBeCloseTo(tone.currentTime + 0.3);
      expect(sinks).toEqual(['spk-1']);
      expect(audios).toHaveLength(1);
      expect(audios[0]!.volume).toBeCloseTo(0.4);
      expect(audios[0]!.isConnected).toBe(false);
      expect(tone.closed).toBe(false);
      osc.onended?.();
      expect(tone.closed).toBe(true);
    } finally {
      delete (HTMLMediaElement.prototype as { setSinkId?: unknown }).setSinkId;
    }
  });

  it('a refused output device is logged and the tone still plays', async () => {
    localStorage.setItem(prefKeys.cikis, 'spk-1');
    const failure = new DOMException('no', 'NotFoundError');
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
    Object.defineProperty(HTMLMediaElement.prototype, 'setSinkId', {
      configurable: true,
      value: () => Promise.reject(failure),
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      show();
      fireEvent.click(screen.getByRole('button', { name: 'Sesi dene' }));
      await waitFor(() => expect(play).toHaveBeenCalledTimes(1));
      expect(warn).toHaveBeenCalledWith('[ayarlar] cikis uygulanamadi:', failure);
    } finally {
      delete (HTMLMediaElement.prototype as { setSinkId?: unknown }).setSinkId;
    }
  });
});
