// Reads a Chrome trace of the page (categories from TRACE_CATEGORIES) and tells, for each event the
// benchmark watched, which displayed frame first showed it and what the page's main thread did for
// it. Times given in page time (performance.now()) are mapped onto the trace's clock through one
// user-timing mark whose page time is known.
//
// Per event, in:  { arrived, rafAt, frameTime }  (page ms: the packet's arrival, a moment inside the
//                 animation frame that first rendered the change, that frame's vsync time)
// Per event, out: { extraFrames, presentedAfter, workWall, workCpu, phases: { name: { wall, cpu } },
//                   raster } or { missing: reason }
// - extraFrames: vsync ticks after the first one following the arrival, up to the tick whose frame
//   was presented with the change (0: shown by the first frame that could show it);
// - workWall / workCpu: the main thread's tasks between the arrival and the end of the commit of
//   that frame (after its paint), clipped to that span: wall time while a task ran, and the thread's
//   own CPU time (what the page did, without the time the machine gave to others);
// - phases: style recalc, layout, pre-paint, paint, layerize, commit within that span (outermost
//   events only, forced ones inside script included), script and the rest as `other`;
// - raster: raster task time (worker threads) from that commit to the presentation.

export const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'];

const PHASES = {
  UpdateLayoutTree: 'style',
  Layout: 'layout',
  PrePaint: 'pre-paint',
  Paint: 'paint',
  Layerize: 'layerize',
  Commit: 'commit',
};
// How far a coarsened page time may lie from the trace event it stands for.
const PAGE_CLOCK_SLACK_US = 1000;
export const PHASE_NAMES = [...new Set(Object.values(PHASES)), 'script and other'];

