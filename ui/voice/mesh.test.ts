import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { VoiceParticipant } from '../codec';
import { asStream, FakePeerConnection, FakeStream, FakeTrack, FakeTransceiver, loggedTexts, recordingLog } from './fakes';
import { COLLECT_AFTER_LEAVE_MS } from './collect-after-leave';
import { EARLY_CANDIDATE_LIMIT } from './early-candidates';
import { VoiceEngine } from './mesh';
import type { VideoSide } from './video';

function participant(userId: string, isMe = false, extra: Partial<VoiceParticipant> = {}): VoiceParticipant {
  return { userId, username: `u${userId}`, selfMute: false, selfDeaf: false, isMe, avatar: '', selfVideo: false, selfStream: false, ...extra };
}

interface Sent {
  to: string;
  kind: string;
  data: unknown;
}

function makeEngine(own: string) {
  const log = recordingLog();
  const sent: Sent[] = [];
  const track = new FakeTrack();
  const stream = new FakeStream([track]);
  let hasStream = true;
  const audio = {
    ensureLocalStream: vi.fn(async () => (hasStream ? asStream(stream) : null)),
    localStream: () => (hasStream ? asStream(stream) : null),
    iceServers: () => [{ urls: 'stun:127.0.0.1:3478' }],
    setEnabled: vi.fn((on: boolean) => {
      track.enabled = on;
    }),
    release: vi.fn(),
  };
  const speaking = { startAnalyser: vi.fn(), closeAnalyser: vi.fn(), startPoll: vi.fn(), stopPoll: vi.fn() };
  const video: VideoSide = {
    handleSignal: vi.fn(),
    handleTrack: vi.fn(() => false),
    updateRequests: vi.fn(),
    clearPeer: vi.fn(),
    keepParticipants: vi.fn(),
    leaveSession: vi.fn(),
  };
  const elements: Array<{ srcObject: unknown; volume: number; muted: boolean; autoplay: boolean; sinks: string[] }> = [];
  const engine = new VoiceEngine({
    createPeerConnection: (config) => new FakePeerConnection(config) as unknown as RTCPeerConnection,
    sendSignal: async (to, kind, data) => {
      sent.push({ to, kind, data: JSON.parse(data) });
    },
    createAudioElement: () => {
      const el = {
        srcObject: null as unknown,
        volume: 1,
        muted: false,
        autoplay: false,
        sinks: [] as string[],
        play: () => Promise.resolve(),
        setSinkId(id: string) {
          el.sinks.push(id);
          return Promise.resolve();
        },
      };
      elements.push(el);
      return el as unknown as HTMLAudioElement;
    },
    createStream: (tracks) => new FakeStream(tracks as unknown as FakeTrack[]) as unknown as MediaStream,
    output: () => ({ level: 40, device: 'hoparlor-2' }),
    audio,
    speaking,
    video: () => video,
    log,
  });
  const pc = (peer: string) => engine.connection(peer) as unknown as FakePeerConnection | undefined;
  const room = (...others: string[]) => [participant(own, true), ...others.map((id) => participant(id))];
  return {
    own, engine, log, sent, audio, speaking, video, track, elements, pc, room,
    noStream: () => {
      hasStream = false;
    },
  };
}

type Side = ReturnType<typeof makeEngine>;

/** Delivers every signal `from` has sent to `to` since the last call, in order. */
async function deliver(from: Side, to: Side) {
  const batch = from.sent.filter((s) => s.to === to.own);
  from.sent.splice(0, from.sent.length, ...from.sent.filter((s) => s.to !== to.own));
  for (const s of batch) await to.engine.handleSignal({ peerUserId: from.own, kind: s.kind, data: JSON.stringify(s.data) });
}

const kinds = (side: Side) => side.sent.map((s) => `${s.kind}>${s.to}`);

beforeEach(() => {
  FakePeerConnection.created = [];
});

