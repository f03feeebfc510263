// The one host of the moderation dialogs and the notices dialog, mounted once
// by the main shell. Others open a dialog through `openModeration`.
import { useEffect, useState, type ReactNode } from 'react';
import type { Notice, StateMirror } from '../codec';
import { useSnapshotStore, useStoreSelector, type SnapshotStore } from '../state/store';
import { ModerationConfirm } from './ModerationConfirm';
import { NoticesDialog } from './NoticesDialog';
import { ReportDialog } from './ReportDialog';
import { DEFAULT_DURATION, requestKey, type Duration, type ModerationRequest } from './requests';

type Opener = (request: ModerationRequest) => void;
let registered: Opener | null = null;

/** Opens a moderation dialog, replacing the open one; does nothing while no host is mounted. */
export function openModeration(request: ModerationRequest): void {
  registered?.(request);
}

export interface ModerationHostProps {
  /** The snapshot the notices come from (the surrounding provider's store by default). */
  store?: SnapshotStore;
}

const NO_NOTICES: readonly Notice[] = [];
const noticesOf = (snapshot: StateMirror | null) => snapshot?.notices ?? NO_NOTICES;

export function ModerationHost({ store }: ModerationHostProps) {
  const provided = useSnapshotStore();
  const [request, setRequest] = useState<ModerationRequest | null>(null);
  // Kept from one time-out dialog to the next while the shell lives.
  const [duration, setDuration] = useState<Duration>(DEFAULT_DURATION);
  const notices = useStoreSelector(store ?? provided, noticesOf);

  useEffect(() => {
    const opener: Opener = (next) => setRequest(next);
    registered = opener;
    return () => {
      if (registered === opener) registered = null;
    };
  }, []);

  let dialog: ReactNode = null;
  if (request) {
    // Only the request a dialog was opened for may close it, so a late answer
    // to a replaced dialog never closes its successor.
    const close = () => setRequest((current) => (current === request ? null : current));
    dialog =
      request.kind === 'bildir' || request.kind === 'profil' ? (
        <ReportDialog key={requestKey(request)} request={request} onClose={close} />
      ) : (
        <ModerationConfirm
          key={requestKey(request)}
          request={request}
          duration={duration}
          onDuration={setDuration}
          onClose={close}
        />
      );
  }

  return (
    <>
      {dialog}
      {notices.length > 0 && <NoticesDialog notices={notices} />}
    </>
  );
}
