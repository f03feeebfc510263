import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { installBridge } from '../../platform';
import { FakeBridge } from '../../platform/fake-bridge';
import { efektDuzeyi, prefKeys } from '../../prefs';
import { LANGUAGE_KEY } from '../../texts';
import { LanguagePage } from './LanguagePage';
import { NotificationsPage } from './NotificationsPage';
import { SoundsPage } from './SoundsPage';

vi.mock('../../sounds', () => ({ reapplyEffectOutput: vi.fn(), playTestEffect: vi.fn() }));
import { playTestEffect, reapplyEffectOutput } from '../../sounds';

const field = <E extends HTMLElement>(alan: string) => document.querySelector<E>(`[data-alan="${alan}"]`)!;

function throwingStorage() {
  vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
    throw new DOMException('denied', 'SecurityError');
  });
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
    throw new DOMException('full', 'QuotaExceededError');
  });
}

describe('notifications page', () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = new FakeBridge().answer('bildirim_tercihi', null);
    installBridge(fake);
  });
  afterEach(() => installBridge(null));

  const sent = () => fake.callsOf('bildirim_tercihi').map((c) => c.args);

  it('each switch is stored and sends both values with the hidden-content text', () => {
    render(<NotificationsPage />);
    fireEvent.click(field('bildirim-icerik'));
    fireEvent.click(field('bildirim-icerik'));
    expect(sent()).toEqual([
      { acik: true, icerik: false, gizliMetin: 'Yeni mesaj' },
      { acik: true, icerik: true, gizliMetin: 'Yeni mesaj' },
    ]);
    expect(localStorage.getItem(prefKeys.bildirimIcerik)).toBe('1');
  });

  it('turning notifications off disables the content switch but keeps its stored value', () => {
    localStorage.setItem(prefKeys.bildirimIcerik, '0');
    render(<NotificationsPage />);
    const content = field<HTMLInputElement>('bildirim-icerik');
    expect(content.checked).toBe(false);
    fireEvent.click(field('bildirim'));
    expect(localStorage.getItem(prefKeys.bildirim)).toBe('0');
    expect(localStorage.getItem(prefKeys.bildirimIcerik)).toBe('0');
    expect(content).toBeDisabled();
    expect(content.closest('.ayar-satiri')).toHaveAttribute('data-kapali');
    expect(sent()).toEqual([{ acik: false, icerik: false, gizliMetin: 'Yeni mesaj' }]);

    fireEvent.click(field('bildirim'));
    expect(content).toBeEnabled();
    expect(content.closest('.ayar-satiri')).not.toHaveAttribute('data-kapali');
  });

  it('a refused command changes nothing on the page and shows nothing', async () => {
    installBridge(new FakeBridge().reject('bildirim_tercihi', 'kapali'));
    const error = vi.spyOn(console, 'error');
    render(<NotificationsPage />);
    fireEvent.click(field('bildirim'));
    await waitFor(() => expect(field<HTMLInputElement>('bildirim').checked).toBe(false));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(error).not.toHaveBeenCalled();
    expect(screen.getByText(/sağ tıklayıp sessize alabilirsin/)).toBeInTheDocument();
  });

  it('with storage that throws the switches still act and the core still hears them', () => {
    throwingStorage();
    render(<NotificationsPage />);
    fireEvent.click(field('bildirim'));
    expect(field<HTMLInputElement>('bildirim').checked).toBe(false);
    expect(sent()).toEqual([{ acik: false, icerik: true, gizliMetin: 'Yeni mesaj' }]);
  });
});

describe('sounds page', () => {
  it('the switch is stored; the volume field fades while it is off and keeps working', () => {
    render(<SoundsPage />);
    const volume = field('efekt-duzeyi');
    expect(volume.closest('.ayar-alani')).not.toHaveAttribute('data-soluk');
    fireEvent.click(field('efektler'));
    expect(localStorage.getItem(prefKeys.efektler)).toBe('0');
    expect(volume.closest('.ayar-alani')).toHaveAttribute('data-soluk');
    fireEvent.change(volume, { target: { value: '12' } });
    expect(localStorage.getItem(prefKeys.efektDuzeyi)).toBe('12');
    expect(field('efekt-duzeyi-deger')).toHaveTextContent('12');
  });

  it('the volume is stored before the effects re-apply it', () => {
    const seen: number[] = [];
    vi.mocked(reapplyEffectOutput).mockImplementation(() => seen.push(efektDuzeyi()));
    render(<SoundsPage />);
    expect(field('efekt-duzeyi-deger')).toHaveTextContent('50');
    fireEvent.change(field('efekt-duzeyi'), { target: { value: '80' } });
    fireEvent.change(field('efekt-duzeyi'), { target: { value: '0' } });
    expect(seen).toEqual([80, 0]);
  });

  it('the test effect plays whatever the switch says', () => {
    localStorage.setItem(prefKeys.efektler, '0');
    render(<SoundsPage />);
    expect(field<HTMLInputElement>('efektler').checked).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Efekti dene' }));
    expect(playTestEffect).toHaveBeenCalledTimes(1);
  });

  it('with storage that throws the controls still follow the user', () => {
    throwingStorage();
    render(<SoundsPage />);
    fireEvent.click(field('efektler'));
    fireEvent.change(field('efekt-duzeyi'), { target: { value: '7' } });
    expect(field<HTMLInputElement>('efektler').checked).toBe(false);
    expect(field('efekt-duzeyi-deger')).toHaveTextContent('7');
  });
});

describe('language page', () => {
  it('marks the current language; choosing it again neither stores nor reloads', () => {
    const reload = vi.fn();
    render(<LanguagePage reload={reload} />);
    const tr = screen.getByRole('button', { name: 'TR' });
    expect(tr).toHaveAttribute('data-secili');
    expect(tr).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: 'EN' })).toHaveAttribute('aria-pressed', 'false');
    fireEvent.click(tr);
    expect(reload).not.toHaveBeenCalled();
    expect(localStorage.getItem(LANGUAGE_KEY)).toBeNull();
  });

  it('choosing the other language stores it and reloads', () => {
    const reload = vi.fn(() => expect(localStorage.getItem(LANGUAGE_KEY)).toBe('en'));
    render(<LanguagePage reload={reload} />);
    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
