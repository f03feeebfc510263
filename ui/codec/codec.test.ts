import { describe, expect, it } from 'vitest';
import {
  decode,
  decodeError,
  decodeGatewayStatus,
  decodeQuicSelfTest,
  decodeStateMirror,
  decodeWebRtcSignal,
  encode,
} from '.';
import {
  build,
  bytes,
  double,
  fixed32,
  fromHex,
  hex,
  message,
  str,
  varint,
} from '../testing/protobuf';

const EMPTY = new Uint8Array(0);

describe('golden bytes written by hand', () => {
  // CorePacket {type 9, payload ErrorPacket {5, "sunucu bulunamadi", 6, "not_found"},
  // timestamp 1700000000000}.
  const errorPayload =
    '08 05' +
    ' 12 11 73 75 6e 75 63 75 20 62 75 6c 75 6e 61 6d 61 64 69' +
    ' 18 06' +
    ' 22 09 6e 6f 74 5f 66 6f 75 6e 64';
  const errorEnvelope = '08 09 12 22 ' + errorPayload + ' 18 80 d0 95 ff bc 31';

  it('reads an error envelope and its error record', () => {
    const envelope = decode(fromHex(errorEnvelope));
    expect(envelope.type).toBe(9);
    expect(envelope.timestamp).toBe(1700000000000);
    expect(hex(envelope.payload)).toBe(hex(fromHex(errorPayload)));
    expect(decodeError(envelope.payload)).toEqual({
      code: 5,
      message: 'sunucu bulunamadi',
      sourceType: 6,
      serverCode: 'not_found',
    });
  });

  it('writes the same envelope bytes back', () => {
    const envelope = decode(fromHex(errorEnvelope));
    expect(hex(encode(envelope))).toBe(hex(fromHex(errorEnvelope)));
  });

  it('reads a small state mirror', () => {
    const mirror = fromHex(
      '0a 02 63 31' + // activeChannelId "c1"
        ' 10 01' + // isConnected
        ' 2a 03 61 6c 69' + // username "ali"
        ' 48 80 80 80 80 80 20' + // lastSeq 2^40
        ' 72 0c 0a 01 37 12 04 47 c3 b6 6c 22 01 47' + // servers[0] {id "7", name "Göl", initial "G"}
        ' 80 01 01' + // isAuthenticated
        ' 82 02 06 0a 02 75 39 40 03' + // activeNow[0] {userId "u9", roomSize 3}
        ' 92 02 03 2f 6b 66', // tokenKeysProblem "/kf"
    );
    const state = decodeStateMirror(mirror);
    expect(state.activeChannelId).toBe('c1');
    expect(state.isConnected).toBe(true);
    expect(state.username).toBe('ali');
    expect(state.lastSeq).toBe(2 ** 40);
    expect(state.isAuthenticated).toBe(true);
    expect(state.servers).toEqual([
      {
        id: '7', name: 'Göl', isActive: false, initial: 'G', channelCount: 0, icon: '',
        canManage: false, isOwner: false, unread: false, muted: false,
      },
    ]);
    expect(state.activeNow).toEqual([
      {
        userId: 'u9', displayName: '', avatar: '', initial: '', channelId: '', channelName: '',
        serverName: '', roomSize: 3,
      },
    ]);
    expect(state.autoLogin).toBe('');
    expect(state.profileCard).toBeNull();
    expect(state.tokenKeysProblem).toBe('/kf');
  });
});

