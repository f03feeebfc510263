// Each peer's level for the speaking indicator: the largest audioLevel among
// the inbound audio reports of its connection's statistics, asked of each
// receiver that brings audio in (its own report: its inbound entry and what
// that refers to). A report of the whole connection also holds every video
// stream, candidate and certificate; the engine builds one per read and keeps
// it until the page's next collection, so ten reads a second during a call
// with video left about 15 MB scattered in its heaps after the call.
// Walking a report makes a script object of every entry; so the ids of the
// inbound audio entries are kept per receiver, and the next report is read
// through them alone for as long as it has the same number of entries and each
// of them is still an inbound audio report. A new stream adds entries to the
// report; one that comes as another entry goes leaves the size as it was, so
// every report is also read whole now and then and such a stream counts within
// a second.

type Stat = { type?: string; kind?: string; audioLevel?: number };

/** The entries of a statistics report that the level is read from. */
export type LevelReport = Pick<RTCStatsReport, 'size' | 'get' | 'forEach'>;

const isInboundAudio = (stat: Stat | undefined): stat is Stat => stat?.type === 'inbound-rtp' && stat.kind === 'audio';

const levelOf = (stat: Stat): number => (typeof stat.audioLevel === 'number' ? stat.audioLevel : 0);

/** A receiver as the level reads it: what it receives, and its own statistics. */
export interface LevelReceiver {
  readonly track: { readonly kind: string } | null;
  getStats(): Promise<LevelReport>;
}

/** A connection as the level reads it: its transceivers. */
export interface LevelSource {
  getTransceivers(): ReadonlyArray<{ readonly currentDirection: RTCRtpTransceiverDirection | null; readonly receiver: LevelReceiver }>;
}

/** Only a receiver that brings audio in has inbound audio entries. */
const bringsAudioIn = ({ currentDirection, receiver }: ReturnType<LevelSource['getTransceivers']>[number]): boolean =>
  receiver.track?.kind === 'audio' && (currentDirection === 'sendrecv' || currentDirection === 'recvonly');

/** Reports read through the kept ids before one is read whole again (a second of polls). */
export const KEPT_READS = 10;

interface Kept {
  size: number;
  ids: string[];
  reads: number;
}

export class InboundAudioLevels {
  private readonly kept = new WeakMap<object, Kept>();

  /** The level of a connection: the loudest of its receivers that bring audio in, 0 without any. */
  async connectionLevel(connection: LevelSource): Promise<number> {
    const receivers = connection.getTransceivers().filter(bringsAudioIn).map(({ receiver }) => receiver);
    const levels = await Promise.all(receivers.map(async (receiver) => this.level(receiver, await receiver.getStats())));
    return levels.reduce((loudest, level) => Math.max(loudest, level), 0);
  }

  /** The level of `source` (a receiver) from its latest report, 0 when it has no inbound audio. */
  level(source: object, report: LevelReport): number {
    const kept = this.kept.get(source);
    if (kept && kept.size === report.size && kept.reads < KEPT_READS) {
      const level = this.keptLevel(kept.ids, report);
      if (level !== null) {
        kept.reads++;
        return level;
      }
    }
    return this.scan(source, report);
  }

  private keptLevel(ids: readonly string[], report: LevelReport): number | null {
    let level = 0;
    for (const id of ids) {
      const stat = report.get(id) as Stat | undefined;
      if (!isInboundAudio(stat)) return null;
      level = Math.max(level, levelOf(stat));
    }
    return level;
  }

  private scan(source: object, report: LevelReport): number {
    const ids: string[] = [];
    let level = 0;
    report.forEach((stat: Stat, id: string) => {
      if (!isInboundAudio(stat)) return;
      ids.push(id);
      level = Math.max(level, levelOf(stat));
    });
    this.kept.set(source, { size: report.size, ids, reads: 0 });
    return level;
  }
}
