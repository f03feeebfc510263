import { describe, expect, it, vi } from 'vitest';
import type { VoiceParticipant } from '../codec';
import type { YayinKalitesi } from '../prefs';
import { loggedTexts, recordingLog } from './fakes';
import { CAMERA_CAPTURE, parseVideoSignal } from './screen';
import { VideoSharing } from './sharing';
import {
  asMedia,
  FakeMediaStream,
  FakeMediaTrack,
  FakeMesh,
  mediaStream,
  participant,
  settle,
  type FakeTransceiver,
} from './video-fakes';

function setup(own = '1', peers: string[] = ['2', '3']) {
  const mesh = new FakeMesh(own).connect(...peers);
  const log = recordingLog();
  const media: Array<[boolean, boolean]> = [];
  const state = {
    refuseMedia: null as unknown,
    preset: '720p60' as YayinKalitesi,
    /** While set, each announcement waits for it; `inFlight` counts those under way. */
    held: null as Promise<void> | null,
    inFlight: 0,
    mostInFlight: 0,
  };
  const cameras: FakeMediaStream[] = [];
  const screens: FakeMediaStream[] = [];
  const getUserMedia = vi.fn(async (_c: MediaStreamConstraints) => {
    const s = mediaStream('video');
    cameras.push(s);
    return asMedia(s);
  });
  const getDisplayMedia = vi.fn(async (_o: DisplayMediaStreamOptions) => {
    const s = mediaStream('video', 'audio');
    screens.push(s);
    return asMedia(s);
  });
  const sharing = new VideoSharing({
    mesh,
    getUserMedia,
    getDisplayMedia,
    setMedia: async (v, s) => {
      media.push([v, s]);
      state.mostInFlight = Math.max(state.mostInFlight, ++state.inFlight);
      try {
        if (state.held) await state.held;
      } finally {
        state.inFlight -= 1;
      }
      if (state.refuseMedia) throw state.refuseMedia;
    },
    preset: () => state.preset,
    log,
  });
  const me = (extra: Partial<VoiceParticipant> = {}) => participant(own, { isMe: true, ...extra });
  const room = (meExtra: Partial<VoiceParticipant> = {}, others: Record<string, Partial<VoiceParticipant>> = {}) => {
    const list = [me(meExtra), ...peers.map((p) => participant(p, others[p] ?? {}))];
    sharing.keepParticipants(list, list[0]);
    return list;
  };
  room();
  const snapshotChanges = vi.fn();
  sharing.subscribe(snapshotChanges);
  const izle = (peer: string, tur: string) => sharing.handleSignal(peer, { op: 'izle', tur });
  return { mesh, log, media, state, cameras, screens, getUserMedia, getDisplayMedia, sharing, room, izle, snapshotChanges };
}

const encodings = (t: FakeTransceiver) => t.init.sendEncodings;

describe('video signal payloads', () => {
  it.each<[string, unknown, unknown]>([
    ['izle', { op: 'izle', tur: 'kamera' }, { op: 'izle', tur: 'kamera' }],
    ['birak', { op: 'birak', tur: 'ekran' }, { op: 'birak', tur: 'ekran' }],
    ['tanim', { op: 'tanim', tur: 'ekran', akis: 'a1' }, { op: 'tanim', tur: 'ekran', akis: 'a1' }],
    ['not an object', 'izle', null],
    ['null', null, null],
    ['an array', [{ op: 'izle', tur: 'kamera' }], null],
    ['unknown kind', { op: 'izle', tur: 'mikrofon' }, null],
    ['tanim without a text id', { op: 'tanim', tur: 'kamera', akis: 5 }, null],
    ['unknown op', { op: 'sil', tur: 'kamera' }, null],
  ])('%s', (_name, data, expected) => {
    expect(parseVideoSignal(data)).toEqual(expected);
  });

  it('a malformed payload changes nothing', async () => {
    const s = setup();
    await s.sharing.startCamera();
    s.sharing.handleSignal('2', { op: 'izle', tur: 'mikrofon' });
    s.sharing.handleSignal('2', 'izle');
    await settle();
    expect(s.mesh.pc('2').transceivers).toEqual([]);
    expect(s.mesh.sent).toEqual([]);
  });
});

