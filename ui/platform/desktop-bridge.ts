// Adapter for the desktop program's injected bridge (see host-bridge.d.ts).
import { base64ToBytes, bytesToBase64 } from './base64';
import {
  argsToJson,
  makeChannel,
  rejectionText,
  type Answer,
  type Bridge,
  type ByteChannel,
  type DownloadEvent,
  type JsonValue,
  type UpdateHandle,
} from './bridge';
import { afterPaint } from './tasks';
import type {
  PelmarisHostAnswer,
  PelmarisHostBridge,
  PelmarisHostDownloadEvent,
  PelmarisHostUpdate,
} from './host-bridge';

/** Unwraps a host answer; a malformed one is a rejection, not a crash. */
export function readHostAnswer(answer: PelmarisHostAnswer | null | undefined): Answer {
  if (answer && answer.kind === 'bytes' && typeof answer.base64 === 'string') {
    try {
      return base64ToBytes(answer.base64);
    } catch {
      throw 'core yaniti cozulemedi: gecersiz base64';
    }
  }
  if (answer && answer.kind === 'json') return (answer.value ?? null) as JsonValue;
  throw 'core yaniti cozulemedi: bilinmeyen yanit bicimi';
}

function toDownloadEvent(event: PelmarisHostDownloadEvent): DownloadEvent {
  switch (event.event) {
    case 'Started':
      return { event: 'Started', data: { contentLength: event.data?.contentLength ?? null } };
    case 'Progress':
      return { event: 'Progress', data: { chunkLength: event.data?.chunkLength ?? 0 } };
    default:
      return { event: 'Finished' };
  }
}

function toUpdate(update: PelmarisHostUpdate): UpdateHandle {
  return {
    id: update.id,
    currentVersion: update.currentVersion,
    version: update.version,
    date: update.date ?? null,
    body: update.body ?? null,
    rawJson: (update.rawJson ?? null) as JsonValue,
  };
}

async function settle<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (reason) {
    throw rejectionText(reason);
  }
}

export function desktopBridge(host: PelmarisHostBridge): Bridge {
  const ignore = () => {};
  return {
    invoke: (command, args) =>
      settle(async () => readHostAnswer(await host.invoke(command, argsToJson(args)))),
    invokeRaw: (command, body, headers = {}) =>
      settle(async () => readHostAnswer(await host.invokeRaw(command, bytesToBase64(body), headers))),
    channel(onmessage = ignore): ByteChannel {
      let channel: ReturnType<typeof makeChannel> | undefined;
      // A host may deliver before openChannel returns; keep those in order.
      const early: Uint8Array[] = [];
      const id = host.openChannel((bytes, taken) => {
        // The next packet's work stays out of the frame that shows this one.
        afterPaint(taken);
        if (channel) channel.deliver(bytes);
        else early.push(bytes);
      });
      channel = makeChannel(id, onmessage, () => host.closeChannel(id));
      const opened = channel;
      if (early.length > 0) queueMicrotask(() => early.splice(0).forEach((b) => opened.deliver(b)));
      return channel;
    },
    listen: (event, handler) =>
      settle(async () => {
        const listenerId = await host.listen(event, (payload) => handler((payload ?? null) as JsonValue));
        return () => {
          host.unlisten(event, listenerId).catch((error: unknown) => {
            console.warn('Olay dinleyicisi kaldırılamadı:', error);
          });
        };
      }),
    setZoom: (factor) => settle(() => host.setZoom(factor)),
    updater: {
      check: () =>
        settle(async () => {
          const update = await host.updaterCheck();
          return update ? toUpdate(update) : null;
        }),
      download: (update, onEvent = ignore) =>
        settle(() => host.updaterDownload(update.id, (e) => onEvent(toDownloadEvent(e)))),
      install: (update) => settle(() => host.updaterInstall(update.id)),
      downloadAndInstall: (update, onEvent = ignore) =>
        settle(() => host.updaterDownloadAndInstall(update.id, (e) => onEvent(toDownloadEvent(e)))),
    },
    restart: () => settle(() => host.restart()),
    // The program serves the core's image scheme itself.
    imageAddress: (address) => address,
  };
}
