// The page's half of the desktop bridge's channels (host/qt/bridge.js), run against fakes of the
// web channel, the app scheme's requests and the timers.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const source = readFileSync(new URL('../../host/qt/bridge.js', import.meta.url), 'utf8');
const ORIGIN = 'pelmaris://app';
const CHANNEL_GONE = 'application/x-pelmaris-channel-gone';

// One request of the page to the app scheme; the test answers it.
class FakeRequest {
  static made = [];
  constructor() {
    FakeRequest.made.push(this);
    this.aborted = false;
    this.sent = false;
  }
  open(method, url) {
    this.method = method;
    this.url = url;
  }
  send() {
    this.sent = true;
  }
  abort() {
    this.aborted = true;
  }
  answer(bytes, status = 200, type = 'application/octet-stream') {
    this.status = status;
    this.type = type;
    this.response = new Uint8Array(bytes).buffer;
    this.onload();
  }
  answerNothing() {
    this.status = 200;
    this.type = 'application/octet-stream';
    this.response = null;
    this.onload();
  }
  // What the host answers for a channel it does not have.
  gone(reason = 'kanal yok', type = CHANNEL_GONE) {
    this.answer(new TextEncoder().encode(reason), 200, type);
  }
  getResponseHeader(name) {
    return name.toLowerCase() === 'content-type' ? (this.type ?? null) : null;
  }
  fail() {
    this.onerror();
  }
}

// Runs the script as the program injects it, on a page at `origin`; the timers run only when the
// test moves the clock.
// With `pushes`, the host has the web channel's pull: the test sees each call in `pulls` and
// answers through `host.push` and `host.refuse`, as the host's signals do.
function loadBridge({ origin = ORIGIN, pushes = false } = {}) {
  FakeRequest.made = [];
  const host = {
    closed: [],
    pulls: [],
    openChannel: (id, opened) => opened(true),
    closeChannel(id) {
      this.closed.push(id);
    },
    callAnswered: { connect() {} },
    updaterProgress: { connect() {} },
    eventRaised: { connect() {} },
  };
  if (pushes) {
    host.pullPacket = (id, received) => host.pulls.push({ id, received });
    host.packetPushed = { connect: (handler) => (host.push = handler) };
    host.pullRefused = { connect: (handler) => (host.refuse = handler) };
  }
  class FakeWebChannel {
    constructor(transport, ready) {
      ready({ objects: { pelmaris: host } });
    }
  }
  let now = 0;
  let timers = [];
  const setTimeout = (work, ms) => timers.push({ at: now + ms, work });
  const advance = (ms) => {
    now += ms;
    const due = timers.filter((t) => t.at <= now).sort((a, b) => a.at - b.at);
    timers = timers.filter((t) => t.at > now);
    due.forEach((t) => t.work());
  };
  const window = { qt: { webChannelTransport: {} } };
  window.top = window;
  const errors = [];
  const console = { error: (...parts) => errors.push(parts.join(' ')), warn() {}, log() {} };
  const run = new Function(
    'window', 'location', 'XMLHttpRequest', 'QWebChannel', 'setTimeout', 'console', 'atob',
    'PELMARIS_ORIGIN', 'PELMARIS_SERVER_URL', 'PELMARIS_CHANNEL_GONE', source);
  run(window, { origin }, FakeRequest, FakeWebChannel, setTimeout, console, atob, ORIGIN,
      'http://127.0.0.1:1', CHANNEL_GONE);
  return { bridge: window.__PELMARIS_BRIDGE__, host, advance, errors, requests: FakeRequest.made };
}

// A channel whose handler records each packet and keeps its `taken` for the test.
function openRecording(bridge) {
  const packets = [];
  const id = bridge.openChannel((bytes, taken) => packets.push({ bytes: Array.from(bytes), taken }));
  return { id, packets };
}

test('one request per packet, and the next only once the page took the last', () => {
  const { bridge, requests } = loadBridge();
  const { id, packets } = openRecording(bridge);
  assert.equal(requests.length, 1);
  assert.equal(requests[0].method, 'GET');
  assert.equal(requests[0].url, `${ORIGIN}/bridge/channel/${id}?received=0`);
  assert.equal(requests[0].responseType, 'arraybuffer');
  assert.ok(requests[0].sent);

  requests[0].answer([8, 1, 2]);
  assert.deepEqual(packets.map((p) => p.bytes), [[8, 1, 2]]);
  assert.equal(requests.length, 1, 'no request before the page took the packet');

  packets[0].taken();
  packets[0].taken();
  assert.equal(requests.length, 2, 'taking a packet twice asks once');
  requests[1].answer([9]);
  assert.deepEqual(packets.map((p) => p.bytes), [[8, 1, 2], [9]]);
});

test('a handler that throws still takes its packet', () => {
  const { bridge, requests } = loadBridge();
  bridge.openChannel(() => {
    throw new Error('handler failed');
  });
  assert.throws(() => requests[0].answer([1]), /handler failed/);
  assert.equal(requests.length, 2);
});

