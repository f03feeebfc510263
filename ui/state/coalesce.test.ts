import { describe, expect, it } from 'vitest';
import type { CorePacket } from '../codec';
import { nextTask } from '../platform/tasks';
import { coalescingReceiver, endOfTask } from './coalesce';

const packet = (type: number, tag: number): CorePacket => ({ type, payload: Uint8Array.of(tag), timestamp: 0 });
const name = (e: CorePacket) => `${e.type}:${e.payload[0]}`;

function setup() {
  const handled: string[] = [];
  const deferred: (() => void)[] = [];
  const receive = coalescingReceiver(
    (e) => handled.push(name(e)),
    (run) => deferred.push(run),
  );
  const runDeferred = () => deferred.splice(0).forEach((run) => run());
  return { handled, receive, runDeferred };
}

describe('state channel receiver', () => {
  it.each([
    ['hands on only the newest of snapshots that arrive together', [[8, 1], [8, 2], [8, 3]], ['8:3']],
    ['keeps a signal after the snapshot sent before it', [[8, 1], [18, 2], [8, 3]], ['8:1', '18:2', '8:3']],
    ['hands other packets on at once, in order', [[18, 1], [9, 2], [18, 3]], ['18:1', '9:2', '18:3']],
    ['keeps the newest snapshot of those before and after a signal', [[8, 1], [8, 2], [18, 3], [8, 4], [8, 5]], ['8:2', '18:3', '8:5']],
  ])('%s', (_name, sequence, expected) => {
    const { handled, receive, runDeferred } = setup();
    for (const [type, tag] of sequence) receive(packet(type!, tag!));
    runDeferred();
    expect(handled).toEqual(expected);
  });

  it('holds a snapshot until the deferred run, then hands it on once', () => {
    const { handled, receive, runDeferred } = setup();
    receive(packet(8, 1));
    expect(handled).toEqual([]);
    runDeferred();
    runDeferred();
    expect(handled).toEqual(['8:1']);
  });

  it('hands a snapshot on after the packets delivered with it, before the next task', async () => {
    const handled: string[] = [];
    const receive = coalescingReceiver((e) => handled.push(name(e)), endOfTask);
    const nextTaskRan = new Promise<string[]>((resolve) => nextTask(() => resolve([...handled])));
    receive(packet(8, 1));
    receive(packet(8, 2));
    expect(handled).toEqual([]);
    expect(await nextTaskRan).toEqual(['8:2']);
  });
});
