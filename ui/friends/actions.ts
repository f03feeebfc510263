// Commands of the friends page and the active-now panel; every failure opens
// the error dialog with the translated text.
import type { ActiveNowItem } from '../codec';
import { coreApi } from '../core/coreApi';
import { openDialog, showError } from '../dialogs/DialogHost';
import { workArea } from '../shell/main/layout';

export function openDirectMessage(userId: string): void {
  coreApi.dmOpen(userId).catch(showError);
}

export function acceptFriend(userId: string): void {
  coreApi.friendAccept(userId).catch(showError);
}

/** Declines an incoming request or cancels an outgoing one (no confirmation). */
export function dropRequest(userId: string): void {
  coreApi.friendRemove(userId).catch(showError);
}

/**
 * Joins the room an active-now entry is in. The user's own room is only
 * brought forward; leaving another room for it is asked first.
 */
export function joinRoom(entry: ActiveNowItem, activeVoiceRoomId: string): void {
  if (activeVoiceRoomId !== '' && activeVoiceRoomId === entry.channelId) {
    workArea.bringForward('ses');
    return;
  }
  const join = () => {
    if (workArea.openChannelByClick('voice', false, false)) {
      coreApi.selectChannel(entry.channelId).catch(showError);
    }
  };
  if (activeVoiceRoomId !== '') {
    // The room the user is in may belong to another server, so no name is known here.
    openDialog({ sesGecisi: { eskiAd: null, yeniAd: entry.channelName, gec: join } });
  } else {
    join();
  }
}