test('a failed request is made again after a second, each time, while the channel is open', () => {
  const { bridge, requests, advance } = loadBridge();
  const { id, packets } = openRecording(bridge);
  for (let failures = 1; failures <= 3; failures++) {
    requests[failures - 1].fail();
    advance(999);
    assert.equal(requests.length, failures, 'not before a second');
    advance(1);
    assert.equal(requests.length, failures + 1);
  }
  assert.equal(requests[3].url, `${ORIGIN}/bridge/channel/${id}?received=0`);
  requests[3].answer([5]);
  assert.deepEqual(packets.map((p) => p.bytes), [[5]]);
});

// The host hands a packet again when the request after it says the page never got it.
test('every request names the packets received, so a packet lost in transfer is asked for again', () => {
  const { bridge, requests, advance } = loadBridge();
  const { id, packets } = openRecording(bridge);
  const url = (received) => `${ORIGIN}/bridge/channel/${id}?received=${received}`;
  requests[0].answer([1]);
  packets[0].taken();
  assert.equal(requests[1].url, url(1));

  // The host answered, but the transfer failed: the retry still says one packet.
  requests[1].fail();
  advance(1000);
  assert.equal(requests[2].url, url(1));
  // An answer that is no packet is not one either.
  requests[2].answer([2], 500);
  advance(1000);
  assert.equal(requests[3].url, url(1));
  assert.equal(packets.length, 1);

  requests[3].answer([2]);
  assert.deepEqual(packets.map((p) => p.bytes), [[1], [2]]);
  packets[1].taken();
  assert.equal(requests[4].url, url(2));
  assert.equal(requests.length, 5, 'one request at a time');
});

test('a closed channel aborts its request, is not asked again and hands over nothing late', () => {
  const { bridge, host, requests, advance } = loadBridge();
  const first = openRecording(bridge);
  bridge.closeChannel(first.id);
  assert.ok(requests[0].aborted);
  assert.deepEqual(host.closed, [first.id]);
  requests[0].answer([1]);
  assert.equal(first.packets.length, 0);

  const second = openRecording(bridge);
  requests[1].answer([2]);
  second.packets[0].taken();
  requests[2].fail();
  bridge.closeChannel(second.id);
  // The page opens a new channel before the closed one's retry was due: the new one counts
  // its own packets from nothing and gets the only request.
  const third = openRecording(bridge);
  advance(5000);
  assert.equal(requests.length, 4, 'no retry for a closed channel');
  assert.equal(requests[3].url, `${ORIGIN}/bridge/channel/${third.id}?received=0`);
});

// Every answer that brings no packet either makes the page ask again a second later (the host
// failed or is busy, the transfer broke, the request was out of step) or, when the host says the
// channel is gone, ends the channel's requests for good.
for (const [what, end, next] of [
  ['a transfer error', (r) => r.fail(), 'retry'],
  ['a server error', (r) => r.answer([1], 500), 'retry'],
  ['a 404 with no gone type', (r) => r.answer([1], 404), 'retry'],
  ['a 503 while the host is busy', (r) => r.answer([], 503, 'text/plain'), 'retry'],
  ['a 200 whose body is no bytes', (r) => r.answerNothing(), 'retry'],
  ['the gone answer', (r) => r.gone(), 'stop'],
  ['the gone answer with a parameter, in capitals', (r) => r.gone('kanal yok', 'Application/X-Pelmaris-Channel-Gone; charset=utf-8'), 'stop'],
  ['the gone answer with another status', (r) => r.answer(new TextEncoder().encode('kanal yok'), 410, CHANNEL_GONE), 'stop'],
]) {
  test(`${what} brings no packet, and then the page ${next === 'retry' ? 'asks again a second later' : 'stops asking'}`, () => {
    const { bridge, requests, advance } = loadBridge();
    const { id, packets } = openRecording(bridge);
    end(requests[0]);
    assert.equal(packets.length, 0);
    advance(999);
    assert.equal(requests.length, 1, 'nothing before a second');
    advance(1);
    if (next === 'retry') {
      assert.equal(requests.length, 2);
      assert.equal(requests[1].url, `${ORIGIN}/bridge/channel/${id}?received=0`);
    } else {
      advance(60_000);
      assert.equal(requests.length, 1);
    }
  });
}

