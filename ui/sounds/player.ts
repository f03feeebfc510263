// The sound effects' player: takes every snapshot, picks the effects its
// difference from the previous one causes, applies the timing rules and the
// stored preferences, and plays them after the frame that shows the snapshot, on
// an audio graph built ahead when the page is idle, or else at that moment.
// Each effect plays live once; after that, from its buffer rendered offline
// (the message sound is rendered ahead, once the graph is built).
// After a voice room, the graph is replaced by a new one with the same
// impulse; the join effects' renders are kept packed for it, so that a call's
// first seconds do not hold their render again, and so is the message
// sound's, which the new graph then need not render ahead.
import type { StateMirror } from '../codec';
import { cikisCihazi, efektDuzeyi, efektler } from '../prefs';
import { effectsToPlay, joinEffects, summarize, type Efekt, type SnapshotSummary } from './differences';
import { createRenderedEffects, type CreateOfflineContext, type KeptEffects, type RenderedEffects } from './prerender';
import { createContextWaker, type ContextWaker } from './rest';
import { afterNextPaint, whenIdle } from './schedule';
import { createEffectGraph, seededRandom, type EffectAudioContext, type EffectGraph } from './synth';

/** A disconnect is announced only when it lasts this long. */
export const DISCONNECT_DELAY_MS = 800;
/** At most one new-message sound per this many milliseconds. */
export const MESSAGE_GAP_MS = 1000;
/** Recipes start slightly ahead so their first ramps are not cut. */
const START_AHEAD_S = 0.03;
/**
 * An effect's render (a long task on the page and more on an audio thread)
 * waits past its first play's reverb tail, then for the page to be idle.
 */
export const RENDER_AFTER_MS = 2500;
/**
 * Rendered as soon as a graph is built ahead, not after its first play: it
 * comes with messages, the most frequent sound, so not even the first ones
 * convolve live.
 */
const RENDERED_AHEAD: Efekt = 'yeniMesaj';

export interface DiagnosticEntry {
  readonly olay: Efekt;
  readonly caldi: boolean;
  readonly zaman: number;
}

export interface SoundEffectsOptions {
  readonly createContext: () => EffectAudioContext;
  /** Where a pointer press resumes a suspended context. */
  readonly gestures?: Pick<EventTarget, 'addEventListener'>;
  /** The impulse's noise; by default a seed drawn once, repeated for every graph. */
  readonly random?: () => number;
  /** Runs a step once the page has painted what it shows now. */
  readonly afterPaint?: (step: () => void) => void;
  readonly createOfflineContext?: CreateOfflineContext;
  /**
   * Runs a step later (an effect's render, the next graph after a voice room); by default past
   * the sound's tail, when the page is idle.
   */
  readonly whenIdle?: (step: () => void) => void;
}

export interface SoundEffects {
  /** Called with every decoded snapshot, whether effects are on or off. */
  onSnapshot(snapshot: StateMirror): void;
  /** Plays the join sound now at the stored volume and output, whatever the on/off switch. */
  playTest(): void;
  /** Re-applies the stored volume and output device, once the graph exists. */
  reapplyOutput(): void;
  /** Builds the audio graph ahead of the first sound, when effects are on. */
  prepare(): void;
}

// Tests and tools may put an array named efektGunlugu on the page to watch
// which effects fire.
function diagnosticLog(): DiagnosticEntry[] | null {
  const log = (globalThis as { efektGunlugu?: unknown }).efektGunlugu;
  return Array.isArray(log) ? (log as DiagnosticEntry[]) : null;
}

/** The live graph with its rendered effects and the waker of its context. */
interface Output {
  readonly graph: EffectGraph;
  readonly effects: RenderedEffects;
  readonly waker: ContextWaker;
}

const offlineContext: CreateOfflineContext = (channels, length, sampleRate) =>
  new OfflineAudioContext(channels, length, sampleRate);

