import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../dialogs/test-envelopes';
import { installBridge, type DownloadEvent } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { failOnce, INSTALL_FAILURES, UPDATE } from './testing';
import { createUpdaterFlow } from './updater';
import { UpdaterView } from './UpdaterView';

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  fake = new FakeBridge().answer('magaza_paketi', false);
  installBridge(fake);
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  installBridge(null);
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

async function mount() {
  const flow = createUpdaterFlow();
  const view = render(<UpdaterView flow={flow} />);
  await act(() => flow.start());
  await flush();
  return { ...view, flow };
}

/** Mounted with UPDATE downloaded in the background (a restore while in voice). */
async function mountWithBanner() {
  const mounted = await mount();
  fake.updaterScript.offer = UPDATE;
  act(() => fake.emit('pencere-geri-geldi', { seste: true }));
  await flush();
  return mounted;
}

const overlay = (container: HTMLElement) => container.querySelector('.guncelleme-ortu');
const percentLine = (container: HTMLElement) => container.querySelector('.guncelleme-yuzde');

describe('nothing to show', () => {
  it('renders nothing without an update', async () => {
    const { container } = await mount();
    expect(container).toBeEmptyDOMElement();
  });
});

describe('installing overlay', () => {
  it('shows the version in strong type and the percent as the download runs', async () => {
    fake.updaterScript.offer = UPDATE;
    const gate = deferred<void>();
    let report: (e: DownloadEvent) => void = () => {};
    vi.spyOn(fake.updater, 'downloadAndInstall').mockImplementationOnce((_, onEvent) => {
      report = onEvent ?? report;
      return gate.promise;
    });
    const { container } = await mount();

    const status = screen.getByRole('status');
    expect(status).toHaveClass('guncelleme-ortu');
    expect(status).toHaveAttribute('aria-live', 'polite');
    expect(status).toHaveTextContent('Pelmaris güncelleniyor: 1.2.0');
    expect(within(status).getByText('1.2.0').tagName).toBe('STRONG');
    expect(percentLine(container)).toHaveTextContent(/^%0$/);

    act(() => report({ event: 'Started', data: { contentLength: 200 } }));
    act(() => report({ event: 'Progress', data: { chunkLength: 84 } }));
    expect(percentLine(container)).toHaveTextContent(/^%42$/);

    gate.resolve();
    await flush();
    expect(fake.restarts).toBe(1);
    expect(container.querySelector('.guncelleme-seridi')).toBeNull();
  });

  it('shows no percent while the size is unknown', async () => {
    fake.updaterScript.offer = UPDATE;
    fake.updaterScript.events = [
      { event: 'Started', data: { contentLength: null } },
      { event: 'Progress', data: { chunkLength: 9 } },
    ];
    const { container } = await mount();
    expect(overlay(container)).toHaveTextContent('Pelmaris güncelleniyor: 1.2.0');
    expect(percentLine(container)).toBeNull();
  });

  it('goes away when the install at once fails', async () => {
    fake.updaterScript.offer = UPDATE;
    vi.spyOn(fake.updater, 'downloadAndInstall').mockRejectedValueOnce('indirme kesildi');
    const { container } = await mount();
    expect(container).toBeEmptyDOMElement();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('ready banner', () => {
  it('offers a restart that installs the waiting update and restarts', async () => {
    const { container } = await mountWithBanner();
    const banner = screen.getByRole('status');
    expect(banner).toHaveClass('guncelleme-seridi');
    expect(banner).toHaveTextContent('Yeni sürüm hazır (1.2.0).');
    const button = within(banner).getByRole('button', { name: 'Yeniden başlat' });
    expect(button).toHaveClass('pm-birincil');

    fireEvent.click(button);
    await flush();
    expect(fake.updaterScript.log.slice(-1)).toEqual(['install 1.2.0']);
    expect(fake.restarts).toBe(1);
    expect(overlay(container)).toHaveTextContent('Pelmaris güncelleniyor: 1.2.0');
    expect(percentLine(container)).toHaveTextContent(/^%100$/);
  });

  it.each(INSTALL_FAILURES)('a failing %s is shown in the error dialog and the banner comes back', async (step, text) => {
    const { container } = await mountWithBanner();
    failOnce(fake, step, text);

    fireEvent.click(screen.getByRole('button', { name: 'Yeniden başlat' }));
    await flush();
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('alert')).toHaveTextContent(text);
    expect(container.querySelector('.guncelleme-seridi')).toHaveTextContent('Yeni sürüm hazır (1.2.0).');

    fireEvent.click(within(dialog).getByRole('button', { name: 'Kapat' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(container.querySelector('.guncelleme-seridi')).not.toBeNull();
  });
});
