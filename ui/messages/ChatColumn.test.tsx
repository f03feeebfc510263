import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { errorEnvelope } from '../dialogs/test-envelopes';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { ChatColumn } from './ChatColumn';
import { chatSnapshot, type ChatSpec } from './test-snapshot';

// A local wall-clock time: the end of a time-out reads the same in every time zone.
const NOW = new Date(2026, 11, 15, 21, 58, 0).getTime();
let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  fake = new FakeBridge();
  installBridge(fake);
});
afterEach(() => {
  installBridge(null);
  vi.useRealTimers();
});

function mount(spec: ChatSpec = {}, hidden = false) {
  const view = render(<ChatColumn snapshot={chatSnapshot(spec)} hidden={hidden} onOpenProfile={() => {}} />);
  const update = (next: ChatSpec, nextHidden = false) =>
    view.rerender(<ChatColumn snapshot={chatSnapshot(next)} hidden={nextHidden} onOpenProfile={() => {}} />);
  return { ...view, update };
}

const alertText = () => screen.queryByRole('alert')?.textContent ?? null;
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const field = () => document.querySelector<HTMLInputElement>('[data-alan="mesaj"]')!;

describe('warnings from the core', () => {
  it.each<[string, number, string | null]>([
    ['rate_limited', 0, 'Çok hızlı mesaj gönderiyorsun; birkaç saniye bekle.'],
    ['message_too_long', 2000, 'Mesaj en fazla 2000 karakter olabilir.'],
    ['timed_out', 10_000, 'Zaman aşımındasın; şu an mesaj yazamazsın.'],
    ['stream_busy', 0, 'Odada zaten bir yayın var.'],
    ['blocked', 0, 'Bu kişiyle aranızda engel var; mesaj gönderilemedi.'],
    ['bilinmeyen', 0, 'Mesaj gönderilemedi.'],
    ['rate_limited', 11_000, null],
  ])('%s, %d ms old: %s', (warning, age, text) => {
    mount({ warning, warningAtMs: NOW - age });
    expect(alertText()).toBe(text);
  });

  it('shows nothing without a time', () => {
    mount({ warning: 'rate_limited', warningAtMs: 0 });
    expect(alertText()).toBeNull();
  });

  it('disappears 5 s after it was shown', () => {
    mount({ warning: 'rate_limited', warningAtMs: NOW });
    advance(4999);
    expect(alertText()).not.toBeNull();
    advance(1);
    expect(alertText()).toBeNull();
  });

  it('a newer warning replaces it and starts its own 5 s', () => {
    const { update } = mount({ warning: 'rate_limited', warningAtMs: NOW });
    advance(3000);
    update({ warning: 'blocked', warningAtMs: NOW + 3000 });
    expect(alertText()).toBe('Bu kişiyle aranızda engel var; mesaj gönderilemedi.');
    advance(4999);
    expect(alertText()).not.toBeNull();
    advance(1);
    expect(alertText()).toBeNull();
  });

  it('the same code again with a new time restarts the 5 s', () => {
    const { update } = mount({ warning: 'rate_limited', warningAtMs: NOW });
    advance(4000);
    update({ warning: 'rate_limited', warningAtMs: NOW + 4000 });
    advance(4000);
    expect(alertText()).toBe('Çok hızlı mesaj gönderiyorsun; birkaç saniye bekle.');
  });

  it.each<[string, ChatSpec]>([
    ['cleared', { warning: '', warningAtMs: 0 }],
    ['stale', { warning: 'blocked', warningAtMs: NOW - 20_000 }],
  ])('a %s warning in a later snapshot neither hides nor prolongs it', (_, next) => {
    const { update } = mount({ warning: 'rate_limited', warningAtMs: NOW });
    advance(2000);
    update(next);
    expect(alertText()).toBe('Çok hızlı mesaj gönderiyorsun; birkaç saniye bekle.');
    advance(3000);
    expect(alertText()).toBeNull();
  });

  it('an unchanged snapshot does not show an expired warning again', () => {
    const spec = { warning: 'rate_limited', warningAtMs: NOW };
    const { update } = mount(spec);
    advance(5000);
    update({ ...spec, messages: [{ id: 'm1', content: 'x' }] });
    expect(alertText()).toBeNull();
  });

  it('is shown in place of a send error, which comes back after it', async () => {
    fake.answer('send_message', errorEnvelope(1, 'gonderilemedi'));
    const { update } = mount();
    fireEvent.change(field(), { target: { value: 'x' } });
    await act(async () => {
      fireEvent.keyDown(field(), { key: 'Enter' });
    });
    expect(alertText()).toBe('gonderilemedi');
    update({ warning: 'rate_limited', warningAtMs: NOW });
    expect(alertText()).toBe('Çok hızlı mesaj gönderiyorsun; birkaç saniye bekle.');
    advance(5000);
    expect(alertText()).toBe('gonderilemedi');
  });

  it('survives the friends page', () => {
    const { update } = mount({ warning: 'blocked', warningAtMs: NOW });
    update({ warning: 'blocked', warningAtMs: NOW }, true);
    update({ warning: 'blocked', warningAtMs: NOW }, false);
    expect(alertText()).toBe('Bu kişiyle aranızda engel var; mesaj gönderilemedi.');
  });
});