test('a channel the host says is gone is reported once and never asked for again', () => {
  const { bridge, host, requests, advance, errors } = loadBridge();
  const gone = openRecording(bridge);
  const other = openRecording(bridge);
  const request = (id) => requests.filter((r) => r.url.includes(`/channel/${id}?`));
  request(gone.id)[0].answer([1]);
  gone.packets[0].taken();
  // The host closed its side: a request failed on the way first, its retry hears the channel is gone.
  request(gone.id)[1].fail();
  advance(1000);
  assert.equal(request(gone.id).length, 3);
  request(gone.id)[2].gone('kanal yok');
  advance(60_000);
  assert.equal(request(gone.id).length, 3, 'no request after the gone answer');
  assert.deepEqual(errors, [`kanal ${gone.id} kapandi: kanal yok`]);
  assert.deepEqual(gone.packets.map((p) => p.bytes), [[1]]);
  // Closing it afterwards is quiet, and the page's other channel keeps its packets.
  bridge.closeChannel(gone.id);
  assert.deepEqual(host.closed, []);
  request(other.id)[0].answer([7]);
  other.packets[0].taken();
  assert.deepEqual(other.packets.map((p) => p.bytes), [[7]]);
  assert.equal(request(other.id)[1].url, `${ORIGIN}/bridge/channel/${other.id}?received=1`);
  assert.equal(errors.length, 1);
});

test('no bridge on another origin', () => {
  const { bridge } = loadBridge({ origin: 'https://example.com' });
  assert.equal(bridge, undefined);
});

// The web channel's pulls: the host pushes the packet as base64 in answer to each.
const base64 = (bytes) => Buffer.from(bytes).toString('base64');

test('over the web channel: one pull per packet, the next once the page took the last', () => {
  const { bridge, host, requests } = loadBridge({ pushes: true });
  const { id, packets } = openRecording(bridge);
  assert.deepEqual(host.pulls, [{ id, received: 0 }]);
  host.push(id, base64([8, 1, 255]));
  assert.deepEqual(packets.map((p) => p.bytes), [[8, 1, 255]]);
  assert.equal(host.pulls.length, 1, 'no pull before the page took the packet');
  packets[0].taken();
  packets[0].taken();
  assert.deepEqual(host.pulls, [{ id, received: 0 }, { id, received: 1 }]);
  host.push(id, base64([]));
  assert.deepEqual(packets.map((p) => p.bytes), [[8, 1, 255], []]);
  assert.equal(requests.length, 0, 'no request to the app scheme');
});

test('over the web channel: a packet too large for it comes by request with the same count', () => {
  const { bridge, host, requests } = loadBridge({ pushes: true });
  const { id, packets } = openRecording(bridge);
  host.push(id, base64([1]));
  packets[0].taken();
  host.refuse(id, 'fetch', '');
  assert.equal(requests.length, 1);
  assert.equal(requests[0].url, `${ORIGIN}/bridge/channel/${id}?received=1`);
  requests[0].answer([2, 2]);
  packets[1].taken();
  // The packet after it goes over the web channel again.
  assert.deepEqual(host.pulls.at(-1), { id, received: 2 });
  assert.equal(requests.length, 1);
  host.push(id, base64([3]));
  assert.deepEqual(packets.map((p) => p.bytes), [[1], [2, 2], [3]]);
});

test('over the web channel: a refused pull or a packet that cannot be read is pulled again later, uncounted', () => {
  for (const [what, fail] of [
    ['refused', (host, id) => host.refuse(id, 'retry', '')],
    ['not base64', (host, id) => host.push(id, '*not base64*')],
  ]) {
    const { bridge, host, advance, requests } = loadBridge({ pushes: true });
    const { id, packets } = openRecording(bridge);
    host.push(id, base64([1]));
    packets[0].taken();
    fail(host, id);
    advance(999);
    assert.equal(host.pulls.length, 2, `${what}: nothing before a second`);
    advance(1);
    assert.deepEqual(host.pulls.at(-1), { id, received: 1 }, what);
    host.push(id, base64([2]));
    assert.deepEqual(packets.map((p) => p.bytes), [[1], [2]], what);
    assert.equal(requests.length, 0, what);
  }
});

test('over the web channel: a gone channel stops, and answers nobody waits for are dropped', () => {
  const { bridge, host, advance, errors } = loadBridge({ pushes: true });
  const gone = openRecording(bridge);
  const other = openRecording(bridge);
  host.refuse(gone.id, 'gone', 'kanal yok');
  advance(60_000);
  assert.deepEqual(errors, [`kanal ${gone.id} kapandi: kanal yok`]);
  assert.equal(host.pulls.filter((p) => p.id === gone.id).length, 1);
  host.push(gone.id, base64([9]));
  assert.equal(gone.packets.length, 0);
  // A push for a channel that waits for none (it holds a packet not yet taken) is no packet.
  host.push(other.id, base64([1]));
  host.push(other.id, base64([2]));
  host.refuse(other.id, 'retry', '');
  assert.deepEqual(other.packets.map((p) => p.bytes), [[1]]);
  // A closed channel drops what comes for it.
  other.packets[0].taken();
  bridge.closeChannel(other.id);
  assert.deepEqual(host.closed, [other.id]);
  host.push(other.id, base64([3]));
  advance(60_000);
  assert.deepEqual(other.packets.map((p) => p.bytes), [[1]]);
  assert.equal(host.pulls.length, 3);
});
