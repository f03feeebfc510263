// Commands the shell's clicks send, with the failure handling each one asks for.
import { coreApi } from '../../core/coreApi';
import { showError } from '../../dialogs/DialogHost';
import { snapshotStore } from '../../state/store';
import { workArea } from './layout';
import { focusLeftRoom, focusOnLeaveControl } from './leaveFocus';

/** Home button and friends row: messages forward, then the home view. */
export function goHome(): void {
  workArea.closeSettings();
  workArea.bringForward('mesajlar');
  coreApi.selectHome().catch(showError);
}

export function selectServer(serverId: string): void {
  coreApi.selectServer(serverId).catch((error: unknown) => console.error('Sunucu seçilemedi:', error));
}

export function selectChannel(channelId: string): void {
  coreApi.selectChannel(channelId).catch((error: unknown) => console.error('Kanal seçilemedi:', error));
}

export function setVoiceMute(selfMute: boolean, selfDeaf: boolean): void {
  coreApi.voiceSetMute(selfMute, selfDeaf).catch(showError);
}

/**
 * Leaves the voice room; the voice panel goes to the back once the core agrees,
 * and a focus left on the leave button goes to the room's channel row.
 */
export function leaveVoice(): void {
  const room = snapshotStore.get()?.activeVoiceRoomId ?? '';
  coreApi.voiceLeave().then(() => {
    workArea.afterLeavingVoice();
    if (room !== '' && focusOnLeaveControl()) focusLeftRoom(room);
  }, showError);
}
