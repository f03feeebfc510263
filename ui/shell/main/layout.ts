// The shell reaches the work area's geometry only through `workArea`, so the
// panel layout engine is wired in this one file. Until the engine is in the
// tree, a small stand-in keeps just the hidden-panel rules (no geometry, no
// splitters, no dragging); the panels then flow side by side in CSS.

export type MovablePanel = 'ses' | 'mesajlar';

export interface WorkAreaLayout {
  attach(container: HTMLElement): void;
  detach(): void;
  /** Runs the click rule for a channel; true when the channel is to be selected. */
  openChannelByClick(kind: string, active: boolean, inMyRoom: boolean): boolean;
  bringForward(panel: MovablePanel): void;
  sendBack(panel: MovablePanel): void;
  afterLeavingVoice(): void;
  openSettings(): void;
  closeSettings(): void;
  /** Back to the default arrangement (settings stay as they are). */
  reset(): void;
}

const MOVABLE: readonly MovablePanel[] = ['ses', 'mesajlar'];

function standIn(): WorkAreaLayout {
  let container: HTMLElement | null = null;
  let hidden: MovablePanel[] = [];
  let settings = false;

  const panel = (id: string) => container?.querySelector<HTMLElement>(`:scope > [data-panel="${id}"]`) ?? null;

  function apply() {
    if (!container) return;
    const bothHidden = MOVABLE.every((id) => hidden.includes(id));
    for (const id of MOVABLE) panel(id)?.toggleAttribute('hidden', settings || hidden.includes(id));
    panel('bos')?.toggleAttribute('hidden', settings || !bothHidden);
    panel('ayarlar')?.toggleAttribute('hidden', !settings);
    container.setAttribute('data-gecici', '');
    container.setAttribute('data-gizli', hidden.join(' '));
    container.toggleAttribute('data-ayarlar', settings);
  }

  function closeSettings() {
    if (!settings) return;
    settings = false;
    panel('ayarlar')?.dispatchEvent(new CustomEvent('ayarlar-kapandi'));
    apply();
  }

  function bringForward(id: MovablePanel) {
    closeSettings();
    hidden = hidden.filter((h) => h !== id);
    apply();
  }

  function sendBack(id: MovablePanel) {
    if (!hidden.includes(id)) hidden = [...hidden, id];
    apply();
  }

  return {
    attach(element) {
      container = element;
      apply();
    },
    detach() {
      container?.removeAttribute('data-gecici');
      container = null;
    },
    openChannelByClick(kind, active, inMyRoom) {
      const id: MovablePanel = kind === 'voice' ? 'ses' : 'mesajlar';
      const open = kind === 'voice' ? inMyRoom : active;
      if (!settings && open && !hidden.includes(id)) {
        sendBack(id);
        return false;
      }
      bringForward(id);
      return !open;
    },
    bringForward,
    sendBack,
    afterLeavingVoice() {
      hidden = ['ses'];
      apply();
    },
    openSettings() {
      settings = true;
      apply();
    },
    closeSettings,
    reset() {
      hidden = [];
      apply();
    },
  };
}

export const workArea: WorkAreaLayout = standIn();
