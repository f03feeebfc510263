// The voice benchmark's floor: three bare pages in the same browser, each in its
// own context (its own renderer, like a user's page), that capture the same
// fake microphone with the interface's microphone constraints, send it as Opus
// to the other two over loopback peer connections and play the two remote
// streams through audio elements. No interface, no audio graph, no polling.
// The pages are served over HTTP on loopback; the benchmark relays their
// descriptions (ICE gathered first, so one offer and one answer per pair).
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Browser, BrowserContext, Page } from '@playwright/test';
import { MICROPHONE_CONSTRAINTS } from '../../../ui/voice/env';

const BARE_PAGE = `<!doctype html>
<meta charset="utf-8">
<title>bare call</title>
<script>
  const peers = new Map();
  let microphone = null;
  async function connection(id) {
    microphone ??= await navigator.mediaDevices.getUserMedia({ audio: ${JSON.stringify(MICROPHONE_CONSTRAINTS)} });
    const pc = new RTCPeerConnection({ iceServers: [] });
    for (const track of microphone.getAudioTracks()) pc.addTrack(track, microphone);
    pc.ontrack = (event) => {
      const audio = new Audio();
      audio.autoplay = true;
      audio.srcObject = event.streams[0];
      audio.play().catch(() => {});
      peers.get(id).audio = audio;
    };
    peers.set(id, { pc, audio: null });
    return pc;
  }
  function gathered(pc) {
    if (pc.iceGatheringState === 'complete') return Promise.resolve();
    return new Promise((resolve) => pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') resolve();
    }));
  }
  window.bareOffer = async (id) => {
    const pc = await connection(id);
    await pc.setLocalDescription(await pc.createOffer());
    await gathered(pc);
    return pc.localDescription.sdp;
  };
  window.bareAnswer = async (id, sdp) => {
    const pc = await connection(id);
    await pc.setRemoteDescription({ type: 'offer', sdp });
    await pc.setLocalDescription(await pc.createAnswer());
    await gathered(pc);
    return pc.localDescription.sdp;
  };
  window.bareAccept = (id, sdp) => peers.get(id).pc.setRemoteDescription({ type: 'answer', sdp });
  // Bytes of audio received on every connection, and whether every audio element plays.
  window.bareHeard = async () => {
    const heard = [];
    for (const { pc, audio } of peers.values()) {
      let bytes = 0;
      (await pc.getStats()).forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === 'audio') bytes += s.bytesReceived ?? 0;
      });
      heard.push({ bytes, playing: audio !== null && !audio.paused });
    }
    return heard;
  };
  window.bareHangUp = () => {
    for (const { pc, audio } of peers.values()) {
      pc.close();
      if (audio) audio.srcObject = null;
    }
    peers.clear();
    microphone?.getTracks().forEach((track) => track.stop());
    microphone = null;
  };
</script>
`;

/** What the bare page puts on its window. */
interface BareWindow {
  bareOffer(id: number): Promise<string>;
  bareAnswer(id: number, sdp: string): Promise<string>;
  bareAccept(id: number, sdp: string): Promise<void>;
  bareHeard(): Promise<Array<{ bytes: number; playing: boolean }>>;
  bareHangUp(): void;
}

export interface BareCall {
  readonly pages: Page[];
  /** Connects every pair and waits until each page hears both others. */
  connect(): Promise<void>;
  /** Closes every connection and stops the microphones. */
  hangUp(): Promise<void>;
  close(): Promise<void>;
}

function serve(): Promise<{ server: Server; url: string }> {
  const server = createServer((_request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    response.end(BARE_PAGE);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as AddressInfo;
      resolve({ server, url: `http://127.0.0.1:${port}/` });
    });
  });
}

export async function startBareCall(browser: Browser, users: number): Promise<BareCall> {
  const { server, url } = await serve();
  const contexts: BrowserContext[] = [];
  const pages: Page[] = [];
  for (let i = 0; i < users; i++) {
    const context = await browser.newContext();
    contexts.push(context);
    const page = await context.newPage();
    await page.goto(url);
    pages.push(page);
  }
  return {
    pages,
    async connect() {
      for (let a = 0; a < pages.length; a++) {
        for (let b = a + 1; b < pages.length; b++) {
          const offer = await pages[a]!.evaluate((id) => (window as unknown as BareWindow).bareOffer(id), b);
          const answer = await pages[b]!.evaluate(([id, sdp]) => (window as unknown as BareWindow).bareAnswer(id, sdp), [a, offer] as const);
          await pages[a]!.evaluate(([id, sdp]) => (window as unknown as BareWindow).bareAccept(id, sdp), [b, answer] as const);
        }
      }
      const end = Date.now() + 60_000;
      for (const page of pages) {
        for (;;) {
          const heard = await page.evaluate(() => (window as unknown as BareWindow).bareHeard());
          if (heard.length === pages.length - 1 && heard.every((h) => h.bytes > 0 && h.playing)) break;
          if (Date.now() > end) throw new Error(`a bare page does not hear both others: ${JSON.stringify(heard)}`);
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
      }
    },
    async hangUp() {
      for (const page of pages) await page.evaluate(() => (window as unknown as BareWindow).bareHangUp());
    },
    async close() {
      for (const context of contexts) await context.close().catch(() => undefined);
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