describe('camera', () => {
  it('captures with the camera constraints, publishes, and announces with the screen flag as it is', async () => {
    const s = setup();
    await s.sharing.startCamera();
    expect(s.getUserMedia).toHaveBeenCalledWith(CAMERA_CAPTURE);
    expect(CAMERA_CAPTURE).toEqual({
      video: { width: { ideal: 640 }, height: { ideal: 360 }, frameRate: { ideal: 30 } },
      audio: false,
    });
    expect(s.sharing.snapshot().kamera).toBe(s.cameras[0]);
    await s.sharing.startScreen();
    expect(s.media).toEqual([
      [true, false],
      [true, true],
    ]);
    await s.sharing.stopCamera();
    expect(s.media.at(-1)).toEqual([false, true]);
    expect(s.cameras[0]!.tracks[0]!.stopped).toBe(true);
    expect(s.sharing.snapshot().kamera).toBeNull();
  });

  it('is sent only to a peer that asks, declared before its track, at the lowest priority', async () => {
    const s = setup();
    await s.sharing.startCamera();
    await settle();
    expect(s.mesh.pc('2').transceivers).toEqual([]);
    s.izle('2', 'kamera');
    await settle();
    const stream = s.cameras[0]!;
    expect(s.mesh.sent).toEqual([{ to: '2', kind: 'video', data: { op: 'tanim', akis: stream.id, tur: 'kamera' } }]);
    const [t] = s.mesh.pc('2').transceivers;
    expect(t!.track).toBe(stream.tracks[0]);
    expect(t!.init.direction).toBe('sendonly');
    expect(t!.init.streams).toEqual([stream]);
    expect(encodings(t!)).toEqual([{ priority: 'very-low', networkPriority: 'very-low', maxBitrate: 600000, maxFramerate: 30 }]);
    expect(s.mesh.pc('3').transceivers).toEqual([]);
  });

  it('a peer that asked before the camera was on gets it when it starts', async () => {
    const s = setup();
    s.izle('3', 'kamera');
    await settle();
    expect(s.mesh.sent).toEqual([]);
    await s.sharing.startCamera();
    await settle();
    expect(s.mesh.pc('3').transceivers).toHaveLength(1);
  });

  it('a repeated ask while the first is still setting up adds nothing', async () => {
    const s = setup();
    s.mesh.holdReadiness = true;
    await s.sharing.startCamera();
    s.izle('2', 'kamera');
    s.izle('2', 'kamera');
    await settle();
    s.mesh.release('2');
    await settle();
    expect(s.mesh.pc('2').transceivers).toHaveLength(1);
    expect(s.mesh.videoSent()).toEqual(['2 tanim kamera']);
  });

  it.each([
    ['the connection is replaced', (s: ReturnType<typeof setup>) => s.mesh.connect('2')],
    ['the connection is gone', (s: ReturnType<typeof setup>) => s.mesh.peers.delete('2')],
    ['the peer says it no longer wants it', (s: ReturnType<typeof setup>) => s.sharing.handleSignal('2', { op: 'birak', tur: 'kamera' })],
    ['the camera is stopped', (s: ReturnType<typeof setup>) => void s.sharing.stopCamera()],
  ])('nothing is added when, during the wait for readiness, %s', async (_name, change) => {
    const s = setup();
    s.mesh.holdReadiness = true;
    await s.sharing.startCamera();
    const first = s.mesh.pc('2');
    s.izle('2', 'kamera');
    await settle();
    change(s);
    s.mesh.release('2');
    await settle();
    expect(first.transceivers).toEqual([]);
    expect(s.mesh.peers.get('2')?.transceivers ?? []).toEqual([]);
    expect(s.mesh.videoSent()).toEqual([]);
  });

  it('"birak" stops that peer\'s transceivers only; a failed stop is logged', async () => {
    const s = setup();
    await s.sharing.startCamera();
    s.izle('2', 'kamera');
    s.izle('3', 'kamera');
    await settle();
    s.mesh.pc('3').transceivers[0]!.failStop = true;
    s.sharing.handleSignal('2', { op: 'birak', tur: 'kamera' });
    expect(s.mesh.pc('2').live()).toEqual([]);
    expect(s.mesh.pc('3').live()).toHaveLength(1);
    s.sharing.handleSignal('3', { op: 'birak', tur: 'kamera' });
    expect(loggedTexts(s.log, 'warn')).toEqual(['[goruntu] iz cikarilamadi:']);
    // asking again sends it anew
    s.izle('2', 'kamera');
    await settle();
    expect(s.mesh.pc('2').live()).toHaveLength(1);
  });

  it('stopping stops every transceiver and forgets the watchers', async () => {
    const s = setup();
    await s.sharing.startCamera();
    s.izle('2', 'kamera');
    s.izle('3', 'kamera');
    await settle();
    await s.sharing.stopCamera();
    expect(s.mesh.pc('2').live()).toEqual([]);
    expect(s.mesh.pc('3').live()).toEqual([]);
    await s.sharing.startCamera();
    await settle();
    expect(s.mesh.pc('2').live()).toEqual([]); // nobody asked for the new one yet
  });

  it('a refused camera is passed on and nothing is announced', async () => {
    const s = setup();
    const denied = Object.assign(new Error('izin yok'), { name: 'NotAllowedError' });
    s.getUserMedia.mockRejectedValueOnce(denied);
    await expect(s.sharing.startCamera()).rejects.toBe(denied);
    expect(s.media).toEqual([]);
    expect(s.sharing.snapshot().kamera).toBeNull();
    await s.sharing.startCamera(); // a new try is possible
    expect(s.sharing.snapshot().kamera).not.toBeNull();
  });

  it('a refused announcement undoes the capture and is passed on', async () => {
    const s = setup();
    s.state.refuseMedia = new Error('sunucu reddetti');
    await expect(s.sharing.startCamera()).rejects.toThrow('sunucu reddetti');
    expect(s.cameras[0]!.tracks[0]!.stopped).toBe(true);
    expect(s.sharing.snapshot().kamera).toBeNull();
    expect(s.media).toEqual([[true, false]]);
  });

  it('a refused announcement when stopping leaves it stopped and warns', async () => {
    const s = setup();
    await s.sharing.startCamera();
    s.state.refuseMedia = new Error('ag yok');
    await expect(s.sharing.stopCamera()).resolves.toBeUndefined();
    expect(s.sharing.snapshot().kamera).toBeNull();
    expect(loggedTexts(s.log, 'warn')).toEqual(['[goruntu] kamera kapatma bildirilemedi:']);
  });

  it('does nothing without an own id, while on, or while a capture is under way', async () => {
    const s = setup();
    s.mesh.own = '';
    await s.sharing.startCamera();
    expect(s.getUserMedia).not.toHaveBeenCalled();
    s.mesh.own = '1';
    const first = s.sharing.startCamera();
    const second = s.sharing.startCamera();
    await Promise.all([first, second]);
    await s.sharing.startCamera();
    expect(s.getUserMedia).toHaveBeenCalledTimes(1);
  });

  it('a capture that ends after the voice session is stopped and not announced', async () => {
    const s = setup();
    let finish!: (stream: MediaStream) => void;
    s.getUserMedia.mockReturnValueOnce(new Promise((resolve) => (finish = resolve)));
    const start = s.sharing.startCamera();
    s.sharing.leaveSession();
    const late = mediaStream('video');
    finish(asMedia(late));
    await start;
    expect(late.tracks[0]!.stopped).toBe(true);
    expect(s.media).toEqual([]);
    expect(s.sharing.snapshot().kamera).toBeNull();
  });

  it('follows the own participant: off once announced, kept while the announcement is under way', async () => {
    const s = setup();
    await s.sharing.startCamera();
    s.izle('2', 'kamera');
    await settle();
    s.room({ selfVideo: true });
    expect(s.sharing.snapshot().kamera).not.toBeNull();
    s.room({ selfVideo: false }); // another room joined: every flag false
    expect(s.sharing.snapshot().kamera).toBeNull();
    expect(s.mesh.pc('2').live()).toEqual([]);
    expect(s.media).toEqual([[true, false]]); // no second announcement
  });

  it('a snapshot from before the announcement was recorded does not stop it; a later one showing it off does', async () => {
    const s = setup();
    await s.sharing.startCamera();
    s.room({ selfVideo: false }); // taken before the core recorded the camera, delivered after its answer
    expect(s.sharing.snapshot().kamera).not.toBeNull();
    s.room({ selfVideo: true });
    s.room({ selfVideo: false });
    expect(s.sharing.snapshot().kamera).toBeNull();
    expect(s.media).toEqual([[true, false]]);
  });
});

