// The root component: the updater view, the microphone strip, then one of
// three views chosen purely from the snapshot.
import { useEffect } from 'react';
import { serverBaseUrl } from '../config';
import { coreApi } from '../core/coreApi';
import { startSoundEffects } from '../sounds';
import { startCoreSessionOnce, type StartupApi } from '../state/startup';
import { useStateMirror, type SnapshotStore } from '../state/store';
import { startVoiceEngine } from '../voice';
import { MicrophoneStrip } from './MicrophoneStrip';
import { LoginView, MainShellView, UpdaterView } from './slots';
import { WaitingView } from './WaitingView';

export interface AppProps {
  readonly api?: StartupApi;
  readonly store?: SnapshotStore;
  readonly start?: (api: StartupApi) => Promise<void>;
}

export function App({ api = coreApi, store, start = startCoreSessionOnce }: AppProps) {
  const snapshot = useStateMirror(store);

  // Every snapshot also goes to the sound effects, compared with the one before.
  useEffect(() => startSoundEffects(), []);

  // Signals, participants and microphone flags go to the voice engine.
  useEffect(() => startVoiceEngine(), []);

  useEffect(() => {
    void start(api);
    // The start-up runs once for the page; later renders never repeat it.
  }, []);

  let view;
  if (!snapshot) view = <WaitingView />;
  else if (snapshot.isAuthenticated) view = <MainShellView snapshot={snapshot} />;
  else view = <LoginView snapshot={snapshot} baseUrl={serverBaseUrl()} />;

  return (
    <div className="App">
      <UpdaterView />
      <MicrophoneStrip />
      {view}
    </div>
  );
}
