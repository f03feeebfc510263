import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterNextPaint, FRAME_WAIT_LIMIT_MS, whenIdle } from './schedule';

let visibility: DocumentVisibilityState;
let frameCallbacks: FrameRequestCallback[];
const drawFrame = () => frameCallbacks.splice(0).forEach((callback) => callback(performance.now()));

function becomeHidden() {
  visibility = 'hidden';
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  visibility = 'visible';
  frameCallbacks = [];
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frameCallbacks.push(callback));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

describe('a step after the next paint', () => {
  it('runs in the task after the frame, once', () => {
    const step = vi.fn();
    afterNextPaint(step);
    vi.advanceTimersByTime(0);
    expect(step).not.toHaveBeenCalled();
    drawFrame();
    expect(step).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(step).toHaveBeenCalledTimes(1);
    becomeHidden();
    vi.advanceTimersByTime(FRAME_WAIT_LIMIT_MS * 2);
    expect(step).toHaveBeenCalledTimes(1);
  });

  it('runs at once on a hidden page, which paints nothing', () => {
    visibility = 'hidden';
    const step = vi.fn();
    afterNextPaint(step);
    expect(step).toHaveBeenCalledTimes(1);
  });

  it('runs once when the page is hidden before its frame', () => {
    const step = vi.fn();
    afterNextPaint(step);
    becomeHidden();
    expect(step).toHaveBeenCalledTimes(1);
    drawFrame();
    vi.advanceTimersByTime(FRAME_WAIT_LIMIT_MS * 2);
    expect(step).toHaveBeenCalledTimes(1);
  });

  it('runs once at the limit when no frame comes', () => {
    const step = vi.fn();
    afterNextPaint(step);
    vi.advanceTimersByTime(FRAME_WAIT_LIMIT_MS - 1);
    expect(step).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(step).toHaveBeenCalledTimes(1);
    drawFrame();
    vi.advanceTimersByTime(0);
    expect(step).toHaveBeenCalledTimes(1);
  });
});

describe('a step when the page is idle', () => {
  it('runs at the idle callback unless cancelled first', () => {
    const idle: Array<() => void> = [];
    const cancelled: number[] = [];
    vi.stubGlobal('requestIdleCallback', (callback: () => void) => idle.push(callback));
    vi.stubGlobal('cancelIdleCallback', (id: number) => cancelled.push(id));
    const step = vi.fn();
    whenIdle(step);
    expect(step).not.toHaveBeenCalled();
    idle[0]!();
    expect(step).toHaveBeenCalledTimes(1);

    const cancel = whenIdle(vi.fn());
    cancel();
    expect(cancelled).toEqual([2]);
  });

  it('never runs where the platform has no idle callbacks', () => {
    vi.stubGlobal('requestIdleCallback', undefined);
    const step = vi.fn();
    const cancel = whenIdle(step);
    vi.advanceTimersByTime(60_000);
    cancel();
    expect(step).not.toHaveBeenCalled();
  });
});
