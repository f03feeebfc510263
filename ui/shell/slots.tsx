// The views the root component chooses between. The main shell and the
// updater views are built elsewhere; until they land their slots hold a
// minimal placeholder.
import type { StateMirror } from '../codec';
import { Logo } from '../controls/Logo';
import { LoginScreen } from '../screens/login/LoginScreen';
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
  readonly snapshot: StateMirror;
  readonly baseUrl: string;
}

export function LoginView({ snapshot, baseUrl }: LoginViewProps) {
  return <LoginScreen snapshot={snapshot} baseUrl={baseUrl} />;
}

export interface MainShellViewProps {
  readonly snapshot: StateMirror;
}

export function MainShellView({ snapshot }: MainShellViewProps) {
  return <MainShell snapshot={snapshot} />;
}

/** The updater's overlay or banner. */
export { UpdaterView } from '../updater/UpdaterView';
