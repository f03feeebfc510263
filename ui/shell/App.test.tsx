import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { coreApi } from '../core/coreApi';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { dispatchEnvelope } from '../state/dispatch';
import { reportMicrophoneFailure, resetMicrophoneStripForTests } from '../state/microphone';
import { startCoreSession, type StartupApi } from '../state/startup';
import { createSnapshotStore } from '../state/store';
import { build, message, str, varint } from '../testing/protobuf';
import { envelope, errorEnvelope } from '../testing/envelopes';
import { DialogHost } from '../dialogs/DialogHost';
import { App } from './App';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge()
    .answer('tepsi_metinleri', null)
    .answer('subscribe_state', new Uint8Array(0))
    .answer('acilis_girisi', null)
    .answer('bildirim_tercihi', null);
  installBridge(fake);
  resetMicrophoneStripForTests();
});

afterEach(() => installBridge(null));

function renderApp(strict = false) {
  const store = createSnapshotStore();
  const start = vi.fn((api: StartupApi) =>
    startCoreSession(api, (e) => dispatchEnvelope(e, store), 'https://example.test'),
  );
  const app = <App api={coreApi} store={store} start={start} />;
  const result = render(strict ? <StrictMode>{app}</StrictMode> : app);
  return { ...result, store, start };
}

async function pushed(bytes: Uint8Array) {
  await act(async () => fake.push(bytes));
}

async function subscribed() {
  await vi.waitFor(() => expect(fake.commandNames()).toContain('bildirim_tercihi'));
}

describe('root component', () => {
  it('shows the waiting view with the waiting logo until the first snapshot', async () => {
    const { container } = renderApp();
    expect(screen.getByRole('status')).toHaveTextContent('Pelmaris başlatılıyor…');
    expect(container.querySelector('[data-bekleme] svg.marka--waiting')).toBeInTheDocument();
    await subscribed();
    expect(fake.commandNames()).toEqual(['tepsi_metinleri', 'subscribe_state', 'acilis_girisi', 'bildirim_tercihi']);
    await pushed(envelope(8, build(str(22, 'connecting'))));
    expect(screen.queryByText('Pelmaris başlatılıyor…')).not.toBeInTheDocument();
  });

  it('shows the login screen connecting card, not the waiting view, while logging in', async () => {
    const { container } = renderApp();
    await subscribed();
    await pushed(envelope(8, build(str(22, 'connecting'))));
    expect(container.querySelector('[data-acilis="baglaniyor"]')).toHaveTextContent('Bağlanıyor…');
    expect(container.querySelector('[data-bekleme]')).toBeNull();
  });

  it('switches between login and main shell on isAuthenticated alone', async () => {
    const { container } = renderApp();
    await subscribed();
    await pushed(envelope(8, build(str(5, 'ali'))));
    expect(container.querySelector('.giris-alani')).toBeInTheDocument();
    await pushed(envelope(8, build(varint(16, true), str(5, 'ali'))));
    expect(container.querySelector('.giris-alani')).not.toBeInTheDocument();
    expect(container.querySelector('[data-ana-kabuk]')).toHaveAttribute('data-kullanici', 'ali');
    await pushed(envelope(8, build(str(5, 'ali'))));
    expect(container.querySelector('.giris-alani')).toBeInTheDocument();
    expect(container.querySelector('[data-ana-kabuk]')).toBeNull();
  });

  it('does not change the view for signals or error packets', async () => {
    const { container } = renderApp();
    await subscribed();
    await pushed(envelope(8, build(varint(16, true), str(5, 'ali'))));
    const before = container.innerHTML;
    await pushed(envelope(18, build(str(1, 'u2'), str(2, 'offer'))));
    await pushed(errorEnvelope({ code: 4, message: 'arayuze olay yayinlanamadi: x' }));
    expect(container.innerHTML).toBe(before);
  });

  it('renders server texts as text, never as markup', async () => {
    const { container } = renderApp();
    await subscribed();
    const markup = '<img src=x onerror=alert(1)>';
    const server = message(14, str(1, 's1'), str(2, markup), varint(3, true));
    const channel = message(11, str(1, 'c1'), str(2, markup));
    await pushed(envelope(8, build(varint(16, true), str(5, markup), server, channel)));
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('[data-panel="kanallar"] .panel-baslik')).toHaveTextContent(markup);
    expect(container.querySelector('[data-kanal="c1"]')).toHaveTextContent(markup);
  });

  it('stays on the waiting view when subscribing fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.answer('subscribe_state', errorEnvelope({ code: 3 }));
    renderApp();
    await vi.waitFor(() => expect(fake.commandNames()).toContain('subscribe_state'));
    await act(async () => {});
    expect(fake.commandNames()).not.toContain('acilis_girisi');
    expect(screen.getByRole('status')).toHaveTextContent('Pelmaris başlatılıyor…');
  });

  it('sends the start-up commands once in strict mode', async () => {
    vi.resetModules();
    const { startCoreSessionOnce } = await import('../state/startup');
    render(
      <StrictMode>
        <App api={coreApi} store={createSnapshotStore()} start={startCoreSessionOnce} />
      </StrictMode>,
    );
    await subscribed();
    await act(async () => {});
    expect(fake.callsOf('subscribe_state')).toHaveLength(1);
    expect(fake.callsOf('tepsi_metinleri')).toHaveLength(1);
  });
});

describe('microphone strip', () => {
  it('appears on a failure report, hides when dismissed and returns on the next report', async () => {
    const user = userEvent.setup();
    renderApp();
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => reportMicrophoneFailure());
    const strip = screen.getByRole('alert');
    expect(strip).toHaveAttribute('data-mikrofon-seridi');
    expect(strip).toHaveTextContent('Mikrofon ayarını aç');
    await user.click(screen.getByRole('button', { name: 'Kapat' }));
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => reportMicrophoneFailure());
    expect(screen.getByRole('alert')).toBeInTheDocument();
  });

  it('opens the microphone settings', async () => {
    const user = userEvent.setup();
    fake.answer('mikrofon_ayarlarini_ac', null);
    renderApp();
    act(() => reportMicrophoneFailure());
    await user.click(screen.getByRole('button', { name: 'Mikrofon ayarını aç' }));
    expect(fake.commandNames()).toContain('mikrofon_ayarlarini_ac');
  });

  it('shows a failure of the settings opener in the error dialog', async () => {
    const user = userEvent.setup();
    fake.reject('mikrofon_ayarlarini_ac', 'ayarlar acilamadi: erisim engellendi');
    renderApp();
    render(<DialogHost baseUrl="https://example.test" />);
    act(() => reportMicrophoneFailure());
    await user.click(screen.getByRole('button', { name: 'Mikrofon ayarını aç' }));
    expect(await screen.findByText('ayarlar acilamadi: erisim engellendi')).toBeInTheDocument();
  });
});