describe('golden files from the core encoder', () => {
  // Each <name>.bin is one encoded CorePacket; an optional <name>.json beside it
  // holds {"type": n, "payload": {...}} with the fields the payload must carry.
  const binaries = import.meta.glob('./golden/*.bin', {
    eager: true,
    query: '?inline',
    import: 'default',
  }) as Record<string, string>;
  const expectations = import.meta.glob('./golden/*.json', {
    eager: true,
    import: 'default',
  }) as Record<string, { type?: number; payload?: Record<string, unknown> }>;

  const readers: Record<number, (b: Uint8Array) => unknown> = {
    8: decodeStateMirror,
    9: decodeError,
    16: decodeQuicSelfTest,
    17: decodeGatewayStatus,
    18: decodeWebRtcSignal,
  };

  const cases = Object.entries(binaries).map(([path, dataUrl]) => {
    const base64 = dataUrl.slice(dataUrl.indexOf(',') + 1);
    const raw = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    return { path, raw, expected: expectations[path.replace(/\.bin$/, '.json')] };
  });

  // A moved folder or a changed pattern would otherwise leave the table below empty and silent.
  it('finds the snapshots the core wrote, each with its expected fields', () => {
    const names = cases.map(({ path }) => path.replace(/^.*\//, ''));
    expect(names).toEqual(expect.arrayContaining(['state_mirror_home.bin', 'state_mirror_small.bin']));
    for (const { path, expected } of cases) expect(expected, path).toBeDefined();
  });

  it.each(cases)('$path decodes and re-encodes byte for byte', ({ raw, expected }) => {
    const envelope = decode(raw);
    expect(hex(encode(envelope))).toBe(hex(raw));
    const reader = readers[envelope.type];
    const record = reader ? reader(envelope.payload) : undefined;
    if (expected?.type !== undefined) expect(envelope.type).toBe(expected.type);
    if (expected?.payload) expect(record).toMatchObject(expected.payload);
  });
});

describe('defaults of an empty message', () => {
  it.each([
    ['envelope', () => decode(EMPTY), { type: 0, timestamp: 0 }],
    ['error', () => decodeError(EMPTY), { code: 0, message: '', sourceType: 0, serverCode: '' }],
    ['signal', () => decodeWebRtcSignal(EMPTY), { peerUserId: '', kind: '', data: '' }],
    [
      'gateway status',
      () => decodeGatewayStatus(EMPTY),
      {
        connected: false, userId: '', username: '', serverCount: 0, heartbeatIntervalMs: 0,
        streamId: '', eventsReceived: 0, replayed: 0, resumed: false,
      },
    ],
    [
      'self-test',
      () => decodeQuicSelfTest(EMPTY),
      { handshakeMs: 0, roundTripMs: 0, bytesEchoed: 0, serverAddr: '' },
    ],
  ])('%s', (_name, read, expected) => {
    expect(read()).toMatchObject(expected);
  });

  it('gives an empty payload to an empty envelope', () => {
    expect(decode(EMPTY).payload).toEqual(new Uint8Array(0));
  });

  it('gives the state mirror its defaults and nested records theirs', () => {
    const state = decodeStateMirror(EMPTY);
    expect(state.profileCard).toBeNull();
    expect(state.myProfile).toBeNull();
    expect(state.channels).toEqual([]);
    expect(state.autoLogin).toBe('');

    const nested = decodeStateMirror(
      build(message(14), message(11), message(24), message(12), message(15), message(19), message(32)),
    );
    expect(nested.servers[0]?.initial).toBe('?');
    expect(nested.channels[0]?.kind).toBe('text');
    expect(nested.channels[0]?.voiceMembers).toEqual([]);
    expect(nested.friends[0]?.relation).toBe('friend');
    expect(nested.messages[0]?.initial).toBe('?');
    expect(nested.members[0]?.initial).toBe('?');
    expect(nested.profileCard).toMatchObject({ initial: '?', timeoutUntilMs: 0, roles: [], rankOptions: [] });
    expect(nested.activeNow[0]?.initial).toBe('');
  });
});

describe('varints', () => {
  it.each([
    ['2^40 exactly', 2 ** 40, 2 ** 40],
    ['a millisecond time', 1700000000123, 1700000000123],
    ['2^53 - 1 exactly', Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER],
  ])('reads %s', (_name, value, expected) => {
    expect(decodeStateMirror(build(varint(9, value))).lastSeq).toBe(expected);
  });

  it('reads 2^60 approximately', () => {
    const read = decodeStateMirror(build(varint(9, 2n ** 60n))).lastSeq;
    expect(read / 2 ** 60).toBeCloseTo(1, 12);
  });

  it('reads any non-zero varint as true', () => {
    expect(decodeStateMirror(build(varint(2, 2))).isConnected).toBe(true);
    expect(decodeStateMirror(build(varint(2, 0))).isConnected).toBe(false);
  });

  it('ends a cut-short varint with what was accumulated', () => {
    // 300 is ac 02; only the first byte arrives.
    expect(decodeStateMirror(fromHex('18 ac')).userCount).toBe(44);
  });
});

describe('unknown and malformed input', () => {
  it('skips unknown varint and length-delimited fields inside a server item', () => {
    const state = decodeStateMirror(
      build(message(14, str(1, 's1'), varint(40, 99), str(41, 'extra'), str(2, 'Bataklık'), varint(5, 4))),
    );
    expect(state.servers[0]).toMatchObject({ id: 's1', name: 'Bataklık', channelCount: 4 });
  });

  it('stops a record at an unknown fixed-width field and keeps what came before', () => {
    const state = decodeStateMirror(
      build(message(14, str(1, 's1'), fixed32(40, 7), str(2, 'never read')), str(5, 'ali')),
    );
    expect(state.servers[0]).toMatchObject({ id: 's1', name: '' });
    // Only the nested record stopped; the outer message goes on.
    expect(state.username).toBe('ali');
  });

  it('ends a role item at its first non-text field', () => {
    const state = decodeStateMirror(build(message(27, str(1, 'r1'), varint(4, 1), str(2, 'Kurbağa'))));
    expect(state.roles[0]).toEqual({ id: 'r1', name: '', color: '' });
  });

  it('ends a category item at its first non-text field', () => {
    const state = decodeStateMirror(build(message(28, varint(5, 1), str(2, 'Genel'))));
    expect(state.categories[0]).toEqual({ id: '', name: '' });
  });

  it('ignores varints of any number in notices and signals', () => {
    const state = decodeStateMirror(build(message(21, varint(1, 5), str(2, 'member_kicked'))));
    expect(state.notices[0]).toMatchObject({ id: '', kind: 'member_kicked' });
    const signal = decodeWebRtcSignal(build(varint(3, 1), str(1, 'u2'), str(3, '{"sdp":"x"}')));
    expect(signal).toEqual({ peerUserId: 'u2', kind: '', data: '{"sdp":"x"}' });
  });

  it('ignores a value of the wrong wire type for a known field', () => {
    const state = decodeStateMirror(build(varint(5, 7), str(2, 'x'), str(5, 'ali')));
    expect(state.username).toBe('ali');
    expect(state.isConnected).toBe(false);
  });

  it('takes the bytes that exist when a length runs past the end', () => {
    const truncated = build(str(5, 'alice')).subarray(0, 5); // key, length 5, "ali"
    expect(decodeStateMirror(truncated).username).toBe('ali');
  });

  it('turns malformed UTF-8 into replacement characters', () => {
    const state = decodeStateMirror(build(bytes(5, [0x61, 0xff, 0x62])));
    expect(state.username).toBe('a\uFFFDb');
  });

  it('hands the envelope payload on as a view of the input, not a copy', () => {
    const input = build(varint(1, 8), bytes(2, [1, 2, 3]));
    const envelope = decode(input);
    expect(Array.from(envelope.payload)).toEqual([1, 2, 3]);
    expect(envelope.payload.buffer).toBe(input.buffer);
    expect(envelope.payload.byteOffset).toBe(input.byteOffset + 4);
  });
});

describe('repeated and single records', () => {
  it('appends repeated records in byte order, field 32 included', () => {
    const state = decodeStateMirror(
      fromHex('82 02 04 0a 02 75 31' + ' 82 02 04 0a 02 75 32' + ' 82 02 00'),
    );
    expect(state.activeNow.map((a) => a.userId)).toEqual(['u1', 'u2', '']);
  });

  it('keeps the last profile card whole when field 19 occurs twice', () => {
    const state = decodeStateMirror(
      build(
        message(19, str(1, 'first'), str(5, 'bio of first'), varint(8, 1)),
        message(19, str(1, 'second')),
      ),
    );
    expect(state.profileCard).toMatchObject({ userId: 'second', bio: '', isMe: false });
  });

  it('lets the last occurrence of a single field win', () => {
    expect(decodeStateMirror(build(str(5, 'a'), str(5, 'b'))).username).toBe('b');
  });

  it('reads the nested lists of channels and profile cards', () => {
    const state = decodeStateMirror(
      build(
        message(11, str(1, 'v1'), str(5, 'voice'), message(6, str(1, 'u1'), varint(3, 1)), message(6, str(1, 'u2'))),
        message(20, str(1, 'me'), message(16, str(1, 'r1'), str(3, '#16b364')), str(18, 'admin'), str(18, 'member'), varint(15, 1700000000000)),
      ),
    );
    expect(state.channels[0]?.voiceMembers.map((p) => [p.userId, p.selfMute])).toEqual([
      ['u1', true],
      ['u2', false],
    ]);
    expect(state.myProfile).toMatchObject({
      userId: 'me',
      roles: [{ id: 'r1', name: '', color: '#16b364' }],
      rankOptions: ['admin', 'member'],
      timeoutUntilMs: 1700000000000,
    });
  });
});

describe('gateway status and self-test', () => {
  it('reads every gateway status field', () => {
    const status = decodeGatewayStatus(
      build(varint(1, 1), str(2, '42'), str(3, 'ali'), varint(4, 3), varint(5, 25000), str(6, 'st'), varint(7, 10), varint(8, 2), varint(9, 1)),
    );
    expect(status).toEqual({
      connected: true, userId: '42', username: 'ali', serverCount: 3, heartbeatIntervalMs: 25000,
      streamId: 'st', eventsReceived: 10, replayed: 2, resumed: true,
    });
  });

  it('reads doubles of the self-test', () => {
    const result = decodeQuicSelfTest(build(double(1, 12.5), double(2, 0.25), varint(3, 1024), str(4, '127.0.0.1:4433')));
    expect(result).toEqual({ handshakeMs: 12.5, roundTripMs: 0.25, bytesEchoed: 1024, serverAddr: '127.0.0.1:4433' });
  });

  it('fails with a range error when a double is cut short', () => {
    const cut = build(double(1, 12.5)).subarray(0, 5);
    expect(() => decodeQuicSelfTest(cut)).toThrow(RangeError);
  });

  it('does not read a cut-short double from bytes beyond the message', () => {
    const whole = build(str(4, 'x'), double(1, 1.5));
    const view = whole.subarray(0, whole.length - 3);
    expect(() => decodeQuicSelfTest(view)).toThrow(RangeError);
  });
});

describe('envelope writer', () => {
  it.each([
    ['type 1 alone', { type: 1, payload: EMPTY, timestamp: 0 }, '08 01'],
    ['nothing at all', { type: 0, payload: EMPTY, timestamp: 0 }, ''],
    ['timestamp alone', { type: 0, timestamp: 1700000000000 }, '18 80 d0 95 ff bc 31'],
    ['a payload', { type: 4, payload: Uint8Array.of(0x0a, 0x01, 0x41) }, '08 04 12 03 0a 01 41'],
    ['a time above 2^31', { type: 300, timestamp: 2 ** 33 + 5 }, '08 ac 02 18 85 80 80 80 20'],
  ])('writes %s', (_name, envelope, expected) => {
    expect(hex(encode(envelope))).toBe(expected);
  });

  it('round-trips through the reader', () => {
    const payload = new Uint8Array(300).map((_, i) => i & 255);
    const back = decode(encode({ type: 18, payload, timestamp: 1234567890123 }));
    expect(back.type).toBe(18);
    expect(back.timestamp).toBe(1234567890123);
    expect(Array.from(back.payload)).toEqual(Array.from(payload));
  });
});
