// Slots for parts of the interface that are built elsewhere: the mascot logo,
// the login screen, the main shell and the updater views. Each placeholder is
// swapped for the real component when that component lands.
import type { StateMirror } from '../codec';

/** The mascot logo at size 40 in its "waiting" state, in the accent colour. */
export function WaitingLogo() {
  return (
    <span
      data-logo-yeri
      aria-hidden="true"
      style={{
        display: 'inline-block',
        width: 40,
        height: 40,
        borderRadius: '50%',
        background: 'var(--pelm500, #7fae5a)',
      }}
    />
  );
}

export interface LoginViewProps {
  readonly snapshot: StateMirror;
  readonly baseUrl: string;
}

export function LoginView({ snapshot }: LoginViewProps) {
  return <main data-giris-ekrani data-otomatik-giris={snapshot.autoLogin || undefined} />;
}

export interface MainShellViewProps {
  readonly snapshot: StateMirror;
}

export function MainShellView({ snapshot }: MainShellViewProps) {
  return (
    <main data-ana-kabuk>
      <span data-kullanici>{snapshot.username}</span>
    </main>
  );
}

/** The updater's overlay or banner. */
export function UpdaterView() {
  return null;
}
