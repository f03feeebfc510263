// The shell reaches the work area's geometry only through `workArea`: the
// panel layout engine, as the one object the shell and its tests use.
import { yerlesim, type MovableId } from '../../layout';

export type MovablePanel = MovableId;
export type WorkAreaLayout = Pick<
  typeof yerlesim,
  | 'attach'
  | 'detach'
  | 'openChannelByClick'
  | 'bringForward'
  | 'sendBack'
  | 'afterLeavingVoice'
  | 'openSettings'
  | 'closeSettings'
  | 'reset'
>;

export const workArea: WorkAreaLayout = { ...yerlesim };
