// The voice panel's body while in a room: one tile per participant, the
// enlarged camera, the watched screen, and the row of voice controls.
import { useEffect, useRef, useState, useSyncExternalStore, type RefObject } from 'react';
import type { StateMirror, VoiceParticipant } from '../../codec';
import { IconHeadphonesOff, IconMaximize, IconMic, IconMicOff } from '../../controls/icons';
import { Avatar } from '../../dialogs/Avatar';
import { openDialog } from '../../dialogs/DialogHost';
import { buttonLike } from '../../shell/main/keys';
import { initialOf } from '../../shell/main/rows';
import { t } from '../../texts';
import type { StageVideo as StageVideoApi, VideoSnapshot } from '../sharing';
import { ScreenDialog } from './ScreenDialog';
import { StageVideo, toggleFullScreen } from './StageVideo';
import { VoiceControls } from './VoiceControls';
import './stage.css';

export interface VoiceStageProps {
  snapshot: Pick<StateMirror, 'activeVoiceRoomId' | 'voiceParticipants'>;
  video: StageVideoApi;
  onOpenProfile: (userId: string, anchor: HTMLElement) => void;
}

const flag = (on: boolean) => (on ? '' : undefined);

export function countClass(n: number): '1' | '2' | 'az' | 'cok' {
  if (n <= 1) return '1';
  if (n === 2) return '2';
  return n <= 4 ? 'az' : 'cok';
}

function cameraOf(p: VoiceParticipant, video: VideoSnapshot): MediaStream | null {
  return (p.isMe ? video.kamera : video.uzak.get(p.userId)?.kamera) ?? null;
}


function FullScreenButton({ view }: { view: RefObject<HTMLElement> }) {
  // The desktop program's web view leaves full screen on Escape only when the page asks.
  useEffect(() => {
    const leave = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && document.fullscreenElement) {
        (document.exitFullscreen?.() as Promise<void> | undefined)?.catch(() => {});
      }
    };
    document.addEventListener('keydown', leave);
    return () => document.removeEventListener('keydown', leave);
  }, []);
  return (
    <button
      type="button"
      className="pm-ikon"
      data-tam-ekran=""
      title={t('tamEkran')}
      aria-label={t('tamEkran')}
      onClick={() => toggleFullScreen(view.current)}
    >
      <IconMaximize size={16} />
    </button>
  );
}

function EnlargedCamera({ p, stream, shrink }: { p: VoiceParticipant; stream: MediaStream; shrink: () => void }) {
  const view = useRef<HTMLDivElement>(null);
  return (
    <div className="ses-buyuk" data-kamera-sahne="" ref={view}>
      <div className="ses-buyuk-video" title={t('kucult')} onClick={shrink}>
        <StageVideo stream={stream} mirrored={p.isMe} muted />
      </div>
      <div className="ses-buyuk-serit">
        <span className="ses-buyuk-ad">{p.username}</span>
        <FullScreenButton view={view} />
        <button type="button" className="pm-hayalet" data-kucult="" onClick={shrink}>
          {t('kucult')}
        </button>
      </div>
    </div>
  );
}

function WatchedScreen({ name, stream, deafened, stop }: { name: string; stream: MediaStream | null; deafened: boolean; stop: () => void }) {
  const view = useRef<HTMLDivElement>(null);
  return (
    <div className="ses-buyuk" data-yayin-sahne="" ref={view}>
      <div className="ses-buyuk-video">
        {stream ? <StageVideo stream={stream} muted={deafened} /> : <p className="ses-bekleniyor">{t('yayinBekleniyor')}</p>}
      </div>
      <div className="ses-buyuk-serit">
        <span className="canli-rozeti">{t('canli')}</span>
        <span className="ses-buyuk-ad">{name}</span>
        <FullScreenButton view={view} />
        <button type="button" className="pm-hayalet" data-izlemeyi-birak="" onClick={stop}>
          {t('izlemeyiBirak')}
        </button>
      </div>
    </div>
  );
}

interface TileProps {
  p: VoiceParticipant;
  camera: MediaStream | null;
  enlarged: boolean;
  watched: boolean;
  toggleEnlarged: () => void;
  watch: () => void;
  openProfile: (anchor: HTMLElement) => void;
}