describe('own time-out', () => {
  const until = NOW + 60_000;
  const notice = () => document.querySelector('.kendi-zaman-asimim');

  it('locks the field and names the end time, then unlocks by itself', () => {
    mount({ myTimeoutUntilMs: until });
    expect(field()).toBeDisabled();
    expect(notice()).toHaveAttribute('role', 'status');
    expect(notice()!.textContent).toBe(
      'Zaman aşımındasın: 15.12.2026 21:59 tarihine kadar bu sunucuda yazamazsın.',
    );
    advance(60_249);
    expect(notice()).not.toBeNull();
    advance(1);
    expect(notice()).toBeNull();
    expect(field()).toBeEnabled();
  });

  it.each([['over', NOW - 1], ['none', 0]])('a time-out that is %s shows nothing', (_, value) => {
    mount({ myTimeoutUntilMs: value });
    expect(notice()).toBeNull();
    expect(field()).toBeEnabled();
  });

  it('follows a time-out lifted or extended by a new snapshot', () => {
    const { update } = mount({ myTimeoutUntilMs: until });
    update({ myTimeoutUntilMs: 0 });
    expect(notice()).toBeNull();
    update({ myTimeoutUntilMs: until + 60_000 });
    advance(60_250);
    expect(notice()).not.toBeNull();
    advance(60_000);
    expect(notice()).toBeNull();
  });

  it('waits out a time-out longer than one timer can', () => {
    const far = NOW + 2 ** 31 + 10_000;
    mount({ myTimeoutUntilMs: far });
    advance(2 ** 31 - 1);
    expect(notice()).not.toBeNull();
    advance(10_252);
    expect(notice()).toBeNull();
  });
});

describe('connection strip', () => {
  it.each<[boolean, string, string]>([
    [true, 'bagli', 'Yeniden bağlandı'],
    [false, 'koptu', 'Bağlantı koptu — yeniden bağlanılıyor…'],
  ])('connected %s: %s', (isConnected, state, text) => {
    mount({ isConnected });
    const el = document.querySelector('.baglanti-seridi')!;
    expect(el).toHaveAttribute('data-durum', state);
    expect(el).toHaveAttribute('role', 'status');
    expect(el).toHaveAttribute('aria-live', 'polite');
    expect(el).toHaveTextContent(text);
  });
});

describe('the column in the shell', () => {
  it('stays mounted while hidden, keeping the typed text', () => {
    const { update } = mount();
    fireEvent.change(field(), { target: { value: 'taslak' } });
    update({}, true);
    expect(document.querySelector('[data-yuva="sohbet"]')).toHaveAttribute('hidden');
    update({}, false);
    expect(field().value).toBe('taslak');
  });
});
