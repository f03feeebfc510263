// The panel container: the layout engine is attached while it is mounted and
// places its direct children. The shell reads back the two container flags it
// draws from (the voice bar shows only while the voice panel is hidden or the
// settings overlay is open).
import { createContext, useContext, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { workArea } from './layout';

export interface WorkAreaFlags {
  readonly voiceHidden: boolean;
  readonly settingsOpen: boolean;
}

const FlagsContext = createContext<WorkAreaFlags>({ voiceHidden: false, settingsOpen: false });

export const useWorkAreaFlags = (): WorkAreaFlags => useContext(FlagsContext);

function readFlags(el: HTMLElement): WorkAreaFlags {
  const hidden = (el.getAttribute('data-gizli') ?? '').split(' ');
  return { voiceHidden: hidden.includes('ses'), settingsOpen: el.hasAttribute('data-ayarlar') };
}

export function WorkArea({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [flags, setFlags] = useState<WorkAreaFlags>({ voiceHidden: false, settingsOpen: false });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const read = () => {
      const next = readFlags(el);
      setFlags((prev) =>
        prev.voiceHidden === next.voiceHidden && prev.settingsOpen === next.settingsOpen ? prev : next,
      );
    };
    const observer = new MutationObserver(read);
    observer.observe(el, { attributes: true, attributeFilter: ['data-gizli', 'data-ayarlar'] });
    workArea.attach(el);
    read();
    return () => {
      observer.disconnect();
      workArea.detach(el);
    };
  }, []);

  return (
    <div ref={ref} className="yerlesim">
      <FlagsContext.Provider value={flags}>{children}</FlagsContext.Provider>
    </div>
  );
}
