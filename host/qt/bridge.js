// The page's side of the desktop bridge, injected before any page script runs. It is wrapped
// together with qwebchannel.js in one function, so neither leaks names into the page; only
// window.__PELMARIS_BRIDGE__ is defined, and only on our own page.
'use strict';
if (location.origin !== PELMARIS_ORIGIN || window.top !== window) return;

let host = null;
const waiting = [];
const pending = new Map();
const channels = new Map();
const listeners = new Map();
const progress = new Map();
let nextCall = 1;
let nextChannel = 1;
let nextListener = 1;

function withHost(work) {
  if (host) work(host);
  else waiting.push(work);
}

function settle(id, text) {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  progress.delete(id);
  let answer;
  try {
    answer = JSON.parse(text);
  } catch (error) {
    call.reject('kopru yaniti cozulemedi');
    return;
  }
  if (answer && answer.ok === true) call.resolve(answer.value === undefined ? null : answer.value);
  else call.reject(String(answer && answer.error !== undefined ? answer.error : 'bilinmeyen hata'));
}

// onProgress hears the call's progress reports until it settles.
function request(operation, payload, onProgress) {
  return new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    if (onProgress) progress.set(id, onProgress);
    let text;
    try {
      text = JSON.stringify(payload === undefined ? null : payload);
    } catch (error) {
      pending.delete(id);
      progress.delete(id);
      reject('arguman JSON degil: ' + String(error));
      return;
    }
    withHost((h) => h.request(id, operation, text));
  });
}

// A channel's packets come one per pull; asking for the next packet tells the host the page took
// the one before, and only then does the host send it. Each pull names how many packets the page
// received: a packet lost on its way (the transfer failed after the host gave it) is not counted,
// so the pull after it gets that packet again. A channel the host does not have is answered as
// gone, and the page stops asking for it.
//
// A pull is a call over the web channel, answered by a signal that carries the packet as base64
// (cheap for the small packets most events bring), where the host has that call; a packet too
// large for it, and every packet where the host has no such call, comes as the raw bytes of a
// request to our own scheme.
const pushedPull = { abort() {} };

function pull(id) {
  const channel = channels.get(id);
  if (!channel) return;
  if (host && typeof host.pullPacket === 'function' && !channel.fetchNext) {
    channel.request = pushedPull;
    host.pullPacket(id, channel.received);
    return;
  }
  channel.fetchNext = false;
  fetchPacket(id, channel);
}

function fetchPacket(id, channel) {
  const request = new XMLHttpRequest();
  channel.request = request;
  request.open('GET', PELMARIS_ORIGIN + '/bridge/channel/' + id + '?received=' + channel.received);
  request.responseType = 'arraybuffer';
  request.onload = () => {
    if (channels.get(id) !== channel) return;
    channel.request = null;
    if (isChannelGone(request)) {
      forgetGone(id, reasonOf(request));
      return;
    }
    if (request.status !== 200 || !(request.response instanceof ArrayBuffer)) {
      console.error('kanal ' + id + ' paketi alinamadi: ' + request.status);
      retryLater(id, channel);
      return;
    }
    hand(id, channel, new Uint8Array(request.response));
  };
  // A transfer error (the host failed or aborted the request, or its answer was lost on the way)
  // must not leave an open channel without packets for good: ask again.
  request.onerror = () => {
    if (channels.get(id) !== channel) return;
    channel.request = null;
    retryLater(id, channel);
  };
  request.send();
}

// The host does not have the channel (it closed it, or never had it): asking again cannot bring
// packets, so the page forgets it and says so once.
function forgetGone(id, reason) {
  channels.delete(id);
  console.error('kanal ' + id + ' kapandi: ' + reason);
}

// The packet goes to the channel's handler, which says when it took it.
function hand(id, channel, bytes) {
  channel.received += 1;
  let told = false;
  const taken = () => {
    if (told) return;
    told = true;
    pull(id);
  };
  try {
    channel.onMessage(bytes, taken);
  } catch (error) {
    taken();
    throw error;
  }
}

