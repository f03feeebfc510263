import { describe, expect, it, vi } from 'vitest';
import type { CorePacket } from '../codec';
import { CoreError } from '../core/coreError';
import { startCoreSession, type StartupApi } from './startup';

const BASE = 'https://example.test';

function fakeApi(overrides: Partial<Record<keyof StartupApi, () => Promise<void>>> = {}) {
  const order: string[] = [];
  const args: Record<string, unknown[]> = {};
  const step =
    (name: keyof StartupApi) =>
    (...a: unknown[]) => {
      order.push(name);
      args[name] = a;
      return overrides[name]?.() ?? Promise.resolve();
    };
  const api: StartupApi = {
    tepsiMetinleri: step('tepsiMetinleri'),
    subscribe: step('subscribe') as StartupApi['subscribe'],
    acilisGirisi: step('acilisGirisi'),
    bildirimTercihi: step('bildirimTercihi'),
  };
  return { api, order, args };
}

describe('start-up order', () => {
  it('sends the tray texts, then subscribes, logs in and sends the notification preferences', async () => {
    const { api, order, args } = fakeApi();
    const onEnvelope = (_e: CorePacket) => {};
    await startCoreSession(api, onEnvelope, BASE);
    expect(order).toEqual(['tepsiMetinleri', 'subscribe', 'acilisGirisi', 'bildirimTercihi']);
    expect(args.tepsiMetinleri).toEqual(["Pelmaris'u aç", 'Çıkış']);
    expect(args.subscribe).toEqual([onEnvelope]);
    expect(args.acilisGirisi).toEqual([BASE]);
    expect(args.bildirimTercihi).toEqual([true, true, 'Yeni mesaj']);
  });

  it('sends the stored notification preferences', async () => {
    window.localStorage.setItem('pelmaris-bildirim', '0');
    window.localStorage.setItem('pelmaris-bildirim-icerik', '1');
    const { api, args } = fakeApi();
    await startCoreSession(api, () => {}, BASE);
    expect(args.bildirimTercihi).toEqual([false, true, 'Yeni mesaj']);
  });

  it('stops the chain when subscribing fails and says so on the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new CoreError({ code: 3, message: 'uygulama durumu okunamadi (kilit zehirlendi)', sourceType: 0, serverCode: '' });
    const { api, order } = fakeApi({ subscribe: () => Promise.reject(failure) });
    await startCoreSession(api, () => {}, BASE);
    expect(order).toEqual(['tepsiMetinleri', 'subscribe']);
    expect(error).toHaveBeenCalledWith('Core kanalına abone olunamadı:', failure);
  });

  it('skips the notification preferences when the automatic login fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { api, order } = fakeApi({ acilisGirisi: () => Promise.reject('missing field `baseUrl`') });
    await startCoreSession(api, () => {}, BASE);
    expect(order).not.toContain('bildirimTercihi');
  });

  it('only warns when the tray texts fail, and still subscribes', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { api, order } = fakeApi({ tepsiMetinleri: () => Promise.reject('tepsi yok') });
    await startCoreSession(api, () => {}, BASE);
    expect(warn).toHaveBeenCalledWith('Tepsi menüsü metinleri yazılamadı:', 'tepsi yok');
    expect(order).toContain('bildirimTercihi');
  });

  it('does not wait for the tray texts before subscribing', async () => {
    const { api, order } = fakeApi({ tepsiMetinleri: () => new Promise<void>(() => {}) });
    void startCoreSession(api, () => {}, BASE);
    await vi.waitFor(() => expect(order).toContain('bildirimTercihi'));
  });
});

describe('start-up in English', () => {
  it('sends the English tray texts', async () => {
    vi.resetModules();
    window.localStorage.setItem('pelmaris-dil', 'en');
    const { startCoreSession: englishStart } = await import('./startup');
    const { api, args } = fakeApi();
    await englishStart(api, () => {}, BASE);
    expect(args.tepsiMetinleri).toEqual(['Open Pelmaris', 'Quit']);
    expect(args.bildirimTercihi?.[2]).toBe('New message');
  });
});