describe('screen share', () => {
  it.each([
    ['720p60', 1280, 720, 60, 2500000, 'motion'],
    ['1080p30', 1920, 1080, 30, 3000000, 'detail'],
  ] as const)('preset %s: request, hints and encodings', async (preset, w, h, fps, rate, hint) => {
    const s = setup();
    s.state.preset = preset;
    await expect(s.sharing.startScreen()).resolves.toBe(true);
    expect(s.getDisplayMedia).toHaveBeenCalledWith({
      video: { width: { ideal: w }, height: { ideal: h }, frameRate: { ideal: fps } },
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, restrictOwnAudio: true },
      systemAudio: 'include',
      selfBrowserSurface: 'exclude',
    });
    const [video, audio] = s.screens[0]!.tracks as FakeMediaTrack[];
    expect(video!.contentHint).toBe(hint);
    expect(audio!.contentHint).toBe('music');
    expect(s.media).toEqual([[false, true]]);
    s.izle('2', 'ekran');
    await settle();
    const [tv, ta] = s.mesh.pc('2').transceivers;
    expect(encodings(tv!)).toEqual([{ priority: 'very-low', networkPriority: 'very-low', maxBitrate: rate, maxFramerate: fps }]);
    expect(ta!.track).toBe(audio);
    expect(encodings(ta!)).toBeUndefined();
  });

  it('started with the camera at once: the core hears one announcement at a time, the last with both on', async () => {
    const s = setup();
    let release = () => {};
    s.state.held = new Promise<void>((resolve) => (release = resolve));
    const camera = s.sharing.startCamera();
    const screen = s.sharing.startScreen();
    await settle();
    expect(s.media).toHaveLength(1);
    release();
    await Promise.all([camera, screen]);
    expect(s.state.mostInFlight).toBe(1);
    expect(s.media.at(-1)).toEqual([true, true]);
    expect(s.sharing.snapshot().kamera).not.toBeNull();
    expect(s.sharing.snapshot().ekran).not.toBeNull();
  });

  it('a cancelled picker returns false and changes nothing; other failures are passed on', async () => {
    const s = setup();
    s.getDisplayMedia.mockRejectedValueOnce(Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' }));
    await expect(s.sharing.startScreen()).resolves.toBe(false);
    expect(s.media).toEqual([]);
    expect(s.snapshotChanges).not.toHaveBeenCalled();
    const broken = Object.assign(new Error('kaynak yok'), { name: 'NotReadableError' });
    s.getDisplayMedia.mockRejectedValueOnce(broken);
    await expect(s.sharing.startScreen()).rejects.toBe(broken);
    expect(s.sharing.snapshot().ekran).toBeNull();
  });

  it.each([
    ['Permission denied', true],
    ['Permission denied by user', true],
    // The webview refusing capture is a fault, not the user's answer.
    ['Invalid state', false],
    ['Permission denied by system', false],
    ['', false],
  ])('a NotAllowedError "%s" counts as a cancelled picker: %s', async (message, cancelled) => {
    const s = setup();
    const refusal = new DOMException(message, 'NotAllowedError');
    s.getDisplayMedia.mockRejectedValueOnce(refusal);
    if (cancelled) await expect(s.sharing.startScreen()).resolves.toBe(false);
    else await expect(s.sharing.startScreen()).rejects.toBe(refusal);
    expect(s.media).toEqual([]);
  });

  it('the system ending the capture stops the share and announces it', async () => {
    const s = setup();
    await s.sharing.startCamera();
    await s.sharing.startScreen();
    s.izle('2', 'ekran');
    await settle();
    (s.screens[0]!.tracks[0] as FakeMediaTrack).end();
    await settle();
    expect(s.sharing.snapshot().ekran).toBeNull();
    expect(s.mesh.pc('2').live()).toEqual([]);
    expect(s.media.at(-1)).toEqual([true, false]);
  });

  it('a refused announcement undoes the share; a refused stop only warns', async () => {
    const s = setup();
    s.state.refuseMedia = new Error('reddedildi');
    await expect(s.sharing.startScreen()).rejects.toThrow('reddedildi');
    expect(s.screens[0]!.tracks.every((t) => t.stopped)).toBe(true);
    expect(s.sharing.snapshot().ekran).toBeNull();
    s.state.refuseMedia = null;
    await s.sharing.startScreen();
    s.state.refuseMedia = new Error('ag yok');
    await s.sharing.stopScreen();
    expect(s.sharing.snapshot().ekran).toBeNull();
    expect(loggedTexts(s.log, 'warn')).toEqual(['[goruntu] yayin durdurma bildirilemedi:']);
  });

  it('teardown stops camera and screen without announcing and forgets the watched screen', async () => {
    const s = setup();
    await s.sharing.startCamera();
    await s.sharing.startScreen();
    s.room({}, { '2': { selfStream: true } });
    s.sharing.watch('2');
    s.sharing.leaveSession();
    expect(s.sharing.snapshot()).toMatchObject({ kamera: null, ekran: null, izlenen: null });
    expect(s.media).toEqual([
      [true, false],
      [true, true],
    ]);
  });
});

