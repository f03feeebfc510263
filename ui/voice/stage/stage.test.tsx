import { act, render, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VoiceParticipant } from '../../codec';
import { coreApi } from '../../core/coreApi';
import { DialogHost } from '../../dialogs/DialogHost';
import { ack, errorEnvelope } from '../../dialogs/test-envelopes';
import { installBridge } from '../../platform';
import { FakeBridge } from '../../platform/fake-bridge';
import { prefKeys } from '../../prefs';
import { workArea } from '../../shell/main/layout';
import { snapshot } from '../../shell/main/test-snapshot';
import { recordingLog } from '../fakes';
import { VideoSharing } from '../sharing';
import { asMedia, FakeMesh, mediaStream, type FakeMediaStream } from '../video-fakes';
import { VoiceStage } from './VoiceStage';

type P = Partial<VoiceParticipant>;

let fake: FakeBridge;
let play: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  fake = new FakeBridge()
    .answer('voice_set_mute', ack(8))
    .answer('voice_leave', ack(8))
    .answer('voice_set_media', ack(8))
    .answer('make_invite', 'KOD123');
  installBridge(fake);
  play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
});

afterEach(() => {
  installBridge(null);
  vi.restoreAllMocks();
});

const me = (extra: P = {}): P => ({ userId: '1', username: 'ali', isMe: true, ...extra });
const other = (id: string, extra: P = {}): P => ({ userId: id, username: `kisi${id}`, ...extra });

function makeVideo() {
  const mesh = new FakeMesh('1').connect('2', '3', '4', '5');
  const getUserMedia = vi.fn(async () => asMedia(mediaStream('video')));
  const getDisplayMedia = vi.fn(async () => asMedia(mediaStream('video', 'audio')));
  const sharing = new VideoSharing({
    mesh,
    getUserMedia,
    getDisplayMedia,
    setMedia: (v, s) => coreApi.voiceSetMedia(v, s),
    preset: () => '720p60',
    log: recordingLog(),
  });
  return { mesh, sharing, getUserMedia, getDisplayMedia };
}

function show(participants: P[], video = makeVideo()) {
  const onOpenProfile = vi.fn();
  const snap = (list: P[], room = 'v1') => snapshot({ activeVoiceRoomId: room, voiceParticipants: list });
  const view = render(
    <>
      <VoiceStage snapshot={snap(participants)} video={video.sharing} onOpenProfile={onOpenProfile} />
      <DialogHost baseUrl="http://127.0.0.1:8080" />
    </>,
  );
  const rerender = (list: P[], room?: string) =>
    view.rerender(
      <>
        <VoiceStage snapshot={snap(list, room)} video={video.sharing} onOpenProfile={onOpenProfile} />
        <DialogHost baseUrl="http://127.0.0.1:8080" />
      </>,
    );
  const q = (selector: string) => document.querySelector<HTMLElement>(selector);
  const all = (selector: string) => Array.from(document.querySelectorAll<HTMLElement>(selector));
  const list = snap(participants).voiceParticipants;
  video.sharing.keepParticipants(list, list.find((p) => p.isMe));
  return { user: userEvent.setup(), ...view, rerender, q, all, onOpenProfile, video };
}

/** A remote camera (or screen) declared and arrived from a peer. */
function arrive(sharing: VideoSharing, peer: string, kind: 'kamera' | 'ekran'): FakeMediaStream {
  const stream = mediaStream('video');
  act(() => {
    sharing.handleSignal(peer, { op: 'tanim', akis: stream.id, tur: kind });
    sharing.handleTrack(peer, { track: stream.tracks[0], streams: [stream] } as unknown as RTCTrackEvent);
  });
  return stream;
}

const commands = () => fake.calls.filter((c) => c.command.startsWith('voice_')).map((c) => [c.command, c.args]);
const srcOf = (el: Element | null) => (el as HTMLVideoElement & { srcObject?: unknown })?.srcObject;

