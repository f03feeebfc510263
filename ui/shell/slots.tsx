// The views the root component chooses between. The main shell and the
// updater views are built elsewhere; until they land their slots hold a
// minimal placeholder.
import { Logo } from '../controls/Logo';
import { LoginScreen } from '../screens/login/LoginScreen';
import { useSnapshotFields } from '../state/store';
import { MainShell } from './main/MainShell';

/** The mascot logo at size 40 in its "waiting" state, in the accent colour. */
export function WaitingLogo() {
  return (
    <span style={{ color: 'var(--pelm500)', display: 'inline-flex' }}>
      <Logo size={40} state="waiting" />
    </span>
  );
}

export interface LoginViewProps {
  readonly baseUrl: string;
}

const LOGIN_FIELDS = ['autoLogin', 'hasSavedSession', 'tokenKeysProblem'] as const;

export function LoginView({ baseUrl }: LoginViewProps) {
  return <LoginScreen snapshot={useSnapshotFields(LOGIN_FIELDS)} baseUrl={baseUrl} />;
}

/** The main shell; its parts read the snapshot store themselves. */
export function MainShellView() {
  return <MainShell />;
}

/** The updater's overlay or banner. */
export { UpdaterView } from '../updater/UpdaterView';