describe('requests to other participants', () => {
  it('cameras are asked for at once, a screen only when watched; each once', () => {
    const s = setup();
    s.room({}, { '2': { selfVideo: true, selfStream: true }, '3': { selfStream: true } });
    s.sharing.updateRequests();
    s.sharing.updateRequests();
    expect(s.mesh.videoSent()).toEqual(['2 izle kamera']);
    s.sharing.watch('3');
    expect(s.mesh.videoSent()).toEqual(['2 izle kamera', '3 izle ekran']);
    expect(s.sharing.snapshot().izlenen).toBe('3');
  });

  it('a participant without a connection is not asked yet', () => {
    const s = setup('1', ['2']);
    s.sharing.keepParticipants([participant('1', { isMe: true }), participant('2'), participant('4', { selfVideo: true })], undefined);
    s.sharing.updateRequests();
    expect(s.mesh.videoSent()).toEqual([]);
    s.mesh.connect('4');
    s.sharing.updateRequests();
    expect(s.mesh.videoSent()).toEqual(['4 izle kamera']);
  });

  it('the streamer stopping drops the request, its stream and the watched screen', () => {
    const s = setup();
    s.room({}, { '2': { selfStream: true } });
    s.sharing.watch('2');
    s.sharing.handleSignal('2', { op: 'tanim', akis: 'ekran-2', tur: 'ekran' });
    const stream = mediaStream('video');
    Object.defineProperty(stream, 'id', { value: 'ekran-2' });
    s.sharing.handleTrack('2', { track: stream.tracks[0], streams: [stream] } as unknown as RTCTrackEvent);
    expect(s.sharing.snapshot().uzak.get('2')?.ekran).toBe(stream);
    s.room({}, { '2': { selfStream: false } });
    s.sharing.updateRequests();
    expect(s.mesh.videoSent()).toEqual(['2 izle ekran', '2 birak ekran']);
    expect(s.sharing.snapshot().uzak.has('2')).toBe(false);
    expect(s.sharing.snapshot().izlenen).toBeNull();
  });

  it('watching none sends "birak" for the screen but keeps the camera', () => {
    const s = setup();
    s.room({}, { '2': { selfStream: true, selfVideo: true } });
    s.sharing.watch('2');
    s.sharing.watch(null);
    expect(s.mesh.videoSent()).toEqual(['2 izle kamera', '2 izle ekran', '2 birak ekran']);
  });
});

