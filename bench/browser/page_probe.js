// Injected into the benchmark's page before any of its scripts. Notes when each packet of the
// interface's state channel arrives (before the page's own handler runs) and when a watched text
// first reaches the DOM and the frame that shows it is done (with that frame's vsync time).
// Everything lives on window.__benchProbe; the benchmark reads it with page.evaluate.
(() => {
  const KEEP_BYTES = 48;
  const probe = {
    arrivals: [], // { t, bytes, data? } in arrival order; only the newest ones keep their data
    lastWhole: null, // the newest whole snapshot (type 8)
    changesSinceWhole: [], // the snapshots as changes (type 19) that came after it, in order
    watches: new Map(), // text -> { dom, painted }
    arrivalCount: 0,
  };
  window.__benchProbe = probe;

  // A CorePacket's type, when it starts with its type field as the core writes it.
  function typeOf(data) {
    if (data.byteLength < 2) return -1;
    const head = new Uint8Array(data, 0, 2);
    return head[0] === 0x08 && head[1] < 0x80 ? head[1] : -1;
  }

  function noteArrival(event) {
    const t = performance.now();
    const data = event.data instanceof ArrayBuffer ? event.data : null;
    probe.arrivalCount += 1;
    probe.arrivals.push({ t, bytes: data ? data.byteLength : 0, data });
    if (data && typeOf(data) === 8) {
      probe.lastWhole = data;
      probe.changesSinceWhole = [];
    } else if (data && typeOf(data) === 19) {
      probe.changesSinceWhole.push(data);
    }
    const withData = probe.arrivals.length - KEEP_BYTES;
    if (withData > 0 && probe.arrivals[withData - 1].data) probe.arrivals[withData - 1].data = null;
    if (probe.arrivals.length > 5000) probe.arrivals.splice(0, 1000);
  }

  const isChannel = (socket) => /\/channel\/\d+(\?|$)/.test(socket.url);
  const proto = WebSocket.prototype;
  const onmessage = Object.getOwnPropertyDescriptor(proto, 'onmessage');
  Object.defineProperty(proto, 'onmessage', {
    configurable: true,
    enumerable: true,
    get() {
      return onmessage.get.call(this);
    },
    set(handler) {
      if (typeof handler !== 'function' || !isChannel(this)) return onmessage.set.call(this, handler);
      onmessage.set.call(this, function (event) {
        noteArrival(event);
        return handler.call(this, event);
      });
    },
  });
  const addEventListener = proto.addEventListener;
  proto.addEventListener = function (type, listener, options) {
    if (type === 'message' && typeof listener === 'function' && isChannel(this)) {
      const inner = listener;
      listener = function (event) {
        noteArrival(event);
        return inner.call(this, event);
      };
    }
    return addEventListener.call(this, type, listener, options);
  };

  // The frame that shows a change is done when a task queued from its animation frame runs.
  // `frame` tells that frame's vsync time and a moment inside it (for matching it in a trace).
  function afterNextFrame(done, frame = () => {}) {
    requestAnimationFrame((frameTime) => {
      frame(frameTime, performance.now());
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done(performance.now());
      channel.port2.postMessage(0);
    });
  }

  function check(node) {
    const text = node.nodeType === Node.TEXT_NODE ? node.data : node.textContent;
    if (!text) return;
    for (const [watched, entry] of probe.watches) {
      if (entry.dom !== undefined || !text.includes(watched)) continue;
      entry.dom = performance.now();
      afterNextFrame(
        (t) => {
          entry.painted = t;
        },
        (frameTime, rafAt) => {
          entry.frameTime = frameTime;
          entry.rafAt = rafAt;
        },
      );
    }
  }

  const observer = new MutationObserver((records) => {
    if (probe.watches.size === 0) return;
    for (const record of records) {
      if (record.type === 'characterData') check(record.target);
      else record.addedNodes.forEach(check);
    }
  });
  const start = () => observer.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
  if (document.documentElement) start();
  else document.addEventListener('DOMContentLoaded', start);

  probe.watch = (text) => probe.watches.set(text, {});
  probe.unwatch = (text) => probe.watches.delete(text);

  // The floor under "arrival to painted": a one-node change made at random moments, with nothing
  // else to do, timed to the end of the frame that shows it just as the watched texts are. What it
  // takes is the wait for the frame plus the frame itself, which no page work can go below.
  // `started` holds, for each change, the time to the start of the animation frame that renders
  // it: the floor under an event's "arrival to frame start", which tells the page's own work for
  // the event apart from the wait for the frame and the frame's own cost.
  probe.frameFloors = async (count = 100) => {
    const node = document.createElement('div');
    node.style.cssText = 'position:fixed;left:0;bottom:0;width:2px;height:1px;overflow:hidden;font-size:1px';
    document.body.appendChild(node);
    const painted = [];
    const started = [];
    for (let i = 0; i < count; i += 1) {
      await new Promise((done) => setTimeout(done, 30 + Math.random() * 40));
      const changed = performance.now();
      node.textContent = String(i);
      painted.push(
        await new Promise((done) =>
          afterNextFrame(
            (t) => done(t - changed),
            (frameTime, rafAt) => started.push(rafAt - changed),
          ),
        ),
      );
    }
    node.remove();
    return { painted, started };
  };
  probe.frameFloor = async (count = 100) => (await probe.frameFloors(count)).painted;

  // The vsync interval: the median step between the times of `frames` animation frames in a row.
  probe.frameInterval = (frames = 30) =>
    new Promise((done) => {
      const times = [];
      const step = (t) => {
        times.push(t);
        if (times.length <= frames) return requestAnimationFrame(step);
        const steps = times.slice(1).map((time, i) => time - times[i]).sort((a, b) => a - b);
        done(steps[steps.length >> 1]);
      };
      requestAnimationFrame(step);
    });

  // The packets that arrived at or after `since`, and how many of them were state snapshots,
  // whole (type 8) or as changes (type 19); only kept bytes can be told.
  probe.arrivalsSince = (since) => {
    const late = probe.arrivals.filter((arrival) => arrival.t >= since);
    const snapshot = (arrival) => !!arrival.data && [8, 19].includes(typeOf(arrival.data));
    return {
      all: late.length,
      snapshots: late.filter(snapshot).length,
      bytes: late.reduce((sum, arrival) => sum + arrival.bytes, 0),
    };
  };

  // The first arrival at or after `since` whose bytes hold the text.
  probe.arrivalHolding = (text, since) => {
    const needle = new TextEncoder().encode(text);
    for (const arrival of probe.arrivals) {
      if (arrival.t < since || !arrival.data) continue;
      const bytes = new Uint8Array(arrival.data);
      outer: for (let i = 0; i + needle.length <= bytes.length; i += 1) {
        for (let j = 0; j < needle.length; j += 1) if (bytes[i + j] !== needle[j]) continue outer;
        return arrival.t;
      }
    }
    return undefined;
  };
})();