// The channel's pull over the web channel brought a packet; one the page did not wait for (its
// channel closed meanwhile) is dropped.
function pushed(id, base64) {
  const channel = channels.get(id);
  if (!channel || channel.request !== pushedPull) return;
  channel.request = null;
  let bytes;
  try {
    const text = atob(base64);
    bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  } catch (error) {
    // Not received: the next pull names the same count, and the host hands the packet again.
    console.error('kanal ' + id + ' paketi cozulemedi');
    retryLater(id, channel);
    return;
  }
  hand(id, channel, bytes);
}

function pullRefused(id, outcome, reason) {
  const channel = channels.get(id);
  if (!channel || channel.request !== pushedPull) return;
  channel.request = null;
  if (outcome === 'gone') {
    forgetGone(id, reason);
  } else if (outcome === 'fetch') {
    channel.fetchNext = true;
    pull(id);
  } else {
    retryLater(id, channel);
  }
}

// The host's answer for a channel it does not have: its own content type, a short reason as body.
function isChannelGone(request) {
  const type = request.getResponseHeader('Content-Type') || '';
  return type.split(';')[0].trim().toLowerCase() === PELMARIS_CHANNEL_GONE;
}

function reasonOf(request) {
  try {
    return new TextDecoder().decode(request.response);
  } catch (error) {
    return '';
  }
}

function retryLater(id, channel) {
  setTimeout(() => {
    if (channels.get(id) === channel && !channel.request) pull(id);
  }, 1000);
}

function connect(attempt) {
  const transport = window.qt && window.qt.webChannelTransport;
  if (!transport) {
    if (attempt < 500) setTimeout(() => connect(attempt + 1), 10);
    return;
  }
  new QWebChannel(transport, (channel) => {
    const object = channel.objects.pelmaris;
    object.callAnswered.connect(settle);
    object.updaterProgress.connect((id, eventText) => {
      const onProgress = progress.get(id);
      if (!onProgress) return;
      try {
        onProgress(JSON.parse(eventText));
      } catch (error) {
        console.error(error);
      }
    });
    if (object.packetPushed) object.packetPushed.connect(pushed);
    if (object.pullRefused) object.pullRefused.connect(pullRefused);
    object.eventRaised.connect((name, payloadText) => {
      const handlers = listeners.get(name);
      if (!handlers) return;
      let payload = null;
      try {
        payload = JSON.parse(payloadText);
      } catch (error) {
        return;
      }
      for (const handler of Array.from(handlers.values())) {
        try {
          handler(payload);
        } catch (error) {
          console.error(error);
        }
      }
    });
    host = object;
    waiting.splice(0).forEach((work) => work(object));
  });
}
connect(0);

const bridge = {
  protocol: 1,
  // The chat server the interface sends with its commands, chosen by the program.
  serverUrl: PELMARIS_SERVER_URL,
  invoke: (command, args) => request('invoke', { command: String(command), args: args }),
  invokeRaw: (command, bodyBase64, headers) =>
    request('invokeRaw', { command: String(command), body: String(bodyBase64), headers: headers || {} }),
  openChannel(onMessage) {
    const id = nextChannel++;
    channels.set(id, { onMessage: onMessage, request: null, received: 0, fetchNext: false });
    withHost((h) =>
      h.openChannel(id, (opened) => {
        if (opened) pull(id);
      }),
    );
    return id;
  },
  closeChannel(id) {
    const channel = channels.get(id);
    if (!channel) return;
    channels.delete(id);
    if (channel.request) channel.request.abort();
    withHost((h) => h.closeChannel(id));
  },
  listen(event, handler) {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(id);
  },
  unlisten(event, listenerId) {
    const handlers = listeners.get(event);
    if (handlers) handlers.delete(listenerId);
    return Promise.resolve();
  },
  setZoom: (factor) => request('setZoom', { factor: factor }).then(() => undefined),
  updaterCheck: () => request('updaterCheck', {}),
  updaterDownload: (id, onProgress) =>
    request('updaterDownload', { id: id }, onProgress).then(() => undefined),
  updaterInstall: (id) => request('updaterInstall', { id: id }).then(() => undefined),
  updaterDownloadAndInstall: (id, onProgress) =>
    request('updaterDownloadAndInstall', { id: id }, onProgress).then(() => undefined),
  restart: () => request('restart', {}).then(() => undefined),
};
Object.defineProperty(window, '__PELMARIS_BRIDGE__', {
  value: Object.freeze(bridge),
  writable: false,
  configurable: false,
  enumerable: false,
});
