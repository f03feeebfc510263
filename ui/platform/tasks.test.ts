import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterPaint, nextTask, PAINT_WAIT_LIMIT_MS, type FrameSource } from './tasks';

// Frames and visibility driven by the test.
function frames(hidden = false) {
  const frameCallbacks: (() => void)[] = [];
  const hiddenListeners = new Set<() => void>();
  const source: Omit<FrameSource, 'hidden'> & { hidden: boolean; paint(): void; hide(): void } = {
    hidden,
    requestFrame: (run) => frameCallbacks.push(run),
    onHidden(run) {
      hiddenListeners.add(run);
      return () => hiddenListeners.delete(run);
    },
    paint: () => frameCallbacks.splice(0).forEach((run) => run()),
    hide() {
      source.hidden = true;
      hiddenListeners.forEach((run) => run());
    },
  };
  return { source, hiddenListeners };
}

const queuedTasks = () => new Promise<void>((done) => nextTask(done));

describe('after the next painted frame', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('waits for the frame, then runs once', async () => {
    const { source, hiddenListeners } = frames();
    const done = vi.fn();
    afterPaint(done, source);
    await queuedTasks();
    expect(done).not.toHaveBeenCalled();
    source.paint();
    await queuedTasks();
    expect(done).toHaveBeenCalledTimes(1);
    source.hide();
    await queuedTasks();
    expect(done).toHaveBeenCalledTimes(1);
    expect(hiddenListeners.size).toBe(0);
  });

  it.each([
    ['the page is hidden already', (s: ReturnType<typeof frames>['source']) => void s],
    ['the page turns hidden while it waits', (s: ReturnType<typeof frames>['source']) => s.hide()],
  ])('runs without a frame when %s', async (_name, meanwhile) => {
    const { source } = frames(_name.includes('already'));
    const done = vi.fn();
    afterPaint(done, source);
    meanwhile(source);
    await queuedTasks();
    expect(done).toHaveBeenCalledTimes(1);
    source.paint();
    await queuedTasks();
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('runs when no frame comes in time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { source } = frames();
    const done = vi.fn();
    afterPaint(done, source);
    vi.advanceTimersByTime(PAINT_WAIT_LIMIT_MS - 1);
    await queuedTasks();
    expect(done).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    await queuedTasks();
    expect(done).toHaveBeenCalledTimes(1);
  });
});
