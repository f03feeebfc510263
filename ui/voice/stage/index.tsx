// The voice stage and voice controls: the voice panel's body while in a room.
import { videoSharing } from '..';
import { VoiceStage, type VoiceStageProps } from './VoiceStage';

export { VoiceStage, countClass, type VoiceStageProps } from './VoiceStage';

/** The stage on the page's own camera and screen sharing. */
export function PageVoiceStage({ snapshot, onOpenProfile }: { snapshot: VoiceStageProps['snapshot']; onOpenProfile: (userId: string, anchor: HTMLElement) => void }) {
  return <VoiceStage snapshot={snapshot} video={videoSharing} onOpenProfile={onOpenProfile} />;
}