export function createSoundEffects(options: SoundEffectsOptions): SoundEffects {
  const gestures = options.gestures ?? window;
  const afterPaint = options.afterPaint ?? afterNextPaint;
  const impulseSeed = Math.floor(Math.random() * 2 ** 32);
  const kept: KeptEffects = { effects: new Set([...joinEffects, RENDERED_AHEAD]), copies: new Map() };
  const rendering = {
    kept,
    createOfflineContext: options.createOfflineContext ?? offlineContext,
    whenIdle: options.whenIdle ?? ((step: () => void) => void setTimeout(() => whenIdle(step), RENDER_AFTER_MS)),
  };
  let previous: SnapshotSummary | null = null;
  let disconnectTimer: ReturnType<typeof setTimeout> | null = null;
  let disconnectAnnounced = false;
  let lastMessageSoundAt: number | null = null;
  let output: Output | null = null;
  /** Sounds (and a graph's retirement after them) found before the paint, in order. */
  let waiting: Array<() => void> = [];

  function applyOutput(target: EffectGraph): void {
    target.master.gain.value = efektDuzeyi() / 100;
    const context = target.context;
    if (typeof context.setSinkId !== 'function') return;
    const failed = (error: unknown) => console.error('[efekt] cikis cihazi uygulanamadi:', error);
    try {
      context.setSinkId(cikisCihazi()).catch(failed);
    } catch (error) {
      failed(error);
    }
  }

  function ensureOutput(): { output: Output; created: boolean } {
    if (output) return { output, created: false };
    const graph = createEffectGraph(options.createContext(), options.random ?? seededRandom(impulseSeed));
    applyOutput(graph);
    const waker = createContextWaker(graph.context, gestures);
    // A graph built ahead rests too until the first sound.
    waker.soundsUntil(graph.context.currentTime);
    output = { graph, effects: createRenderedEffects(graph, rendering), waker };
    return { output, created: true };
  }

  function sound(effect: Efekt, reapply: boolean): void {
    try {
      const { output: target, created } = ensureOutput();
      if (reapply && !created) applyOutput(target.graph);
      target.waker.wake();
      const end = target.effects.play(effect, target.graph.context.currentTime + START_AHEAD_S);
      target.waker.soundsUntil(end);
    } catch (error) {
      console.error('[efekt] calinamadi:', error);
    }
  }

  function runWaiting(): void {
    const steps = waiting;
    waiting = [];
    for (const step of steps) step();
  }

  // Snapshots arrive just before their frame: the sound (and the graph, when
  // missing: hundreds of ms in Chromium) waits until that frame is painted.
  function soundSoon(effect: Efekt): void {
    waiting.push(() => sound(effect, false));
    if (waiting.length === 1) afterPaint(runWaiting);
  }

  // The engine's reverb holds on to several megabytes it took while a voice
  // call's effects played through it, until its context is closed; and each
  // rendered buffer holds its effect and 1.8 s of tail in stereo (about 1 MB).
  // So after a voice session (after any sound found with the leave) the graph
  // is retired: its context closes once its last sound has ended, and a new
  // graph is built ahead when the page is idle, its effects rendered anew but
  // for the join effects' packed copies.
  function retireGraph(): void {
    const retire = () => {
      const old = output;
      output = null;
      if (!old) return;
      old.effects.retire();
      old.waker.close();
      rendering.whenIdle(prepare);
    };
    if (waiting.length > 0) waiting.push(retire);
    else retire();
  }

  function prepare(): void {
    if (output || !efektler()) return;
    try {
      const { graph, effects } = ensureOutput().output;
      effects.renderAhead(RENDERED_AHEAD, graph.context.currentTime + START_AHEAD_S);
    } catch (error) {
      console.error('[efekt] calinamadi:', error);
    }
  }

  /** An effect that passed the timing rules. */
  function announce(effect: Efekt): void {
    const on = efektler();
    diagnosticLog()?.push({ olay: effect, caldi: on, zaman: Date.now() });
    if (on) soundSoon(effect);
  }

  function handle(effect: Efekt): void {
    switch (effect) {
      case 'baglantiKoptu':
        if (disconnectTimer !== null) clearTimeout(disconnectTimer);
        disconnectTimer = setTimeout(() => {
          disconnectTimer = null;
          announce('baglantiKoptu');
          disconnectAnnounced = true;
        }, DISCONNECT_DELAY_MS);
        return;
      case 'yenidenBaglandi':
        // A short blip of the connection stays silent both ways.
        if (disconnectTimer !== null) {
          clearTimeout(disconnectTimer);
          disconnectTimer = null;
        } else if (disconnectAnnounced) {
          announce('yenidenBaglandi');
        }
        disconnectAnnounced = false;
        return;
      case 'yeniMesaj': {
        const now = Date.now();
        if (lastMessageSoundAt !== null && now - lastMessageSoundAt < MESSAGE_GAP_MS) return;
        lastMessageSoundAt = now;
        announce('yeniMesaj');
        return;
      }
      default:
        announce(effect);
    }
  }

  return {
    onSnapshot(snapshot) {
      const next = summarize(snapshot);
      const effects = effectsToPlay(previous, next);
      const leftRoom = previous !== null && previous.room !== '' && next.room === '';
      previous = next;
      for (const effect of effects) handle(effect);
      if (leftRoom) retireGraph();
    },
    playTest() {
      sound('sesKatildim', true);
    },
    reapplyOutput() {
      if (output) applyOutput(output.graph);
    },
    prepare,
  };
}