describe('who offers', () => {
  it.each([
    ['10', '9', true],
    ['9', '10', false],
    ['1', '2', true],
    ['b', 'a', false],
  ])('own %s with peer %s offers: %s', async (own, peer, offers) => {
    const side = makeEngine(own);
    await side.engine.synchronise(side.room(peer), true); // first sync in voice: restart first
    side.sent.length = 0;
    side.engine.closePeer(peer);
    await side.engine.synchronise(side.room(peer), true);
    expect(side.pc(peer) !== undefined).toBe(offers);
    // a non-offerer never had a connection, so it has nothing to restart
    expect(kinds(side)).toEqual(offers ? [`offer>${peer}`] : []);
  });
});

describe('synchronisation', () => {
  it('the first synchronisation in voice asks everyone to restart before offering', async () => {
    const a = makeEngine('1');
    await a.engine.synchronise(a.room('2', '3'), true);
    expect(kinds(a)).toEqual(['restart>2', 'restart>3', 'offer>2', 'offer>3']);
    expect(FakePeerConnection.created[0]?.config.iceServers).toEqual([{ urls: 'stun:127.0.0.1:3478' }]);
    expect(FakePeerConnection.created[0]?.calls[0]).toBe(`addTrack ${a.track.id}`);
  });

  it('a first snapshot outside voice clears the flag: joining later sends no restart', async () => {
    const a = makeEngine('1');
    await a.engine.synchronise([], false);
    await a.engine.synchronise(a.room('2'), true);
    expect(kinds(a)).toEqual(['offer>2']);
  });

  it('a non-offerer does nothing for a peer it never had, and asks a known one to restart on every sync', async () => {
    const b = makeEngine('2');
    await b.engine.synchronise([], false);
    await b.engine.synchronise(b.room('1'), true);
    expect(kinds(b)).toEqual([]);
    await b.engine.handleSignal({ peerUserId: '1', kind: 'offer', data: JSON.stringify({ type: 'offer', sdp: 'a=fingerprint:sha-256 X' }) });
    b.sent.length = 0;
    b.engine.closePeer('1');
    await b.engine.synchronise(b.room('1'), true);
    await b.engine.synchronise(b.room('1'), true);
    expect(kinds(b)).toEqual(['restart>1', 'restart>1']);
  });

  it('a participant who left is closed and its video state cleared', async () => {
    const a = makeEngine('1');
    await a.engine.synchronise(a.room('2', '3'), true);
    const gone = a.pc('3');
    await a.engine.synchronise(a.room('2'), true);
    expect(gone?.closed).toBe(true);
    expect(a.pc('3')).toBeUndefined();
    expect(a.pc('2')?.closed).toBe(false);
    expect(a.video.clearPeer).toHaveBeenCalledWith('3');
  });

  it('muting disables the track without renegotiating; deafening mutes the remote voices', async () => {
    const a = makeEngine('1');
    const b = makeEngine('2');
    await a.engine.synchronise(a.room('2'), true);
    await deliver(a, b);
    await deliver(b, a);
    const pcA = a.pc('2')!;
    pcA.ontrack?.({ track: new FakeTrack(), streams: [new FakeStream([])] });
    const calls = pcA.calls.length;
    a.sent.length = 0;
    await a.engine.synchronise([participant('1', true, { selfMute: true }), participant('2')], true);
    expect(a.track.enabled).toBe(false);
    expect(pcA.senders.map((s) => s.track)).toEqual([a.track]);
    expect(pcA.calls.length).toBe(calls);
    expect(a.sent).toEqual([]);
    await a.engine.synchronise([participant('1', true, { selfDeaf: true }), participant('2')], true);
    expect(a.elements[0]).toMatchObject({ muted: true, volume: 0.4, autoplay: true });
    expect(a.elements[0]?.sinks.at(-1)).toBe('hoparlor-2');
  });

  it('stops before touching peers when there is no local stream', async () => {
    const a = makeEngine('1');
    a.noStream();
    await a.engine.synchronise(a.room('2'), true);
    expect(a.pc('2')).toBeUndefined();
  });

  it('a throwing synchronisation is logged and the next one runs', async () => {
    const a = makeEngine('1');
    a.audio.ensureLocalStream.mockRejectedValueOnce(new Error('kaput'));
    await a.engine.synchronise(a.room('2'), true);
    expect(loggedTexts(a.log, 'error')).toContain('[ses] esitleme hatasi:');
    await a.engine.synchronise(a.room('2'), true);
    expect(a.pc('2')).toBeDefined();
  });

  it('leaving the session closes everything and forgets the known peers', async () => {
    const a = makeEngine('1');
    await a.engine.synchronise(a.room('2'), true);
    const pc = a.pc('2')!;
    await a.engine.synchronise([], false);
    expect(pc.closed).toBe(true);
    expect(a.audio.release).toHaveBeenCalled();
    expect(a.speaking.stopPoll).toHaveBeenCalled();
    expect(a.speaking.closeAnalyser).toHaveBeenCalled();
    expect(a.video.leaveSession).toHaveBeenCalled();
    expect(a.engine.ownId()).toBe('');
  });

  it('leaving asks for one collection once the leave has settled, where the page may ask', async () => {
    vi.useFakeTimers();
    const gc = vi.fn();
    vi.stubGlobal('gc', gc);
    try {
      const a = makeEngine('1');
      await a.engine.synchronise(a.room('2'), true);
      await a.engine.synchronise([], false);
      // Joined and left again at once: still one collection, counted from the last leave.
      await a.engine.synchronise(a.room('2'), true);
      vi.advanceTimersByTime(COLLECT_AFTER_LEAVE_MS - 1000);
      await a.engine.synchronise([], false);
      vi.advanceTimersByTime(COLLECT_AFTER_LEAVE_MS - 1);
      expect(gc).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(gc).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(60_000);
      expect(gc).toHaveBeenCalledTimes(1);
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });

  it('leaving where the page may not ask for a collection schedules nothing', async () => {
    vi.useFakeTimers();
    try {
      const a = makeEngine('1');
      await a.engine.synchronise(a.room('2'), true);
      await a.engine.synchronise([], false);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('negotiation between two engines', () => {
  async function connected() {
    const a = makeEngine('1');
    const b = makeEngine('2');
    await a.engine.synchronise([], false);
    await b.engine.synchronise([], false);
    await a.engine.synchronise(a.room('2'), true);
    await b.engine.synchronise(b.room('1'), true);
    await deliver(a, b);
    await deliver(b, a);
    return { a, b };
  }

  it('offer and answer make both sides ready and candidates flow', async () => {
    const { a, b } = await connected();
    expect(a.pc('2')?.signalingState).toBe('stable');
    expect(b.pc('1')?.signalingState).toBe('stable');
    expect(a.video.updateRequests).toHaveBeenCalled();
    a.pc('2')!.emitCandidate('c1');
    await Promise.resolve();
    await deliver(a, b);
    expect(b.pc('1')?.candidates).toEqual([{ candidate: 'c1', sdpMid: '0' }]);
    await expect(a.engine.whenReady('2')).resolves.toBeUndefined();
  });

  it('candidates before the remote description are queued and added in order after it', async () => {
    const a = makeEngine('1');
    const b = makeEngine('2');
    await b.engine.synchronise(b.room('1'), true);
    b.sent.length = 0;
    await a.engine.synchronise([], false);
    await a.engine.synchronise(a.room('2'), true);
    const pcA = a.pc('2')!;
    await a.engine.handleSignal({ peerUserId: '2', kind: 'ice', data: '{"candidate":"x1"}' });
    await a.engine.handleSignal({ peerUserId: '2', kind: 'ice', data: '{"candidate":"x2"}' });
    expect(pcA.candidates).toEqual([]);
    await deliver(a, b);
    await deliver(b, a);
    expect(pcA.calls.slice(-2)).toEqual(['addIce x1', 'addIce x2']);
    await a.engine.handleSignal({ peerUserId: '2', kind: 'ice', data: '{"candidate":"x3"}' });
    expect(pcA.candidates.map((c) => c.candidate)).toEqual(['x1', 'x2', 'x3']);
  });

  it('a refused pending candidate is logged and the rest are still added', async () => {
    const a = makeEngine('1');
    await a.engine.synchronise([], false);
    await a.engine.synchronise(a.room('2'), true);
    const pcA = a.pc('2')!;
    await a.engine.handleSignal({ peerUserId: '2', kind: 'ice', data: '{"candidate":"x1"}' });
    await a.engine.handleSignal({ peerUserId: '2', kind: 'ice', data: '{"candidate":"x2"}' });
    pcA.refuseCandidates = true;
    await a.engine.handleSignal({ peerUserId: '2', kind: 'answer', data: JSON.stringify({ type: 'answer', sdp: 'x' }) });
    expect(pcA.calls.filter((c) => c.startsWith('addIce'))).toEqual(['addIce x1', 'addIce x2']);
    expect(loggedTexts(a.log, 'warn').filter((t) => t === '[ses] bekleyen aday eklenemedi:')).toHaveLength(2);
  });

  it('an answer for a peer without a connection is dropped with a warning', async () => {
    // "7" offers to "9", so "9" has no connection of its own until an offer comes.
    const a = makeEngine('9');
    await a.engine.synchronise(a.room('7'), true);
    await a.engine.handleSignal({ peerUserId: '7', kind: 'answer', data: '{"type":"answer","sdp":""}' });
    expect(loggedTexts(a.log, 'warn')).toEqual(['[ses] baglantisi olmayan es icin sinyal:']);
    expect(a.pc('7')).toBeUndefined();
  });

  it.each([
    ['outside any room', false, '3'],
    ['in a room the sender is not in', true, '5'],
    ['in a room, from the own id', true, '9'],
  ] as const)('every signal from a user not in our room is dropped: %s', async (_name, inVoice, sender) => {
    const a = makeEngine('9');
    await a.engine.synchronise(a.room('3'), inVoice);
    a.sent.length = 0;
    const before = a.audio.ensureLocalStream.mock.calls.length;
    const signals: Array<[string, string]> = [
      ['offer', JSON.stringify({ type: 'offer', sdp: '' })],
      ['restart', '{}'],
      ['video', '{"op":"izle","tur":"kamera"}'],
    ];
    for (const [kind, data] of signals) {
      await a.engine.handleSignal({ peerUserId: sender, kind, data });
    }
    expect(a.pc(sender)).toBeUndefined();
    expect(a.sent).toEqual([]);
    expect(a.video.handleSignal).not.toHaveBeenCalled();
    expect(a.audio.ensureLocalStream.mock.calls.length).toBe(before);
    expect(loggedTexts(a.log, 'warn')).toEqual(Array(3).fill('[ses] oda disindan sinyal yok sayildi:'));
  });

  it('an answer in state stable is dropped with a warning', async () => {
    const { a } = await connected();
    const before = a.pc('2')!.calls.length;
    await a.engine.handleSignal({ peerUserId: '2', kind: 'answer', data: JSON.stringify({ type: 'answer', sdp: 'y' }) });
    expect(loggedTexts(a.log, 'warn')).toContain('[ses] beklenmeyen cevap atlandi:');
    expect(a.pc('2')!.calls.length).toBe(before);
  });

  it('crossing offers: the offerer ignores the other; the other rolls back, answers, then offers its own change again', async () => {
    const { a, b } = await connected();
    // Both renegotiate at once (say both start a camera).
    const pcA = a.pc('2')!;
    const pcB = b.pc('1')!;
    pcA.onnegotiationneeded?.();
    pcB.onnegotiationneeded?.();
    await vi.waitFor(() => expect(kinds(a)).toContain('offer>2'));
    await vi.waitFor(() => expect(kinds(b)).toContain('offer>1'));
    await deliver(b, a);
    expect(loggedTexts(a.log, 'warn')).toContain('[ses] carpisan teklif yok sayildi (kaba taraf):');
    expect(pcA.signalingState).toBe('have-local-offer');
    await deliver(a, b);
    // The rolled-back offer's change is not lost: offered again right after the answer.
    await vi.waitFor(() => expect(kinds(b)).toEqual(['answer>1', 'offer>1']));
    await deliver(b, a);
    expect(kinds(a)).toEqual(['answer>2']);
    await deliver(a, b);
    expect([pcA.signalingState, pcB.signalingState]).toEqual(['stable', 'stable']);
    expect(pcA.calls.filter((c) => c.startsWith('setRemote'))).toEqual(['setRemote answer', 'setRemote answer', 'setRemote offer']);
  });

  it.each([
    ['the offerer', '1', '2'],
    ['the other side', '2', '1'],
  ])('an offer right behind the answer to our own offer is answered, not taken for a collision, by %s', async (_name, first, second) => {
    const { a, b } = await connected();
    const [us, them] = first === '1' ? [a, b] : [b, a];
    us.pc(second)!.onnegotiationneeded?.();
    await vi.waitFor(() => expect(kinds(us)).toEqual([`offer>${second}`]));
    await deliver(us, them);
    // The peer answers, and at once offers a change of its own (its camera came meanwhile).
    them.pc(first)!.onnegotiationneeded?.();
    await vi.waitFor(() => expect(kinds(them)).toEqual([`answer>${first}`, `offer>${first}`]));
    // The relay hands both over back to back: the offer comes while the answer is still being applied.
    const batch = them.sent.splice(0);
    await Promise.all(batch.map((s) => us.engine.handleSignal({ peerUserId: them.own, kind: s.kind, data: JSON.stringify(s.data) })));
    expect(loggedTexts(us.log, 'warn')).toEqual([]);
    expect(kinds(us)).toEqual([`answer>${second}`]);
    await deliver(us, them);
    expect([us.pc(second)!.signalingState, them.pc(first)!.signalingState]).toEqual(['stable', 'stable']);
  });

  it('a change made while an own offer waits for its answer is offered right after that answer', async () => {
    const { a, b } = await connected();
    const pcA = a.pc('2')!;
    pcA.onnegotiationneeded?.();
    await vi.waitFor(() => expect(kinds(a)).toEqual(['offer>2']));
    // A second track comes before the answer: nothing is offered over the pending offer.
    pcA.onnegotiationneeded?.();
    await deliver(a, b);
    expect(kinds(a)).toEqual([]);
    await deliver(b, a);
    await vi.waitFor(() => expect(kinds(a)).toEqual(['offer>2']));
    await deliver(a, b);
    await deliver(b, a);
    expect([pcA.signalingState, b.pc('1')!.signalingState]).toEqual(['stable', 'stable']);
    expect(kinds(a)).toEqual([]);
  });

  it('renegotiation is not offered before the first negotiation completed', async () => {
    const a = makeEngine('1');
    await a.engine.synchronise([], false);
    await a.engine.synchronise(a.room('2'), true);
    a.sent.length = 0;
    a.pc('2')!.onnegotiationneeded?.();
    await Promise.resolve();
    expect(a.sent).toEqual([]);
  });

  it('an offer with a new fingerprint replaces the old connection before it is answered', async () => {
    const { a, b } = await connected();
    const old = b.pc('1')!;
    // a reloads: a fresh engine with the same id offers again
    const a2 = makeEngine('1');
    await a2.engine.synchronise(a2.room('2'), true);
    a2.sent.splice(0, a2.sent.length, ...a2.sent.filter((s) => s.kind === 'offer'));
    await deliver(a2, b);
    expect(old.closed).toBe(true);
    expect(b.pc('1')).not.toBe(old);
    expect(b.pc('1')?.signalingState).toBe('stable');
    expect(loggedTexts(b.log, 'info')).toContain('[ses] 1 baglantiyi bastan kurdu; eskisi kapatiliyor');
    expect(a.pc('2')).toBeDefined();
  });
});

describe('early candidates', () => {
  const ice = (candidate: string, usernameFragment?: string) => JSON.stringify({ candidate, sdpMid: '0', usernameFragment });
  const offerFrom = (pc: FakePeerConnection) => JSON.stringify(pc.localDescription);

  /** "1" offers to "2"; both in the room, "1" has made its offer (not yet delivered). */
  async function offerOnItsWay() {
    const a = makeEngine('1');
    const b = makeEngine('2');
    await a.engine.synchronise([], false);
    await b.engine.synchronise([], false);
    await b.engine.synchronise(b.room('1'), true);
    await a.engine.synchronise(a.room('2'), true);
    return { a, b, pcA: a.pc('2')! };
  }

  const added = (pc: FakePeerConnection | undefined) => pc?.calls.filter((c) => c.startsWith('addIce')) ?? [];

  it('that overtake the offer are kept and added in order right after it, before the answer', async () => {
    const { b, pcA } = await offerOnItsWay();
    await b.engine.handleSignal({ peerUserId: '1', kind: 'ice', data: ice('c1', pcA.ufrag) });
    await b.engine.handleSignal({ peerUserId: '1', kind: 'ice', data: ice('c2') });
    expect(b.pc('1')).toBeUndefined();
    await b.engine.handleSignal({ peerUserId: '1', kind: 'offer', data: offerFrom(pcA) });
    expect(b.pc('1')!.calls.slice(-5)).toEqual(['setRemote offer', 'addIce c1', 'addIce c2', 'createAnswer', 'setLocal answer']);
    expect(loggedTexts(b.log, 'warn')).toEqual([]);
  });

  it('that arrive while the offer waits for the microphone are added once the connection has it', async () => {
    const { b, pcA } = await offerOnItsWay();
    let release!: () => void;
    b.audio.ensureLocalStream.mockImplementationOnce(
      () => new Promise((resolve) => (release = () => resolve(asStream(new FakeStream([new FakeTrack()]))))),
    );
    const offer = b.engine.handleSignal({ peerUserId: '1', kind: 'offer', data: offerFrom(pcA) });
    await b.engine.handleSignal({ peerUserId: '1', kind: 'ice', data: ice('c1', pcA.ufrag) });
    await b.engine.handleSignal({ peerUserId: '1', kind: 'ice', data: ice('c2', pcA.ufrag) });
    release();
    await offer;
    expect(b.pc('1')!.candidates.map((c) => c.candidate)).toEqual(['c1', 'c2']);
    expect(loggedTexts(b.log, 'warn')).toEqual([]);
  });

  it('after a restart only the new session\'s candidates reach the new connection', async () => {
    const { b, pcA } = await offerOnItsWay();
    await b.engine.handleSignal({ peerUserId: '1', kind: 'offer', data: offerFrom(pcA) });
    const old = b.pc('1')!;
    // "1" reloads: its new connection's candidates overtake its new offer.
    const a2 = makeEngine('1');
    await a2.engine.synchronise(a2.room('2'), true);
    const pcA2 = a2.pc('2')!;
    await b.engine.handleSignal({ peerUserId: '1', kind: 'ice', data: ice('yeni1', pcA2.ufrag) });
    // A late candidate of the old session still goes to the old connection.
    await b.engine.handleSignal({ peerUserId: '1', kind: 'ice', data: ice('eski1', pcA.ufrag) });
    expect(added(old)).toEqual(['addIce eski1']);
    // The non-offerer drops its connection on "restart"; the old session's stragglers are held...
    await b.engine.handleSignal({ peerUserId: '1', kind: 'restart', data: '{}' });
    expect(old.closed).toBe(true);
    await b.engine.handleSignal({ peerUserId: '1', kind: 'ice', data: ice('eski2', pcA.ufrag) });
    await b.engine.handleSignal({ peerUserId: '1', kind: 'ice', data: ice('yeni2', pcA2.ufrag) });
    // ...and the new offer takes only its own ones, in order.
    await b.engine.handleSignal({ peerUserId: '1', kind: 'offer', data: offerFrom(pcA2) });
    expect(added(b.pc('1'))).toEqual(['addIce yeni1', 'addIce yeni2']);
    expect(loggedTexts(b.log, 'info')).toContain('[ses] 1 icin eski oturumun 1 adayi atildi');
  });

  it.each([
    ['leaves the room', async (b: Side) => b.engine.synchronise(b.room(), true)],
    ['is left with the session', async (b: Side) => b.engine.synchronise([], false)],
  ])('are forgotten when the peer %s', async (_name, part) => {
    const { b, pcA } = await offerOnItsWay();
    await b.engine.handleSignal({ peerUserId: '1', kind: 'ice', data: ice('c1') });
    await part(b);
    await b.engine.synchronise(b.room('1'), true);
    await b.engine.handleSignal({ peerUserId: '1', kind: 'offer', data: offerFrom(pcA) });
    expect(b.pc('1')?.signalingState).toBe('stable');
    expect(added(b.pc('1'))).toEqual([]);
  });

  it('are bounded per peer: the oldest make room, with a warning', async () => {
    const { b, pcA } = await offerOnItsWay();
    for (let i = 0; i < EARLY_CANDIDATE_LIMIT + 3; i++) {
      await b.engine.handleSignal({ peerUserId: '1', kind: 'ice', data: ice(`c${i}`) });
    }
    expect(loggedTexts(b.log, 'warn')).toEqual(Array(3).fill('[ses] erken aday siniri asildi, en eskisi atildi:'));
    await b.engine.handleSignal({ peerUserId: '1', kind: 'offer', data: offerFrom(pcA) });
    const expected = Array.from({ length: EARLY_CANDIDATE_LIMIT }, (_, i) => `addIce c${i + 3}`);
    expect(added(b.pc('1'))).toEqual(expected);
  });
});

describe('restart', () => {
  it.each([
    ['offerer in set-up ignores it', '1', 'have-local-offer', 'new', false, []],
    ['offerer with a connecting link ignores it', '1', 'stable', 'connecting', false, []],
    ['offerer with a connected link rebuilds and offers', '1', 'stable', 'connected', true, ['offer>2']],
    ['offerer with a failed link rebuilds and offers', '1', 'stable', 'failed', true, ['offer>2']],
    ['non-offerer drops and waits', '3', 'have-local-offer', 'new', true, []],
  ] as const)('%s', async (_name, own, signaling, connection, replaced, sends) => {
    const side = makeEngine(own);
    await side.engine.synchronise([], false);
    await side.engine.synchronise([participant(own, true), participant('2')], true);
    if (!side.pc('2')) {
      await side.engine.handleSignal({ peerUserId: '2', kind: 'offer', data: JSON.stringify({ type: 'offer', sdp: '' }) });
    }
    const pc = side.pc('2')!;
    pc.signalingState = signaling;
    pc.connectionState = connection;
    side.sent.length = 0;
    await side.engine.handleSignal({ peerUserId: '2', kind: 'restart', data: '{}' });
    expect(pc.closed).toBe(replaced);
    expect(kinds(side).filter((k) => !k.startsWith('restart'))).toEqual(sends);
  });
});

describe('signal input', () => {
  it('an unparsable payload is logged with its first 80 characters and dropped', async () => {
    const a = makeEngine('1');
    const data = `{${'x'.repeat(200)}`;
    await a.engine.handleSignal({ peerUserId: '2', kind: 'offer', data });
    expect(a.log.lines).toEqual([['warn', ['[ses] sinyal yuku cozulemedi:', data.slice(0, 80)]]]);
    expect(a.pc('2')).toBeUndefined();
  });

  it('video signals go to the video side; unknown kinds are ignored', async () => {
    const a = makeEngine('1');
    await a.engine.synchronise(a.room('2'), true);
    a.log.lines.length = 0;
    await a.engine.handleSignal({ peerUserId: '2', kind: 'video', data: '{"op":"izle","tur":"kamera"}' });
    await a.engine.handleSignal({ peerUserId: '2', kind: 'bilinmeyen', data: '{}' });
    expect(a.video.handleSignal).toHaveBeenCalledWith('2', { op: 'izle', tur: 'kamera' });
    expect(a.log.lines).toEqual([]);
  });

  it('a remote audio track without a stream plays in a stream of its own; a track the video side takes does not play', async () => {
    const a = makeEngine('1');
    await a.engine.synchronise(a.room('2'), true);
    const pc = a.pc('2')!;
    const track = new FakeTrack();
    pc.ontrack?.({ track, streams: [] });
    expect((a.elements[0]?.srcObject as FakeStream).tracks).toEqual([track]);
    vi.mocked(a.video.handleTrack).mockReturnValueOnce(true);
    pc.ontrack?.({ track: new FakeTrack('video'), streams: [new FakeStream([])] });
    expect(a.elements).toHaveLength(1);
    a.engine.closePeer('2');
    expect(a.elements[0]?.srcObject).toBeNull();
  });

  it('peer levels take the loudest inbound audio report of the receivers that bring audio in, never the whole connection\'s', async () => {
    const a = makeEngine('1');
    await a.engine.synchronise(a.room('2', '3'), true);
    const inbound = (audioLevel: number) => ({ type: 'inbound-rtp', kind: 'audio', audioLevel });
    const pc = a.pc('2')!;
    pc.stats = [inbound(0.95)];
    pc.transceivers.push(
      new FakeTransceiver('audio', 'sendrecv', [inbound(0.2), { type: 'codec' }, { type: 'outbound-rtp', kind: 'audio', audioLevel: 0.9 }]),
      // The sound of the peer's screen.
      new FakeTransceiver('audio', 'recvonly', [inbound(0.5), { type: 'transport' }]),
      new FakeTransceiver('video', 'recvonly', [{ type: 'inbound-rtp', kind: 'video' }]),
      // Our own screen's sound going out, and a stopped stream: nothing comes in there.
      new FakeTransceiver('audio', 'sendonly', [inbound(0.8)]),
      new FakeTransceiver('audio', 'stopped', [inbound(0.7)]),
    );
    expect(await a.engine.peerLevels()).toEqual(new Map([['2', 0.5], ['3', 0]]));
    expect(pc.reports).toHaveLength(0);
    expect(pc.transceivers.map((t) => t.reports.length)).toEqual([1, 1, 0, 0, 0]);
  });

  it('later polls take only the inbound audio entries out of each report', async () => {
    const a = makeEngine('1');
    await a.engine.synchronise(a.room('2', '3'), true);
    const shape = (level: number) => [
      { type: 'codec' },
      { type: 'inbound-rtp', kind: 'audio', audioLevel: level },
      { type: 'candidate-pair' },
    ];
    const voices = ['2', '3'].map((peer) => {
      const voice = new FakeTransceiver('audio', 'sendrecv');
      a.pc(peer)!.transceivers.push(voice);
      return voice;
    });
    voices[0]!.stats = shape(0.1);
    voices[1]!.stats = shape(0.2);
    await a.engine.peerLevels();
    voices[0]!.stats = shape(0.4);
    voices[1]!.stats = shape(0.01);
    expect(await a.engine.peerLevels()).toEqual(new Map([['2', 0.4], ['3', 0.01]]));
    expect(voices.map((voice) => voice.reports.at(-1)!.taken)).toEqual([1, 1]);
  });
});

describe('queued synchronisations', () => {
  it('work from the newest snapshot, so an older one cannot undo a newer one', async () => {
    const a = makeEngine('1');
    await a.engine.synchronise([], false);
    const older = [participant('1', true), participant('2'), participant('3')];
    const newer = [participant('1', true, { selfVideo: true }), participant('2')];
    void a.engine.synchronise(older, true);
    await a.engine.synchronise(newer, true);
    expect(a.pc('3')).toBeUndefined();
    expect(vi.mocked(a.video.keepParticipants).mock.calls.map(([list]) => list)).toEqual([newer, newer]);
  });
});