describe('incoming tracks', () => {
  function declared(s: ReturnType<typeof setup>, kind: 'kamera' | 'ekran', ...kinds: Array<'audio' | 'video'>) {
    const stream = mediaStream(...kinds);
    s.sharing.handleSignal('2', { op: 'tanim', akis: stream.id, tur: kind });
    return stream;
  }
  const event = (stream: FakeMediaStream | null, track = stream!.tracks[0]!) =>
    ({ track, streams: stream ? [stream] : [] }) as unknown as RTCTrackEvent;

  it.each([
    ['undeclared video is taken and not shown', 'video', true],
    ['undeclared audio is left to the voice', 'audio', false],
  ] as const)('%s', (_name, kind, taken) => {
    const s = setup();
    const stream = mediaStream(kind);
    expect(s.sharing.handleTrack('2', event(stream))).toBe(taken);
    expect(s.sharing.handleTrack('2', event(null, new FakeMediaTrack(kind)))).toBe(taken);
    expect(s.sharing.snapshot().uzak.size).toBe(0);
    expect(s.snapshotChanges).not.toHaveBeenCalled();
  });

  it('a declaration whose stream never arrives changes nothing', () => {
    const s = setup();
    declared(s, 'kamera', 'video');
    expect(s.snapshotChanges).not.toHaveBeenCalled();
    expect(s.sharing.snapshot().uzak.size).toBe(0);
  });

  it('declared streams are published by kind, screen audio included, and go with their last track', () => {
    const s = setup();
    const camera = declared(s, 'kamera', 'video');
    const screen = declared(s, 'ekran', 'video', 'audio');
    expect(s.sharing.handleTrack('2', event(camera))).toBe(true);
    expect(s.sharing.handleTrack('2', event(screen))).toBe(true);
    expect(s.sharing.handleTrack('2', event(screen, screen.tracks[1]))).toBe(true);
    const before = s.sharing.snapshot();
    expect(before.uzak.get('2')).toEqual({ kamera: camera, ekran: screen });
    screen.removeTrack(screen.tracks[0]!);
    expect(s.sharing.snapshot().uzak.get('2')?.ekran).toBe(screen);
    screen.removeTrack(screen.tracks[0]!);
    expect(s.sharing.snapshot().uzak.get('2')).toEqual({ kamera: camera });
    camera.removeTrack(camera.tracks[0]!);
    expect(s.sharing.snapshot().uzak.has('2')).toBe(false);
    // published snapshots are new objects and copies
    expect(before.uzak.get('2')).toEqual({ kamera: camera, ekran: screen });
  });

  it('closing a peer forgets its streams, declarations, requests and watching', async () => {
    const s = setup();
    await s.sharing.startCamera();
    s.room({ selfVideo: true }, { '2': { selfVideo: true } });
    s.sharing.updateRequests();
    const camera = declared(s, 'kamera', 'video');
    s.sharing.handleTrack('2', event(camera));
    s.izle('2', 'kamera');
    await settle();
    s.sharing.clearPeer('2');
    expect(s.sharing.snapshot().uzak.has('2')).toBe(false);
    // the new connection asks again, and the old declaration no longer counts
    s.sharing.updateRequests();
    expect(s.mesh.videoSent().filter((v) => v.includes('izle'))).toEqual(['2 izle kamera', '2 izle kamera']);
    expect(s.sharing.handleTrack('2', event(camera))).toBe(true);
    expect(s.sharing.snapshot().uzak.has('2')).toBe(false);
    const stats = (await s.sharing.statistics()) as { izleyiciler: { kamera: string[] } };
    expect(stats.izleyiciler.kamera).toEqual([]);
  });
});

