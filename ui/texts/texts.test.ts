import { beforeEach, describe, expect, it, vi } from 'vitest';
import { coreMessages } from './core-messages';
import { en } from './en';
import { fillPlaceholders, roleLabel, switchLanguage, t, translateCoreMessage } from './index';
import { tr } from './tr';

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('text tables', () => {
  it('have the same 452 keys in both languages', () => {
    expect(Object.keys(tr)).toHaveLength(452);
    expect(Object.keys(en)).toEqual(Object.keys(tr));
  });

  it('give every key the same placeholders in both languages', () => {
    const differing = Object.keys(tr).filter(
      (k) => placeholders(tr[k as keyof typeof tr]).join() !== placeholders(en[k as keyof typeof en]).join(),
    );
    expect(differing).toEqual([]);
  });

  it('have no empty text', () => {
    const empty = Object.entries({ ...tr }).filter(([, v]) => v.trim() === '').map(([k]) => k);
    const emptyEn = Object.entries({ ...en }).filter(([, v]) => v.trim() === '').map(([k]) => k);
    expect([...empty, ...emptyEn]).toEqual([]);
  });

  // {eski} stands twice in one key (the voice-switch question), so one key.
  it.each([
    ['ad', 19], ['n', 7], ['eski', 1], ['yeni', 2], ['zaman', 2], ['surum', 2], ['oda', 1],
    ['gosterilen', 1], ['toplam', 1], ['eposta', 1], ['sn', 1], ['url', 1], ['mesaj', 1],
    ['tarih', 1], ['kanal', 1], ['rol', 1], ['kod', 1], ['sunucular', 1],
  ])('use {%s} in %i keys', (name, count) => {
    expect(Object.values(tr).filter((v) => placeholders(v).includes(name))).toHaveLength(count);
  });

  it('cover every member of the value families', () => {
    const families: Record<string, string[]> = {
      den_: ['channel_update', 'channel_delete', 'message_delete', 'member_kick', 'member_ban', 'member_unban', 'report_actioned', 'report_rejected', 'server_update', 'member_timeout', 'member_timeout_clear', 'member_rank', 'owner_transfer', 'role_create', 'role_update', 'role_delete', 'member_role_add', 'member_role_remove'],
      bld_: ['content_removed', 'member_kicked', 'member_banned', 'report_resolved', 'profile_removed', 'member_timed_out'],
      kat_: ['spam', 'taciz', 'yasa_disi', 'zararli_baglanti', 'diger'],
      sure_: ['60', '300', '600', '3600', '86400', '604800'],
      tema_: ['bataklik', 'gece', 'acik', 'sistem'],
      vurgu_: ['tavlora', 'mavi', 'mor', 'turuncu', 'pembe'],
      yogunluk_: ['rahat', 'siki'],
      hareket_: ['sistem', 'acik', 'kapali'],
      rutbe_: ['admin', 'moderator', 'member', 'owner'],
    };
    const missing = Object.entries(families).flatMap(([prefix, values]) =>
      values.map((v) => prefix + v).filter((key) => !(key in tr)),
    );
    expect(missing).toEqual([]);
  });

  it('carry 53 core messages', () => {
    expect(Object.keys(coreMessages)).toHaveLength(53);
  });
});

describe('lookup in Turkish', () => {
  it('fills placeholders and leaves missing ones visible', () => {
    expect(t('nKanal', { n: 3 })).toBe('3 kanal');
    expect(t('nKanal')).toBe('{n} kanal');
    expect(t('sesGecisAciklama', { eski: 'Göl' })).toBe(
      'Şu an Göl odasındasın. {yeni} odasına geçersen Göl odasından çıkarsın.',
    );
    expect(t('kategoriyeEklenecek', { ad: 'Oyun' })).toBe('“Oyun” kategorisine eklenecek.');
  });

  it('does not read placeholder names from the object prototype', () => {
    expect(fillPlaceholders('{toString} {n}', { n: 1 })).toBe('{toString} 1');
  });

  it('keeps core messages unchanged', () => {
    expect(translateCoreMessage('sunucuya ulasilamadi')).toBe('sunucuya ulasilamadi');
  });

  it.each([
    ['sahip', 'sahip'], ['yonetici', 'yönetici'], ['moderator', 'moderatör'], ['uye', 'üye'],
    ['üye', 'üye'], ['Kaptan', 'Kaptan'], ['toString', 'toString'],
  ])('shows the role label %s as %s', (label, shown) => {
    expect(roleLabel(label)).toBe(shown);
  });
});

describe('core-message translation in English', () => {
  it.each([
    ['sunucuya ulasilamadi', "Can't reach the server"],
    ['jeton gecersiz veya suresi dolmus', 'Session expired — please log in again'],
    ['sunucuya ulasilamadi: zaman asimi', 'sunucuya ulasilamadi: zaman asimi'],
    ['zarf cozulemedi: ham bayt bekleniyordu, JSON govde geldi', 'zarf cozulemedi: ham bayt bekleniyordu, JSON govde geldi'],
    ['constructor', 'constructor'],
  ])('%s', (message, shown) => {
    expect(translateCoreMessage(message, 'en')).toBe(shown);
  });
});

describe('current language', () => {
  beforeEach(() => vi.resetModules());

  it.each([
    [null, 'tr'], ['tr', 'tr'], ['en', 'en'], ['EN', 'tr'], ['de', 'tr'], [' en', 'tr'],
  ])('stored %j starts the interface in %s', async (stored, language) => {
    if (stored !== null) window.localStorage.setItem('pelmaris-dil', stored);
    const texts = await import('./index');
    expect(texts.currentLanguage()).toBe(language);
  });

  it('is read once: a later change of storage does not switch it', async () => {
    window.localStorage.setItem('pelmaris-dil', 'en');
    const texts = await import('./index');
    window.localStorage.setItem('pelmaris-dil', 'tr');
    expect(texts.t('tepsiAc')).toBe('Open Pelmaris');
    expect(texts.t('tepsiCik')).toBe('Quit');
    expect(texts.t('nKanal', { n: 3 })).toBe('3 channels');
    expect(texts.roleLabel('üye')).toBe('member');
  });
});

describe('language switch', () => {
  it('stores the new language and reloads', () => {
    const reload = vi.fn();
    switchLanguage('en', reload);
    expect(window.localStorage.getItem('pelmaris-dil')).toBe('en');
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('neither stores nor reloads for the current language', () => {
    const reload = vi.fn();
    switchLanguage('tr', reload);
    expect(window.localStorage.getItem('pelmaris-dil')).toBeNull();
    expect(reload).not.toHaveBeenCalled();
  });
});