describe('stage layout', () => {
  it.each([
    [1, '1'],
    [2, '2'],
    [3, 'az'],
    [4, 'az'],
    [5, 'cok'],
    [7, 'cok'],
  ])('%i participants: data-sayi %s, one tile each in the given order', (n, value) => {
    const list = [me(), ...Array.from({ length: n - 1 }, (_, i) => other(String(i + 2)))];
    const s = show(list);
    expect(s.q('.ses-sahne')).toHaveAttribute('data-sayi', value);
    expect(s.all('.ses-kutu').map((e) => e.dataset.kullanici)).toEqual(list.map((p) => p.userId));
    expect(s.q('.ses-kutu[data-ben]')?.dataset.kullanici).toBe('1');
    expect(s.q('.ses-yalniz') !== null).toBe(n === 1);
  });

  it('alone: the invite prompt opens the invite dialog', async () => {
    const s = show([me()]);
    expect(s.q('.ses-yalniz')).toHaveTextContent('Odada şimdilik yalnızsın');
    await s.user.click(s.q('[data-eylem="davet-et"]')!);
    await waitFor(() => expect(fake.callsOf('make_invite')).toHaveLength(1));
  });

  it.each<[string, P, string, string]>([
    ['a deafened', { selfDeaf: true, selfMute: true }, 'ses-sagir', ''],
    ['a muted', { selfMute: true }, 'ses-susturulmus', ''],
    ['an open', {}, 'ses-mikrofon', 'none'],
  ])('%s participant: name line icon and mark', (_name, flags, icon, open) => {
    const s = show([me(), other('2', flags)]);
    const line = s.q('[data-kullanici="2"] .ses-kutu-ad')!;
    expect(line).toHaveTextContent('kisi2');
    expect(Array.from(line.querySelectorAll('svg'), (svg) => svg.getAttribute('class'))).toEqual([`ikon ${icon}`]);
    expect(line.hasAttribute('data-kapali')).toBe(open === '');
  });

  it('a tile opens the profile card by click, Enter and Space', async () => {
    const s = show([me(), other('2')]);
    const tile = s.q('[data-kullanici="2"]')!;
    await s.user.click(tile);
    tile.focus();
    await s.user.keyboard('{Enter}');
    await s.user.keyboard(' ');
    expect(s.onOpenProfile.mock.calls).toEqual([
      ['2', tile],
      ['2', tile],
      ['2', tile],
    ]);
    expect(tile).toHaveAttribute('tabindex', '0');
    expect(tile).toHaveAttribute('data-profil-capa');
  });
});

