// The root component: the updater view, the microphone strip, then one of
// three views chosen purely from the snapshot. The root renders again only
// when that choice changes; each view below reads its own part of the snapshot.
import { useEffect } from 'react';
import { serverBaseUrl } from '../config';
import { ignoreHeldActivation } from '../controls/heldKeys';
import { coreApi } from '../core/coreApi';
import type { StateMirror } from '../codec';
import { startSoundEffects } from '../sounds';
import { startCoreSessionOnce, type StartupApi } from '../state/startup';
import { snapshotStore, SnapshotStoreProvider, useStoreSelector, type SnapshotStore } from '../state/store';
import { startVoiceEngine } from '../voice';
import { MicrophoneStrip } from './MicrophoneStrip';
import { LoginView, MainShellView, UpdaterView } from './slots';
import { WaitingView } from './WaitingView';

export interface AppProps {
  readonly api?: StartupApi;
  readonly store?: SnapshotStore;
  readonly start?: (api: StartupApi) => Promise<void>;
}

type View = 'waiting' | 'shell' | 'login';

const viewOf = (snapshot: StateMirror | null): View =>
  !snapshot ? 'waiting' : snapshot.isAuthenticated ? 'shell' : 'login';

export function App({ api = coreApi, store = snapshotStore, start = startCoreSessionOnce }: AppProps) {
  const shown = useStoreSelector(store, viewOf);

  // Every snapshot also goes to the sound effects, compared with the one before.
  useEffect(() => startSoundEffects(), []);

  // A held key acts once, not with every repeat.
  useEffect(() => ignoreHeldActivation(window), []);

  // Signals, participants and microphone flags go to the voice engine.
  useEffect(() => startVoiceEngine(), []);

  useEffect(() => {
    void start(api);
    // The start-up runs once for the page; later renders never repeat it.
  }, []);

  let view;
  if (shown === 'waiting') view = <WaitingView />;
  else if (shown === 'shell') view = <MainShellView />;
  else view = <LoginView baseUrl={serverBaseUrl()} />;

  return (
    <SnapshotStoreProvider value={store}>
      <div className="App">
        <UpdaterView />
        <MicrophoneStrip />
        {view}
      </div>
    </SnapshotStoreProvider>
  );
}
