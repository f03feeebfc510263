// Each peer's level for the speaking indicator: the largest audioLevel among
// the inbound audio reports of its connection's statistics. Walking a report
// makes a script object of every entry (candidates, certificates, codecs,
// transports...), ten times a second for each peer; so the ids of the inbound
// audio entries are kept per connection, and the next report is read through
// them alone for as long as it has the same number of entries and each of them
// is still an inbound audio report. A new stream adds entries to the report;
// one that comes as another entry goes leaves the size as it was, so every
// report is also read whole now and then and such a stream counts within a
// second.

type Stat = { type?: string; kind?: string; audioLevel?: number };

/** The entries of a statistics report that the level is read from. */
export type LevelReport = Pick<RTCStatsReport, 'size' | 'get' | 'forEach'>;

const isInboundAudio = (stat: Stat | undefined): stat is Stat => stat?.type === 'inbound-rtp' && stat.kind === 'audio';

const levelOf = (stat: Stat): number => (typeof stat.audioLevel === 'number' ? stat.audioLevel : 0);

/** Reports read through the kept ids before one is read whole again (a second of polls). */
export const KEPT_READS = 10;

interface Kept {
  size: number;
  ids: string[];
  reads: number;
}

export class InboundAudioLevels {
  private readonly kept = new WeakMap<object, Kept>();

  /** The level of `connection` from its latest report, 0 when it has no inbound audio. */
  level(connection: object, report: LevelReport): number {
    const kept = this.kept.get(connection);
    if (kept && kept.size === report.size && kept.reads < KEPT_READS) {
      const level = this.keptLevel(kept.ids, report);
      if (level !== null) {
        kept.reads++;
        return level;
      }
    }
    return this.scan(connection, report);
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

  private scan(connection: object, report: LevelReport): number {
    const ids: string[] = [];
    let level = 0;
    report.forEach((stat: Stat, id: string) => {
      if (!isInboundAudio(stat)) return;
      ids.push(id);
      level = Math.max(level, levelOf(stat));
    });
    this.kept.set(connection, { size: report.size, ids, reads: 0 });
    return level;
  }
}
