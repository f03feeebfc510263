import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { FakeBridge } from '../platform/fake-bridge';
import { installBridge } from '../platform';
import { AppearancePage } from './AppearancePage';
import { resetAppearanceForTests, startAppearance } from './appearance';

let fake: FakeBridge;
const root = document.documentElement;

beforeEach(() => {
  fake = new FakeBridge();
  installBridge(fake);
  resetAppearanceForTests();
  for (const a of ['data-tema', 'data-yogunluk', 'data-hareket', 'style']) root.removeAttribute(a);
});

afterEach(() => {
  resetAppearanceForTests();
  installBridge(null);
});

function stored() {
  return JSON.parse(window.localStorage.getItem('pelmaris-gorunum') ?? 'null');
}

describe('appearance at start-up', () => {
  it('applies the stored record to the document and zooms the webview through the bridge', () => {
    window.localStorage.setItem('pelmaris-gorunum', '{"tema":"gece","vurgu":"mavi","boyut":120}');
    startAppearance();
    expect(root.getAttribute('data-tema')).toBe('gece');
    expect(root.style.getPropertyValue('--pelm500')).toBe('#3b82f6');
    expect(fake.zooms).toEqual([1.2]);
  });

  it('the default 100 % still sets the zoom once', () => {
    startAppearance();
    expect(fake.zooms).toEqual([1]);
  });
});

describe('appearance page', () => {
  it('each choice stores the record and applies it at once', () => {
    startAppearance();
    render(<AppearancePage />);

    const themes = screen.getByRole('radiogroup', { name: 'Tema' });
    fireEvent.click(within(themes).getByRole('radio', { name: 'Gece' }));
    expect(root.getAttribute('data-tema')).toBe('gece');
    expect(stored()).toMatchObject({ tema: 'gece' });

    fireEvent.click(screen.getByRole('radio', { name: 'Mor' }));
    expect(root.style.getPropertyValue('--pelm500')).toBe('#8b5cf6');

    fireEvent.change(document.querySelector('[data-alan="boyut"]')!, { target: { value: '110' } });
    expect(document.querySelector('[data-alan="boyut-deger"]')).toHaveTextContent('%110');
    expect(fake.zooms).toEqual([1, 1.1]);

    fireEvent.click(screen.getByRole('radio', { name: 'Sıkı' }));
    expect(root.getAttribute('data-yogunluk')).toBe('siki');

    const motion = screen.getByRole('radiogroup', { name: 'Hareketi azalt' });
    fireEvent.click(within(motion).getByRole('radio', { name: 'Açık' }));
    expect(root.getAttribute('data-hareket')).toBe('azalt');

    expect(stored()).toEqual({ tema: 'gece', vurgu: 'mor', boyut: 110, yogunluk: 'siki', hareketAzalt: 'acik' });
  });

  it('the "sistem" card is the checked one while following the system, whatever it resolves to', () => {
    window.localStorage.setItem('pelmaris-gorunum', '{"tema":"sistem"}');
    startAppearance();
    render(<AppearancePage />);
    expect(document.querySelector('[data-tema-secenek="sistem"]')).toBeChecked();
    expect(document.querySelector('[data-tema-secenek="bataklik"]')).not.toBeChecked();
  });

  it('the reset button hands over to the layout engine', () => {
    startAppearance();
    const reset = vi.fn();
    render(<AppearancePage onResetLayout={reset} />);
    fireEvent.click(screen.getByRole('button', { name: 'Yerleşimi sıfırla' }));
    expect(reset).toHaveBeenCalledTimes(1);
  });
});