describe('two users turn on their cameras', () => {
  it('each receives the other\'s camera only after its own ask; no screen without watching', async () => {
    const a = setup('1', ['2']);
    const b = setup('2', ['1']);
    /** Carries A's signals to B, and B's view of the tracks A added for it. */
    const link = async (from: ReturnType<typeof setup>, to: ReturnType<typeof setup>, toId: string, fromId: string) => {
      await settle();
      const batch = from.mesh.sent.splice(0);
      for (const m of batch) if (m.kind === 'video') to.sharing.handleSignal(fromId, m.data);
      await settle();
      for (const t of from.mesh.pc(toId).transceivers.splice(0)) {
        const stream = (t.init.streams as unknown as FakeMediaStream[])[0]!;
        to.sharing.handleTrack(fromId, { track: t.track, streams: [stream] } as unknown as RTCTrackEvent);
      }
    };
    await a.sharing.startCamera();
    await a.sharing.startScreen();
    await b.sharing.startCamera();
    const flags = { selfVideo: true };
    a.room({ selfVideo: true, selfStream: true }, { '2': flags });
    b.room(flags, { '1': { selfVideo: true, selfStream: true } });
    await link(a, b, '2', '1');
    await link(b, a, '1', '2');
    expect(a.sharing.snapshot().uzak.size).toBe(0);
    expect(b.sharing.snapshot().uzak.size).toBe(0);
    a.sharing.updateRequests();
    b.sharing.updateRequests();
    for (let i = 0; i < 3; i++) {
      await link(a, b, '2', '1');
      await link(b, a, '1', '2');
    }
    expect(a.sharing.snapshot().uzak.get('2')).toEqual({ kamera: b.cameras[0] });
    expect(b.sharing.snapshot().uzak.get('1')).toEqual({ kamera: a.cameras[0] });
    b.sharing.watch('1');
    for (let i = 0; i < 3; i++) {
      await link(b, a, '1', '2');
      await link(a, b, '2', '1');
    }
    expect(b.sharing.snapshot().uzak.get('1')).toEqual({ kamera: a.cameras[0], ekran: a.screens[0] });
  });
});