describe('cameras on the stage', () => {
  it('a camera whose stream has not arrived shows the avatar, then the video, unmirrored', () => {
    const s = show([me(), other('2', { selfVideo: true })]);
    expect(s.q('[data-kullanici="2"] .ses-ikon .avatar')).not.toBeNull();
    expect(s.q('[data-kullanici="2"] video')).toBeNull();
    const stream = arrive(s.video.sharing, '2', 'kamera');
    const video = s.q('[data-kullanici="2"] [data-buyut="2"] video')!;
    expect(srcOf(video)).toBe(stream);
    expect(video).not.toHaveAttribute('data-ayna');
    expect((video as HTMLVideoElement).muted).toBe(true);
    expect(s.q('[data-kullanici="2"] .ses-ikon')).toBeNull();
  });

  it('a stream without the selfVideo flag is not shown', () => {
    const s = show([me(), other('2')]);
    arrive(s.video.sharing, '2', 'kamera');
    expect(s.q('[data-kullanici="2"] video')).toBeNull();
  });

  it('clicking a tile\'s video enlarges it without opening the card; again shrinks it', async () => {
    const s = show([me(), other('2', { selfVideo: true })]);
    const stream = arrive(s.video.sharing, '2', 'kamera');
    const wrap = s.q('[data-buyut="2"]')!;
    expect(wrap).toHaveAttribute('title', 'Büyüt');
    await s.user.click(wrap);
    expect(s.onOpenProfile).not.toHaveBeenCalled();
    expect(s.q('[data-buyut="2"]')).toHaveAttribute('data-buyuk');
    expect(s.q('[data-buyut="2"]')).toHaveAttribute('title', 'Küçült');
    expect(s.q('.ses-sahne')).toHaveAttribute('data-yayin');
    const view = s.q('[data-kamera-sahne]')!;
    expect(view).toHaveTextContent('kisi2');
    expect(srcOf(view.querySelector('video'))).toBe(stream);
    expect(view.compareDocumentPosition(s.q('.ses-kutulari')!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    await s.user.click(s.q('[data-buyut="2"]')!);
    expect(s.q('[data-kamera-sahne]')).toBeNull();
    expect(s.q('.ses-sahne')).not.toHaveAttribute('data-yayin');
  });

  it.each([
    ['the shrink button', '[data-kamera-sahne] [data-kucult]'],
    ['the video area', '[data-kamera-sahne] .ses-buyuk-video'],
  ])('%s shrinks the enlarged view', async (_name, selector) => {
    const s = show([me(), other('2', { selfVideo: true })]);
    arrive(s.video.sharing, '2', 'kamera');
    await s.user.click(s.q('[data-buyut="2"]')!);
    await s.user.click(s.q(selector)!);
    expect(s.q('[data-kamera-sahne]')).toBeNull();
  });

  it('the enlarged view goes when the camera is turned off', async () => {
    const s = show([me(), other('2', { selfVideo: true })]);
    arrive(s.video.sharing, '2', 'kamera');
    await s.user.click(s.q('[data-buyut="2"]')!);
    s.rerender([me(), other('2')]);
    expect(s.q('[data-kamera-sahne]')).toBeNull();
  });

  it.each<[string, (s: ReturnType<typeof show>) => void]>([
    ['the camera is turned off', (s) => s.rerender([me(), other('2')])],
    ['the room is left', (s) => s.rerender([], '')],
  ])('a video taken off the stage when %s lets go of its stream', (_name, takeOff) => {
    const s = show([me(), other('2', { selfVideo: true })]);
    const stream = arrive(s.video.sharing, '2', 'kamera');
    const video = s.q('[data-kullanici="2"] video');
    expect(srcOf(video)).toBe(stream);
    takeOff(s);
    expect(s.q('[data-kullanici="2"] video')).toBeNull();
    expect(srcOf(video)).toBeNull();
  });

  it('the own camera is mirrored on the tile and in the enlarged view', async () => {
    const s = show([me(), other('2')]);
    await s.user.click(s.q('[data-kamera-dugme]')!);
    await waitFor(() => expect(s.video.sharing.snapshot().kamera).not.toBeNull());
    s.rerender([me({ selfVideo: true }), other('2')]);
    expect(s.q('[data-kullanici="1"] video')).toHaveAttribute('data-ayna');
    await s.user.click(s.q('[data-buyut="1"]')!);
    expect(s.q('[data-kamera-sahne] video')).toHaveAttribute('data-ayna');
  });

  it('a refused playback is only a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    play.mockRejectedValue(new Error('izin yok'));
    const s = show([me(), other('2', { selfVideo: true })]);
    arrive(s.video.sharing, '2', 'kamera');
    await waitFor(() => expect(warn).toHaveBeenCalledWith('[goruntu] video oynatilamadi', expect.any(Error)));
  });
});

describe('screens on the stage', () => {
  it('a streamer\'s tile has a live badge and a watch button that does not open the card', async () => {
    const s = show([me(), other('2', { selfStream: true })]);
    const tile = s.q('[data-kullanici="2"]')!;
    expect(tile.querySelector('.canli-rozeti')).toHaveTextContent('CANLI');
    await s.user.click(tile.querySelector('[data-izle="2"]')!);
    expect(s.onOpenProfile).not.toHaveBeenCalled();
    expect(s.video.mesh.videoSent()).toEqual(['2 izle ekran']);
    expect(s.q('[data-izle="2"]')).toBeNull();
    const view = s.q('[data-yayin-sahne]')!;
    expect(view).toHaveTextContent('Yayın bağlanıyor…');
    expect(view).toHaveTextContent('kisi2');
    expect(s.q('.ses-sahne')).toHaveAttribute('data-yayin');
    const stream = arrive(s.video.sharing, '2', 'ekran');
    const video = view.querySelector<HTMLVideoElement>('video')!;
    expect(srcOf(video)).toBe(stream);
    expect(video.muted).toBe(false);
    await s.user.click(s.q('[data-izlemeyi-birak]')!);
    expect(s.q('[data-yayin-sahne]')).toBeNull();
    expect(s.video.mesh.videoSent()).toEqual(['2 izle ekran', '2 birak ekran']);
  });

  it('the watched screen plays at the saved level, and is muted while deafened', async () => {
    window.localStorage.setItem(prefKeys.duzey, '40');
    const s = show([me(), other('2', { selfStream: true })]);
    await s.user.click(s.q('[data-izle="2"]')!);
    arrive(s.video.sharing, '2', 'ekran');
    const video = () => s.q('[data-yayin-sahne] video') as HTMLVideoElement;
    expect(video().volume).toBeCloseTo(0.4);
    s.rerender([me({ selfDeaf: true }), other('2', { selfStream: true })]);
    expect(video().muted).toBe(true);
  });

  it('the own tile says you are live and has no watch button', () => {
    const s = show([me({ selfStream: true }), other('2')]);
    expect(s.q('[data-kullanici="1"] .canli-rozeti')).toHaveTextContent('Yayındasın');
    expect(s.q('[data-izle]')).toBeNull();
  });
});

describe('voice controls', () => {
  const button = (s: ReturnType<typeof show>, n: number) => s.all('.ses-kontrol button')[n]!;

  it.each<[string, P, number, unknown]>([
    ['mute', {}, 0, { selfMute: true, selfDeaf: false }],
    ['un-mute', { selfMute: true }, 0, { selfMute: false, selfDeaf: false }],
    ['un-mute while deafened also un-deafens', { selfMute: true, selfDeaf: true }, 0, { selfMute: false, selfDeaf: false }],
    ['deafen keeps the mute flag', { selfMute: true }, 1, { selfMute: true, selfDeaf: true }],
    ['un-deafen', { selfDeaf: true }, 1, { selfMute: false, selfDeaf: false }],
  ])('%s', async (_name, flags, index, args) => {
    const s = show([me(flags), other('2')]);
    await s.user.click(button(s, index));
    await waitFor(() => expect(commands()).toEqual([['voice_set_mute', args]]));
  });

  it.each<[string, P, string, string, boolean, boolean]>([
    ['open', {}, 'Sustur', 'Sağırlaştır', false, false],
    ['muted', { selfMute: true }, 'Sesi aç', 'Sağırlaştır', true, false],
    ['deafened', { selfDeaf: true }, 'Sesi aç', 'Sağırlığı kaldır', true, true],
  ])('%s: titles and marks', (_name, flags, muteTitle, deafTitle, silenced, deaf) => {
    const s = show([me(flags), other('2')]);
    expect(button(s, 0)).toHaveAttribute('title', muteTitle);
    expect(button(s, 0)).toHaveAttribute('aria-pressed', String(silenced));
    expect(button(s, 0).hasAttribute('data-kapali')).toBe(silenced);
    expect(button(s, 1)).toHaveAttribute('title', deafTitle);
    expect(button(s, 1)).toHaveAttribute('aria-pressed', String(deaf));
  });

  it('the camera button starts and stops the camera with its announcement', async () => {
    const s = show([me(), other('2')]);
    const cam = () => s.q('[data-kamera-dugme]')!;
    expect(cam()).toHaveAttribute('title', 'Kamerayı aç');
    await s.user.click(cam());
    await waitFor(() => expect(cam()).toHaveAttribute('data-acik'));
    expect(cam()).toHaveAttribute('aria-pressed', 'true');
    expect(cam()).toHaveAttribute('title', 'Kamerayı kapat');
    await s.user.click(cam());
    await waitFor(() => expect(cam()).not.toHaveAttribute('data-acik'));
    await waitFor(() =>
      expect(commands()).toEqual([
        ['voice_set_media', { selfVideo: true, selfStream: false }],
        ['voice_set_media', { selfVideo: false, selfStream: false }],
      ]),
    );
  });

  it.each([
    ['a refused camera', 'camera', () => Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' }), 'Permission denied'],
    ['a refused announcement', 'core', () => null, 'Ses durumu reddedildi'],
  ])('%s opens the error dialog', async (_name, where, error, text) => {
    const video = makeVideo();
    const e = error();
    if (where === 'camera') video.getUserMedia.mockRejectedValueOnce(e);
    else fake.answer('voice_set_media', errorEnvelope(5, 'Ses durumu reddedildi'));
    const s = show([me(), other('2')], video);
    await s.user.click(s.q('[data-kamera-dugme]')!);
    await waitFor(() => expect(document.querySelector('dialog')).toHaveTextContent(text));
    expect(s.q('[data-kamera-dugme]')).not.toHaveAttribute('data-acik');
  });

  it('the screen button is disabled while someone else streams; the streamer\'s own stops the share', async () => {
    const s = show([me(), other('2', { selfStream: true })]);
    const screen = () => s.q('[data-ekran-dugme]')!;
    expect(screen()).toBeDisabled();
    expect(screen()).toHaveAttribute('title', 'Odada zaten bir yayın var; aynı anda tek yayın olabilir.');
    expect(screen()).toHaveAttribute('aria-label', 'Ekranını paylaş');

    const t = show([me({ selfStream: true }), other('2')]);
    await act(async () => {
      await t.video.sharing.startScreen();
    });
    const own = t.all('[data-ekran-dugme]')[1]!;
    expect(own).toBeEnabled();
    expect(own).toHaveAttribute('data-acik');
    expect(own).toHaveAttribute('title', 'Yayını durdur');
    fake.calls.length = 0;
    await t.user.click(own);
    await waitFor(() => expect(commands()).toEqual([['voice_set_media', { selfVideo: false, selfStream: false }]]));
  });

  it('leave sends voice_leave and then takes the layout step', async () => {
    const after = vi.spyOn(workArea, 'afterLeavingVoice');
    const s = show([me(), other('2')]);
    const leave = s.q('.ses-kontrol [data-tehlike]')!;
    expect(leave).toHaveAttribute('title', 'Ses kanalından ayrıl');
    await s.user.click(leave);
    await waitFor(() => expect(after).toHaveBeenCalled());
    expect(commands()).toEqual([['voice_leave', {}]]);
  });

  it('there are no controls without the own participant, and no stage outside a room', () => {
    const s = show([other('2'), other('3')]);
    expect(s.q('.ses-kontrol')).toBeNull();
    const outside = render(<VoiceStage snapshot={snapshot({})} video={makeVideo().sharing} onOpenProfile={() => {}} />);
    expect(outside.container).toBeEmptyDOMElement();
  });
});

describe('screen dialog', () => {
  async function open(saved: string | null = null) {
    if (saved !== null) window.localStorage.setItem(prefKeys.yayinKalitesi, saved);
    const s = show([me(), other('2')]);
    await s.user.click(s.q('[data-ekran-dugme]')!);
    const dialog = s.q('dialog[data-pencere="yayin"]')!;
    return { ...s, dialog };
  }
  const checked = (d: HTMLElement) => d.querySelector<HTMLInputElement>('input[name="yayin-kalitesi"]:checked')?.value;

  it('offers both presets in order with the saved one chosen, the start button focused', async () => {
    const { dialog } = await open('1080p30');
    expect(dialog).toHaveAccessibleName('Yayın başlat');
    const cards = Array.from(dialog.querySelectorAll('.tur-karti'), (c) => c.textContent);
    expect(cards).toEqual([
      'Akıcı720p · 60 fpsOyunlar ve hızlı hareket için',
      'Net1080p · 30 fpsYazı ve ayrıntı için',
    ]);
    expect(checked(dialog)).toBe('1080p30');
    expect(document.activeElement).toBe(dialog.querySelector('[data-eylem="ekran-sec"]'));
  });

  // The desktop program's engine shares the whole primary screen without a picker; a browser
  // opens its own picker (with its system-audio box) after the dialog.
  it.each([
    [
      'a browser',
      false,
      'Paylaşacağın ekranı ya da pencereyi bir sonraki adımda seçeceksin.',
      'Bilgisayarın sesini de paylaşmak için seçim penceresinde sistem sesini paylaş kutusunu işaretle.',
      'Ekran seç',
    ],
    [
      'the desktop program',
      true,
      'Birincil ekranının tamamı paylaşılır; tek bir pencere ya da başka bir ekran seçilemez.',
      'Seçim penceresi açılmaz: bilgisayarın sesi, ses sistemin izin verdiğinde ekranla birlikte kendiliğinden paylaşılır.',
      'Paylaşmaya başla',
    ],
  ])('in %s says what will be shared', async (_host, desktop, description, audio, start) => {
    if (desktop) window.__PELMARIS_BRIDGE__ = {} as NonNullable<Window['__PELMARIS_BRIDGE__']>;
    try {
      const { dialog } = await open();
      expect(dialog.querySelector('.pencere-aciklama')).toHaveTextContent(description);
      expect(dialog.querySelector('.yayin-ipucu p')).toHaveTextContent(audio);
      expect(dialog.querySelector('[data-eylem="ekran-sec"]')).toHaveTextContent(start);
    } finally {
      delete window.__PELMARIS_BRIDGE__;
    }
  });

  it('choosing a screen saves the preset, closes and starts the share with it', async () => {
    const s = await open();
    expect(checked(s.dialog)).toBe('720p60');
    await s.user.click(s.dialog.querySelectorAll<HTMLInputElement>('input[name="yayin-kalitesi"]')[1]!);
    await s.user.click(s.dialog.querySelector('[data-eylem="ekran-sec"]')!);
    expect(window.localStorage.getItem(prefKeys.yayinKalitesi)).toBe('1080p30');
    expect(s.q('dialog[data-pencere="yayin"]')).toBeNull();
    await waitFor(() => expect(commands()).toEqual([['voice_set_media', { selfVideo: false, selfStream: true }]]));
    expect(s.q('[data-ekran-dugme]')).toHaveAttribute('data-acik');
  });

  it.each([
    ['Cancel', (d: HTMLElement, u: ReturnType<typeof userEvent.setup>) => u.click(Array.from(d.querySelectorAll('button')).find((b) => b.textContent === 'Vazgeç')!)],
    ['the close button', (d: HTMLElement, u: ReturnType<typeof userEvent.setup>) => u.click(d.querySelector('.pencere-kapat')!)],
    ['Escape', (_d: HTMLElement, u: ReturnType<typeof userEvent.setup>) => u.keyboard('{Escape}')],
  ])('%s closes without sharing or saving', async (_name, close) => {
    const s = await open();
    await close(s.dialog, s.user);
    expect(s.q('dialog[data-pencere="yayin"]')).toBeNull();
    expect(s.video.getDisplayMedia).not.toHaveBeenCalled();
    expect(window.localStorage.getItem(prefKeys.yayinKalitesi)).toBeNull();
  });

  it('a cancelled picker shows nothing; another failure opens the error dialog', async () => {
    const s = await open();
    s.video.getDisplayMedia.mockRejectedValueOnce(Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' }));
    await s.user.click(s.dialog.querySelector('[data-eylem="ekran-sec"]')!);
    await waitFor(() => expect(s.video.getDisplayMedia).toHaveBeenCalledTimes(1));
    expect(document.querySelector('dialog')).toBeNull();
    s.video.getDisplayMedia.mockRejectedValueOnce(Object.assign(new Error('Could not start video source'), { name: 'NotReadableError' }));
    await s.user.click(s.q('[data-ekran-dugme]')!);
    await s.user.click(s.q('[data-eylem="ekran-sec"]')!);
    await waitFor(() => expect(document.querySelector('dialog')).toHaveTextContent('Could not start video source'));
    expect(commands()).toEqual([]);
  });

  it('a capture the webview refuses opens the error dialog instead of closing silently', async () => {
    const s = await open();
    s.video.getDisplayMedia.mockRejectedValueOnce(Object.assign(new Error('Invalid state'), { name: 'NotAllowedError' }));
    await s.user.click(s.dialog.querySelector('[data-eylem="ekran-sec"]')!);
    await waitFor(() => expect(document.querySelector('dialog')).toHaveTextContent('Invalid state'));
    expect(commands()).toEqual([]);
  });
});

describe('full screen', () => {
  const doc = document as Document & { fullscreenElement: Element | null; exitFullscreen: () => Promise<void> };

  it('asks full screen for its view, leaves it when something is shown, and ignores a refusal', async () => {
    const s = show([me(), other('2', { selfStream: true })]);
    await s.user.click(s.q('[data-izle="2"]')!);
    const view = s.q('[data-yayin-sahne]')! as HTMLElement & { requestFullscreen: () => Promise<void> };
    const request = vi.fn(() => Promise.reject(new Error('reddedildi')));
    view.requestFullscreen = request;
    const exit = vi.fn(() => Promise.resolve());
    Object.defineProperty(doc, 'exitFullscreen', { value: exit, configurable: true });
    const button = view.querySelector<HTMLElement>('[data-tam-ekran]')!;
    expect(button).toHaveAttribute('title', 'Tam ekran');
    expect(button).toHaveAccessibleName('Tam ekran');
    await s.user.click(button);
    expect(request).toHaveBeenCalledTimes(1);
    Object.defineProperty(doc, 'fullscreenElement', { value: view, configurable: true });
    await s.user.click(button);
    expect(exit).toHaveBeenCalledTimes(1);
    expect(request).toHaveBeenCalledTimes(1);
    Object.defineProperty(doc, 'fullscreenElement', { value: null, configurable: true });
  });

  it('Escape leaves full screen, and does nothing when nothing is shown in it', async () => {
    const s = show([me(), other('2', { selfStream: true })]);
    await s.user.click(s.q('[data-izle="2"]')!);
    const view = s.q('[data-yayin-sahne]')!;
    const exit = vi.fn(() => Promise.resolve());
    Object.defineProperty(doc, 'exitFullscreen', { value: exit, configurable: true });
    await s.user.keyboard('{Escape}');
    expect(exit).not.toHaveBeenCalled();
    Object.defineProperty(doc, 'fullscreenElement', { value: view, configurable: true });
    await s.user.keyboard('{Escape}');
    expect(exit).toHaveBeenCalledTimes(1);
    Object.defineProperty(doc, 'fullscreenElement', { value: null, configurable: true });
  });

  it('an unmuted video plays on the saved output device', async () => {
    window.localStorage.setItem(prefKeys.cikis, 'hoparlor-2');
    const sinks: string[] = [];
    Object.defineProperty(HTMLMediaElement.prototype, 'setSinkId', {
      value: (id: string) => {
        sinks.push(id);
        return Promise.reject(new Error('cihaz yok'));
      },
      configurable: true,
    });
    const s = show([me(), other('2', { selfStream: true, selfVideo: true })]);
    arrive(s.video.sharing, '2', 'kamera');
    await s.user.click(s.q('[data-izle="2"]')!);
    arrive(s.video.sharing, '2', 'ekran');
    expect(sinks).toEqual(['hoparlor-2']); // the muted camera video gets none
    delete (HTMLMediaElement.prototype as { setSinkId?: unknown }).setSinkId;
  });
});