function Tile({ p, camera, enlarged, watched, toggleEnlarged, watch, openProfile }: TileProps) {
  const silenced = p.selfMute || p.selfDeaf;
  const showCamera = p.selfVideo && camera !== null;
  return (
    <div className="ses-kutu" data-kullanici={p.userId} data-ben={flag(p.isMe)} data-profil-capa="" {...buttonLike(openProfile)}>
      {showCamera ? (
        <div
          className="ses-kutu-video"
          data-buyut={p.userId}
          data-buyuk={flag(enlarged)}
          title={enlarged ? t('kucult') : t('buyut')}
          onClick={(e) => {
            e.stopPropagation();
            toggleEnlarged();
          }}
        >
          <StageVideo stream={camera} mirrored={p.isMe} muted />
        </div>
      ) : (
        <span className="ses-ikon">
          <Avatar size={56} initial={initialOf(p.username)} src={p.avatar} mine={p.isMe} />
        </span>
      )}
      {p.selfStream && (
        <span className="ses-kutu-yayin">
          <span className="canli-rozeti">{p.isMe ? t('yayindasin') : t('canli')}</span>
          {!p.isMe && !watched && (
            <button
              type="button"
              className="pm-hayalet"
              data-izle={p.userId}
              onKeyDown={(e) => e.stopPropagation()}
              onClick={(e) => {
                e.stopPropagation();
                watch();
              }}
            >
              {t('izle')}
            </button>
          )}
        </span>
      )}
      <span className="ses-kutu-ad" data-kapali={flag(silenced)}>
        {p.selfDeaf ? (
          <IconHeadphonesOff size={14} className="ses-sagir" />
        ) : p.selfMute ? (
          <IconMicOff size={14} className="ses-susturulmus" />
        ) : (
          <IconMic size={14} className="ses-mikrofon" />
        )}
        <span>{p.username}</span>
      </span>
    </div>
  );
}

export function VoiceStage({ snapshot, video: api, onOpenProfile }: VoiceStageProps) {
  const video = useSyncExternalStore(api.subscribe, api.snapshot);
  const [enlargedId, setEnlargedId] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  if (snapshot.activeVoiceRoomId === '') return null;

  const participants = snapshot.voiceParticipants;
  const me = participants.find((p) => p.isMe);
  const enlarged = participants.find((p) => p.userId === enlargedId && p.selfVideo);
  const enlargedStream = enlarged ? cameraOf(enlarged, video) : null;
  const watchedId = video.izlenen;
  const streamer = watchedId === null ? undefined : participants.find((p) => p.userId === watchedId);

  return (
    <div className="panel-govde ses-govde" data-yuva="ses-sahnesi">
      <div className="ses-sahne" data-sayi={countClass(participants.length)} data-yayin={flag(watchedId !== null || enlargedStream !== null)}>
        {enlarged && enlargedStream && <EnlargedCamera p={enlarged} stream={enlargedStream} shrink={() => setEnlargedId(null)} />}
        {watchedId !== null && (
          <WatchedScreen
            name={streamer?.username ?? ''}
            stream={video.uzak.get(watchedId)?.ekran ?? null}
            deafened={me?.selfDeaf ?? false}
            stop={() => api.watch(null)}
          />
        )}
        <div className="ses-kutulari">
          {participants.map((p) => (
            <Tile
              key={p.userId}
              p={p}
              camera={cameraOf(p, video)}
              enlarged={enlargedId === p.userId}
              watched={watchedId === p.userId}
              toggleEnlarged={() => setEnlargedId((id) => (id === p.userId ? null : p.userId))}
              watch={() => api.watch(p.userId)}
              openProfile={(anchor) => onOpenProfile(p.userId, anchor)}
            />
          ))}
        </div>
        {participants.length === 1 && (
          <div className="ses-yalniz">
            <p>{t('odadaYalnizsin')}</p>
            <button type="button" className="pm-birincil" data-eylem="davet-et" onClick={() => openDialog('davet')}>
              {t('davetEt')}
            </button>
          </div>
        )}
      </div>
      {me && <VoiceControls me={me} participants={participants} video={video} api={api} openScreenDialog={() => setDialogOpen(true)} />}
      {dialogOpen && <ScreenDialog api={api} onClose={() => setDialogOpen(false)} />}
    </div>
  );
}