function threadNames(events) {
  const names = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}/${e.tid}`, e.args.name);
  return names;
}

/** Main-thread frames: { seq, renderStart, end, presented } in trace microseconds. */
function animationFrames(mainEvents) {
  const frames = [];
  const byId = new Map();
  let open = null;
  for (const e of mainEvents) {
    if (e.name === 'AnimationFrame' && e.ph === 'b') {
      open = { id: e.args?.id, seq: e.args?.animation_frame_timing_info?.begin_frame_id?.sequence_number, start: e.ts, renderStart: undefined, end: undefined, presented: undefined };
      frames.push(open);
      if (open.id) byId.set(open.id, open);
    } else if (e.name === 'AnimationFrame::Render' && e.ph === 'b' && open) {
      open.renderStart ??= e.ts;
    } else if (e.name === 'AnimationFrame' && e.ph === 'e' && open) {
      open.end = e.ts;
      open = null;
    }
  }
  for (const e of mainEvents) {
    if (e.name !== 'AnimationFrame::Presentation') continue;
    const frame = byId.get(e.args?.id);
    if (frame && e.args?.begin_frame_id?.sequence_number) frame.presented = e.ts;
  }
  return frames.filter((f) => f.renderStart !== undefined && f.end !== undefined);
}

/** Sum of the parts of [from, to] covered by the given intervals (which may nest or overlap). */
function covered(intervals, from, to) {
  const clipped = intervals
    .map(([a, b]) => [Math.max(a, from), Math.min(b, to)])
    .filter(([a, b]) => b > a)
    .sort((x, y) => x[0] - y[0]);
  let sum = 0;
  let reach = -Infinity;
  for (const [a, b] of clipped) {
    if (b <= reach) continue;
    sum += b - Math.max(a, reach);
    reach = b;
  }
  return sum;
}

// Thread time of a complete event, spread evenly over its wall span when only part of it is counted.
function cpuWithin(e, from, to) {
  const a = Math.max(e.ts, from);
  const b = Math.min(e.ts + e.dur, to);
  if (b <= a || !e.dur) return 0;
  return (e.tdur ?? e.dur) * ((b - a) / e.dur);
}

// Outermost events only: a Paint inside a Paint, or a style recalc inside a forced layout's task,
// counts once.
function outermost(events) {
  const sorted = [...events].sort((x, y) => x.ts - y.ts || y.dur - x.dur);
  const kept = [];
  let reach = -Infinity;
  for (const e of sorted) {
    if (e.ts + e.dur <= reach) continue;
    kept.push(e);
    reach = e.ts + e.dur;
  }
  return kept;
}

/**
 * @param trace the parsed trace (an object with traceEvents, or the array)
 * @param clock { name, pageTime } a user-timing mark made in the page and its performance.now()
 * @param interval the vsync interval in ms
 * @param watched [{ arrived, rafAt, frameTime }] in page ms
 */
export function analyseFrames(trace, clock, interval, watched) {
  const events = Array.isArray(trace) ? trace : trace.traceEvents;
  const mark = events.find((e) => e.name === clock.name && e.cat?.includes('blink.user_timing'));
  if (!mark) throw new Error(`the trace holds no mark ${clock.name}`);
  const names = threadNames(events);
  const pid = mark.pid;
  const mainTid = [...names].find(([key, name]) => key.startsWith(`${pid}/`) && name === 'CrRendererMain')?.[0].split('/')[1];
  if (mainTid === undefined) throw new Error('the trace names no renderer main thread');
  // page ms -> trace µs
  const toTrace = (ms) => mark.ts + (ms - clock.pageTime) * 1000;
  const main = events.filter((e) => e.pid === pid && String(e.tid) === mainTid).sort((x, y) => x.ts - y.ts);
  const tasks = main.filter((e) => e.ph === 'X' && e.name === 'RunTask');
  const phases = new Map(Object.keys(PHASES).map((name) => [name, outermost(main.filter((e) => e.ph === 'X' && e.name === name))]));
  const commits = main.filter((e) => e.ph === 'X' && e.name === 'Commit');
  const raster = events.filter((e) => e.pid === pid && e.ph === 'X' && e.name === 'RasterTask');
  const frames = animationFrames(main);
  const tick = interval * 1000;

  return watched.map(({ arrived, rafAt, frameTime }) => {
    const a = toTrace(arrived);
    const inFrame = toTrace(rafAt);
    // Page times are coarsened (to 0.1 ms here): the frame whose rendering is nearest.
    const distance = (f) => Math.max(0, f.renderStart - inFrame, inFrame - f.end);
    let at = -1;
    frames.forEach((f, i) => {
      if (distance(f) <= PAGE_CLOCK_SLACK_US && (at === -1 || distance(f) < distance(frames[at]))) at = i;
    });
    if (at === -1) return { missing: 'no animation frame around the probe' };
    const frame = frames[at];
    // A frame whose own presentation was not reported (a later one reached the screen first)
    // is on screen with the next frame that was presented.
    const presented = frames.slice(at).find((f) => f.presented !== undefined)?.presented;
    if (presented === undefined) return { missing: 'no frame presented after it' };
    const commit = commits.find((c) => c.ts >= frame.end);
    if (!commit) return { missing: 'no commit after the frame' };
    const end = commit.ts + commit.dur;
    // Vsync ticks lie on frameTime + k * interval; the first that could show the change is the first
    // after the arrival, the one that did is the last at or before the presentation.
    const grid = toTrace(frameTime);
    const first = Math.ceil((a - grid) / tick);
    const shown = Math.floor((presented - grid) / tick);
    const byPhase = {};
    let phaseCpu = 0;
    let phaseWall = 0;
    for (const [name, list] of phases) {
      const label = PHASES[name];
      const wall = covered(list.map((e) => [e.ts, e.ts + e.dur]), a, end);
      const cpu = list.reduce((sum, e) => sum + cpuWithin(e, a, end), 0);
      byPhase[label] = { wall: (byPhase[label]?.wall ?? 0) + wall / 1000, cpu: (byPhase[label]?.cpu ?? 0) + cpu / 1000 };
      phaseWall += wall;
      phaseCpu += cpu;
    }
    const workWall = covered(tasks.map((e) => [e.ts, e.ts + e.dur]), a, end);
    const workCpu = tasks.reduce((sum, e) => sum + cpuWithin(e, a, end), 0);
    byPhase['script and other'] = { wall: Math.max(0, workWall - phaseWall) / 1000, cpu: Math.max(0, workCpu - phaseCpu) / 1000 };
    const rasterWall = covered(raster.map((e) => [e.ts, e.ts + e.dur]), end, presented);
    return {
      extraFrames: Math.max(0, shown - first),
      presentedAfter: (presented - a) / 1000,
      workWall: workWall / 1000,
      workCpu: workCpu / 1000,
      phases: byPhase,
      raster: rasterWall / 1000,
    };
  });
}