describe('diagnostics', () => {
  it('sums bytes by kind and direction, frames and the widest frame, and lists streams and watchers', async () => {
    const s = setup('1', ['2']);
    s.room({}, { '2': { selfVideo: true } });
    s.mesh.pc('2').stats = [
      { type: 'outbound-rtp', kind: 'video', bytesSent: 100 },
      { type: 'outbound-rtp', kind: 'video', bytesSent: 50 },
      { type: 'outbound-rtp', kind: 'audio', bytesSent: 7 },
      { type: 'inbound-rtp', kind: 'video', bytesReceived: 300, framesDecoded: 12, frameWidth: 640 },
      { type: 'inbound-rtp', kind: 'video', bytesReceived: 20, framesDecoded: 3, frameWidth: 1280 },
      { type: 'inbound-rtp', kind: 'audio', bytesReceived: 9 },
      { type: 'candidate-pair', bytesSent: 1000 },
    ];
    await s.sharing.startScreen();
    s.izle('2', 'ekran');
    const camera = mediaStream('video');
    s.sharing.handleSignal('2', { op: 'tanim', akis: camera.id, tur: 'kamera' });
    s.sharing.handleTrack('2', { track: camera.tracks[0], streams: [camera] } as unknown as RTCTrackEvent);
    expect(await s.sharing.statistics()).toEqual({
      esler: { '2': { videoGiden: 150, videoGelen: 320, sesGiden: 7, sesGelen: 9, kare: 15, genislik: 1280 } },
      kamera: false,
      ekran: true,
      ekranSesi: 1,
      izleyiciler: { kamera: [], ekran: ['2'] },
      uzak: { '2': ['kamera'] },
      uzakAkis: { '2': { kamera: camera.id, ekran: null } },
      sesOgesi: {},
      baglanti: { '2': { durum: 'connected', ice: 'connected', sinyal: 'stable' } },
      izlenen: null,
    });
  });
});
