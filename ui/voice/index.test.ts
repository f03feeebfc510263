import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { stateConsumers } from '../state/consumers';
import { dismissMicrophoneStrip, resetMicrophoneStripForTests, setMicrophoneUnavailable, useMicrophoneStripShown } from '../state/microphone';
import { startVoiceEngine } from '.';

afterEach(() => {
  resetMicrophoneStripForTests();
  vi.restoreAllMocks();
});

describe('microphone strip follows the unavailable flag', () => {
  it('shows while unavailable, hides when dismissed or when the microphone opens, returns on the next failure', () => {
    const { result } = renderHook(() => useMicrophoneStripShown());
    expect(result.current).toBe(false);
    act(() => setMicrophoneUnavailable(true));
    expect(result.current).toBe(true);
    act(() => dismissMicrophoneStrip());
    expect(result.current).toBe(false);
    act(() => setMicrophoneUnavailable(true)); // retries failing silently are no new report
    expect(result.current).toBe(false);
    act(() => setMicrophoneUnavailable(false));
    act(() => setMicrophoneUnavailable(true));
    expect(result.current).toBe(true);
    act(() => setMicrophoneUnavailable(false));
    expect(result.current).toBe(false);
  });
});

describe('registration', () => {
  it('takes the state channel and the window diagnostics, and gives both back', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stop = startVoiceEngine();
    const target = window as unknown as Record<string, unknown>;
    expect(typeof target.sesIstatistigi).toBe('function');
    expect((target.sesGurultuEngelleme as () => unknown)()).toBeNull();
    expect((target.sesYerelIz as () => unknown)()).toBeNull();
    stateConsumers().signal({ peerUserId: '2', kind: 'ice', data: 'bozuk' });
    expect(warn).toHaveBeenCalledWith('[ses] sinyal yuku cozulemedi:', 'bozuk');
    stop();
    expect(target.sesIstatistigi).toBeUndefined();
    warn.mockClear();
    stateConsumers().signal({ peerUserId: '2', kind: 'ice', data: 'bozuk' });
    expect(warn).not.toHaveBeenCalled();
  });
});
