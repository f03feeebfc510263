import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installBridge } from '../../platform';
import { FakeBridge } from '../../platform/fake-bridge';
import { ack, errorEnvelope } from '../../dialogs/test-envelopes';
import { workArea } from './layout';
import { MainShell } from './MainShell';
import { snapshot, type SnapshotSpec } from './test-snapshot';
import { giveWorkAreaSize } from '../../testing/work-area';
import { renderWithSnapshot } from '../../testing/snapshot-store';

/** The voice bar; the voice stage's own controls carry the same titles. */
const voiceBar = () => within(document.querySelector<HTMLElement>('.ses-cubugu')!);

let fake: FakeBridge;

const COMMANDS = [
  'select_home', 'select_server', 'select_channel', 'okundu_isaretle', 'sessiz_ayarla',
  'voice_set_mute', 'voice_leave',
];

beforeEach(() => {
  fake = new FakeBridge().answer('discord_durum', false);
  for (const c of COMMANDS) fake.answer(c, ack());
  installBridge(fake);
  giveWorkAreaSize();
  workArea.closeSettings();
  workArea.reset();
});

afterEach(() => installBridge(null));

function show(spec: SnapshotSpec) {
  const user = userEvent.setup();
  const view = renderWithSnapshot(<MainShell />, snapshot(spec));
  const q = <E extends Element = HTMLElement>(selector: string) => view.container.querySelector<E & HTMLElement>(selector);
  return { user, ...view, q, update: (next: SnapshotSpec) => view.update(snapshot(next)) };
}

const sent = () => fake.calls.filter((c) => COMMANDS.includes(c.command)).map((c) => [c.command, c.args]);

/** Opens an element's context menu and lists its items as [code, disabled]. */
function menuOf(el: Element): [string, boolean][] {
  fireEvent.contextMenu(el);
  const menu = document.querySelector('.baglam-menusu');
  if (!menu) return [];
  return Array.from(menu.querySelectorAll('button')).map((b) => [b.dataset.eylem ?? '', b.disabled]);
}

async function chooseMenuItem(el: Element, code: string) {
  fireEvent.contextMenu(el);
  const item = await waitFor(() => {
    const found = document.querySelector<HTMLButtonElement>(`.baglam-menusu [data-eylem="${code}"]`);
    expect(found).not.toBeNull();
    return found!;
  });
  fireEvent.click(item);
}

const SERVER: SnapshotSpec = {
  servers: [
    { id: 's1', name: 'Gölet', initial: 'G', isActive: true, channelCount: 3, canManage: true },
    { id: 's2', name: 'Bataklık', initial: 'B', unread: true, muted: true },
  ],
  channels: [
    { id: 'c1', name: 'genel', kind: 'text', isActive: true, unread: true },
    { id: 'c2', name: 'duyurular', kind: 'text', muted: true },
    { id: 'v1', name: 'Oda 1', kind: 'voice' },
    { id: 'v2', name: 'Oda 2', kind: 'voice' },
  ],
};

const IN_ROOM = (me: { selfMute?: boolean; selfDeaf?: boolean }): SnapshotSpec => ({
  ...SERVER,
  activeVoiceRoomId: 'v1',
  voiceParticipants: [{ userId: 'u1', username: 'ali', isMe: true, ...me }, { userId: 'u2', username: 'veli' }],
});

describe('what each click sends', () => {
  type Case = [string, SnapshotSpec, (s: ReturnType<typeof show>) => Promise<void> | void, string, object];
  it.each<Case>([
    ['home button', SERVER, ({ user }) => user.click(screen.getByTitle('Ana sayfa')), 'select_home', {}],
    ['server button', SERVER, ({ user, q }) => user.click(q('[data-sunucu="s2"]')!), 'select_server', { serverId: 's2' }],
    ['channel row', SERVER, ({ user, q }) => user.click(q('[data-kanal="c2"]')!), 'select_channel', { channelId: 'c2' }],
    ['voice channel outside any room', SERVER, ({ user, q }) => user.click(q('[data-kanal="v2"]')!), 'select_channel', { channelId: 'v2' }],
    ['server mark-as-read', SERVER, ({ q }) => chooseMenuItem(q('[data-sunucu="s2"]')!, 'okundu'), 'okundu_isaretle', { hedef: 's2' }],
    ['channel mark-as-read', SERVER, ({ q }) => chooseMenuItem(q('[data-kanal="c1"]')!, 'okundu'), 'okundu_isaretle', { hedef: 'c1' }],
    ['server unmute', SERVER, ({ q }) => chooseMenuItem(q('[data-sunucu="s2"]')!, 'sesi-ac'), 'sessiz_ayarla', { hedef: 's2', sessiz: false }],
    ['server mute', SERVER, ({ q }) => chooseMenuItem(q('[data-sunucu="s1"]')!, 'sessize-al'), 'sessiz_ayarla', { hedef: 's1', sessiz: true }],
    ['channel unmute', SERVER, ({ q }) => chooseMenuItem(q('[data-kanal="c2"]')!, 'sesi-ac'), 'sessiz_ayarla', { hedef: 'c2', sessiz: false }],
    ['channel mute', SERVER, ({ q }) => chooseMenuItem(q('[data-kanal="c1"]')!, 'sessize-al'), 'sessiz_ayarla', { hedef: 'c1', sessiz: true }],
    ['voice bar: mute', IN_ROOM({}), ({ user }) => user.click(voiceBar().getByTitle('Sustur')), 'voice_set_mute', { selfMute: true, selfDeaf: false }],
    ['voice bar: unmute', IN_ROOM({ selfMute: true }), ({ user }) => user.click(voiceBar().getByTitle('Sesi aç')), 'voice_set_mute', { selfMute: false, selfDeaf: false }],
    ['voice bar: undeafen', IN_ROOM({ selfDeaf: true }), ({ user }) => user.click(voiceBar().getByTitle('Sesi aç')), 'voice_set_mute', { selfMute: false, selfDeaf: false }],
    ['voice bar: muted and deafened', IN_ROOM({ selfMute: true, selfDeaf: true }), ({ user }) => user.click(voiceBar().getByTitle('Sesi aç')), 'voice_set_mute', { selfMute: false, selfDeaf: false }],
    ['voice bar: leave', IN_ROOM({}), ({ user }) => user.click(voiceBar().getByTitle('Ses kanalından ayrıl')), 'voice_leave', {}],
  ])('%s', async (_, spec, act_, command, args) => {
    const s = show(spec);
    await act_(s);
    await waitFor(() => expect(sent()).toEqual([[command, args]]));
  });

  it('the voice-bar leave hides the voice panel once the core has agreed', async () => {
    const s = show(IN_ROOM({}));
    expect(s.q('.yerlesim')!.getAttribute('data-gizli')).toBe('');
    await s.user.click(voiceBar().getByTitle('Ses kanalından ayrıl'));
    await waitFor(() => expect(s.q('.yerlesim')!.getAttribute('data-gizli')).toBe('ses'));
  });

  it('asks the layout engine first and selects only when it says so', async () => {
    const rule = vi.spyOn(workArea, 'openChannelByClick');
    const s = show(IN_ROOM({}));
    rule.mockReturnValueOnce(false);
    await s.user.click(s.q('[data-kanal="c2"]')!);
    rule.mockReturnValueOnce(true);
    await s.user.click(s.q('[data-kanal="c1"]')!);
    rule.mockReturnValueOnce(true);
    await s.user.click(s.q('[data-kanal="v1"]')!);
    expect(rule.mock.calls).toEqual([
      ['text', false, false],
      ['text', true, false],
      ['voice', false, true],
    ]);
    await waitFor(() => expect(sent()).toEqual([
      ['select_channel', { channelId: 'c1' }],
      ['select_channel', { channelId: 'v1' }],
    ]));
  });

  it('a second click on the open text channel hides its panel and sends nothing; a third shows it again', async () => {
    const s = show(SERVER);
    const messages = s.q('[data-panel="mesajlar"]')!;
    await s.user.click(s.q('[data-kanal="c1"]')!);
    expect(messages).toHaveAttribute('hidden');
    await s.user.click(s.q('[data-kanal="c1"]')!);
    expect(messages).not.toHaveAttribute('hidden');
    expect(sent()).toEqual([]);
  });
});

describe('voice switch question', () => {
  const twoRooms = (room: string): SnapshotSpec => ({ ...SERVER, activeVoiceRoomId: room });

  it('clicking another voice channel asks first, naming both rooms; Switch selects, Cancel does not', async () => {
    const s = show(twoRooms('v1'));
    await s.user.click(s.q('[data-kanal="v2"]')!);
    const dialog = await screen.findByRole('dialog');
    expect(dialog).toHaveTextContent('Şu an Oda 1 odasındasın. Oda 2 odasına geçersen Oda 1 odasından çıkarsın.');
    expect(sent()).toEqual([]);
    await s.user.click(within(dialog).getByRole('button', { name: 'Vazgeç' }));
    expect(sent()).toEqual([]);

    await s.user.click(s.q('[data-kanal="v2"]')!);
    await s.user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Geç' }));
    await waitFor(() => expect(sent()).toEqual([['select_channel', { channelId: 'v2' }]]));
  });

  it('a room missing from the channel list gives the nameless wording', async () => {
    const s = show(twoRooms('uzak'));
    await s.user.click(s.q('[data-kanal="v2"]')!);
    expect(await screen.findByRole('dialog')).toHaveTextContent(
      'Şu an başka bir ses odasındasın. Oda 2 odasına geçersen oradan çıkarsın.',
    );
  });

  it.each([
    ['the room the user is in', 'v1'],
    ['a text channel', 'c2'],
  ])('clicking %s never asks', async (_, id) => {
    const s = show(twoRooms('v1'));
    await s.user.click(s.q(`[data-kanal="${id}"]`)!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('failures', () => {
  it.each([
    ['select_home', ({ user }: ReturnType<typeof show>) => user.click(screen.getByTitle('Ana sayfa'))],
    ['okundu_isaretle', ({ q }: ReturnType<typeof show>) => chooseMenuItem(q('[data-kanal="c1"]')!, 'okundu')],
    ['sessiz_ayarla', ({ q }: ReturnType<typeof show>) => chooseMenuItem(q('[data-sunucu="s1"]')!, 'sessize-al')],
    ['voice_set_mute', ({ user }: ReturnType<typeof show>) => user.click(voiceBar().getByTitle('Sustur'))],
    ['voice_leave', ({ user }: ReturnType<typeof show>) => user.click(voiceBar().getByTitle('Ses kanalından ayrıl'))],
  ])('%s opens the error dialog with the error text', async (command, act_) => {
    fake.answer(command, errorEnvelope(5, 'yetkin yok', 'forbidden'));
    const s = show(IN_ROOM({}));
    await act_(s);
    expect(await screen.findByRole('alert')).toHaveTextContent('yetkin yok');
  });

  it('a failed leave keeps the voice panel where it is', async () => {
    fake.answer('voice_leave', errorEnvelope(6, 'sunucuya ulasilamadi'));
    const s = show(IN_ROOM({}));
    await s.user.click(voiceBar().getByTitle('Ses kanalından ayrıl'));
    await screen.findByRole('alert');
    expect(s.q('.yerlesim')!.getAttribute('data-gizli')).toBe('');
  });

  it.each([
    ['select_server', 'Sunucu seçilemedi:', '[data-sunucu="s2"]'],
    ['select_channel', 'Kanal seçilemedi:', '[data-kanal="c2"]'],
  ])('%s failures only reach the console', async (command, prefix, selector) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.answer(command, errorEnvelope(5, 'olmadi'));
    const s = show(SERVER);
    await s.user.click(s.q(selector)!);
    await waitFor(() => expect(log).toHaveBeenCalledWith(prefix, expect.anything()));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('server rail marks and counts', () => {
  it.each([
    [0, null],
    [7, '7'],
    [99, '99'],
    [100, '99+'],
  ])('dmUnread %i shows %s on the home button', (n, badge) => {
    const s = show({ dmUnread: n });
    const shown = s.q('.ana-dugme .sayi-rozeti');
    if (badge === null) expect(shown).toBeNull();
    else {
      expect(shown).toHaveTextContent(badge);
      expect(shown).toHaveAttribute('aria-label', `${n} okunmamış mesaj`);
    }
  });

  it('marks servers from their flags; the home view selects no server', () => {
    const s = show({
      servers: [
        { id: 'a', name: 'Aktif', initial: 'A', isActive: true, unread: true, channelCount: 3 },
        { id: 'b', name: 'Diğer', initial: 'D', unread: true, muted: true, icon: 'https://img.test/b.png' },
      ],
    });
    const wrap = (id: string) => s.q(`[data-sunucu="${id}"]`)!.parentElement!;
    expect(wrap('a')).toHaveAttribute('data-secili');
    expect(wrap('a')).not.toHaveAttribute('data-okunmamis');
    expect(wrap('b')).toHaveAttribute('data-okunmamis');
    expect(s.q('[data-sunucu="a"]')).toHaveTextContent('A');
    expect(s.q('[data-sunucu="a"]')).toHaveAttribute('title', 'Aktif — 3 kanal');
    expect(s.q('[data-sunucu="a"]')).not.toHaveAttribute('data-simge');
    expect(s.q('[data-sunucu="b"]')).toHaveAttribute('data-simge');
    expect(s.q('[data-sunucu="b"]')).toHaveAttribute('data-sessiz');
    expect(s.q('[data-sunucu="b"] img')).toHaveAttribute('src', 'https://img.test/b.png');
    expect(s.q('[data-sunucu="b"]')).not.toHaveTextContent('D');
    expect(screen.getByTitle('Ana sayfa')).toHaveAttribute('aria-pressed', 'false');

    s.update({ homeActive: true, servers: [{ id: 'a', name: 'Aktif', isActive: true, unread: true }] });
    expect(screen.getByTitle('Ana sayfa')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByTitle('Ana sayfa')).toHaveAttribute('data-secili');
    expect(wrap('a')).not.toHaveAttribute('data-secili');
    expect(wrap('a')).toHaveAttribute('data-okunmamis');
  });

  it('create and join buttons open their dialogs', async () => {
    const s = show({});
    await s.user.click(screen.getByTitle('Yeni sunucu kur'));
    expect(await screen.findByRole('dialog')).toHaveTextContent('Sunucu adı');
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await s.user.click(screen.getByTitle('Davetle katıl'));
    expect(await screen.findByRole('dialog')).toHaveTextContent('Davet kodu');
  });
});

describe('channel list', () => {
  const LIST: SnapshotSpec = {
    servers: [{ id: 's1', name: 'Gölet', isActive: true }],
    categories: [
      { id: 'k1', name: 'Sohbet' },
      { id: 'k2', name: 'Ses' },
    ],
    channels: [
      { id: 'a', name: 'kayip', categoryId: 'silinmis' },
      { id: 'b', name: 'genel', categoryId: 'k1', isActive: true },
      { id: 'c', name: 'mizah', categoryId: 'k1', unread: true },
      { id: 'v', name: 'Oda', kind: 'voice', categoryId: 'k2', voiceMembers: [{ userId: 'u1', username: 'ali', isMe: true }] },
      { id: 'w', name: 'Oda 2', kind: 'voice', categoryId: 'k2', voiceMembers: [{ userId: 'u2', username: 'veli' }] },
      { id: 'd', name: 'serbest' },
    ],
    activeVoiceRoomId: 'v',
  };

  const order = (s: ReturnType<typeof show>) =>
    Array.from(s.container.querySelectorAll<HTMLElement>('[data-kanal], [data-kategori-basligi]')).map(
      (el) => el.dataset.kanal ?? '#' + el.dataset.kategoriBasligi,
    );
  const hiddenRows = (s: ReturnType<typeof show>) =>
    Array.from(s.container.querySelectorAll<HTMLElement>('[data-kanal][hidden]')).map((el) => el.dataset.kanal);

  it('puts channels of unknown categories first, then each category with its channels', () => {
    const s = show(LIST);
    expect(order(s)).toEqual(['a', 'd', '#k1', 'b', 'c', '#k2', 'v', 'w']);
    expect(s.q('[data-kategori-basligi="k1"]')).toHaveTextContent('SOHBET');
  });

  it("writes a category's name in Turkish capitals", () => {
    const s = show({ ...LIST, categories: [{ id: 'k1', name: 'Kitaplar ve şiir' }] });
    expect(s.q('[data-kategori-basligi="k1"] .kategori-katla')).toHaveTextContent('KİTAPLAR VE ŞİİR');
  });

  it('collapsing keeps the active channel and my voice room (with its members) visible', async () => {
    const s = show(LIST);
    await s.user.click(screen.getByRole('button', { name: 'Sohbet kategorisini daralt ya da genişlet' }));
    await s.user.click(screen.getByRole('button', { name: 'Ses kategorisini daralt ya da genişlet' }));
    expect(hiddenRows(s)).toEqual(['c', 'w']);
    expect(s.q('[data-ses-uye="u1"]')!.parentElement).not.toHaveAttribute('hidden');
    expect(s.q('[data-ses-uye="u2"]')!.parentElement).toHaveAttribute('hidden');
    expect(s.q('[data-kategori-basligi="k1"]')).toHaveAttribute('data-kapali');
    expect(screen.getByRole('button', { name: 'Sohbet kategorisini daralt ya da genişlet' })).toHaveAttribute(
      'aria-expanded',
      'false',
    );
  });

  it('draws each row from its snapshot flags', () => {
    const s = show(LIST);
    const row = (id: string) => s.q(`[data-kanal="${id}"]`)!;
    expect(row('b')).toHaveAttribute('data-secili');
    expect(row('c')).toHaveAttribute('data-okunmamis');
    expect(row('c')).not.toHaveAttribute('data-secili');
    expect(row('v')).toHaveAttribute('data-odada');
    expect(row('w')).not.toHaveAttribute('data-odada');
    expect(row('v')).toHaveAttribute('data-tur', 'voice');
    expect(row('v')).toHaveAttribute('data-ad', 'Oda');
    expect(row('c')).toHaveAttribute('data-kategori', 'k1');
    expect(row('b')).toHaveAttribute('title', 'Tıkla: aç ya da arkaya at · Sürükle: ortadaki bir panelin kenarına bırakıp ekranı böl');
    expect(s.q('[data-panel="kanallar"]')).not.toHaveAttribute('data-siralanabilir');
  });

  it('voice members show their state and are keyboard-operable anchors', () => {
    const s = show({
      ...SERVER,
      channels: [
        {
          id: 'v', name: 'Oda', kind: 'voice',
          voiceMembers: [
            { userId: 'a', username: 'ayse', selfStream: true, selfVideo: true, selfMute: true },
            { userId: 'b', username: 'berk', selfMute: true, selfDeaf: true, isMe: true },
          ],
        },
      ],
    });
    const a = s.q('[data-ses-uye="a"]')!;
    const b = s.q('[data-ses-uye="b"]')!;
    expect(within(a).getByText('CANLI')).toBeInTheDocument();
    expect(within(a).getByRole('img', { name: 'Kamerayı aç' })).toBeInTheDocument();
    expect(within(a).getByRole('img', { name: 'Susturulmuş' })).toBeInTheDocument();
    expect(within(b).getByRole('img', { name: 'Sağırlaştırılmış' })).toBeInTheDocument();
    expect(within(b).queryByRole('img', { name: 'Susturulmuş' })).toBeNull();
    expect(b).toHaveAttribute('data-ben');
    expect(a).toHaveAttribute('data-profil-capa');
    expect(a).toHaveAttribute('tabindex', '0');
    const space = fireEvent.keyDown(a, { key: ' ' });
    expect(space).toBe(false); // default prevented
  });

  it('direct messages show an avatar initial, an online dot and a capped unread count', () => {
    const s = show({
      homeActive: true,
      channels: [
        { id: 'd1', name: 'zeynep', kind: 'dm', online: true, unreadCount: 120 },
        { id: 'd2', name: 'can', kind: 'dm' },
      ],
    });
    const d1 = s.q('[data-kanal="d1"]')!;
    expect(d1.querySelector('.avatar')).toHaveTextContent('Z');
    expect(d1.querySelector('.cevrimici-nokta')).toHaveAttribute('data-cevrimici');
    expect(d1.querySelector('.sayi-rozeti')).toHaveTextContent('99+');
    expect(s.q('[data-kanal="d2"] .cevrimici-nokta')).not.toHaveAttribute('data-cevrimici');
    expect(s.q('[data-kanal="d2"] .sayi-rozeti')).toBeNull();
  });
});

describe('collapsed categories in storage', () => {
  const KEY = 'pelmaris-kapali-kategoriler';
  const LIST: SnapshotSpec = {
    servers: [{ id: 's1', name: 'Gölet', isActive: true }],
    categories: [{ id: 'k1', name: 'A' }, { id: 'k2', name: 'B' }],
    channels: [{ id: 'x', name: 'x', categoryId: 'k1' }, { id: 'y', name: 'y', categoryId: 'k2' }],
  };
  const collapsed = (s: ReturnType<typeof show>) =>
    Array.from(s.container.querySelectorAll<HTMLElement>('[data-kategori-basligi][data-kapali]')).map(
      (el) => el.dataset.kategoriBasligi,
    );

  it.each([
    ['nothing stored', null, []],
    ['not JSON', '[k1', []],
    ['an object', '{"k1":true}', []],
    ['a text', '"k1"', []],
    ['non-text members dropped', '[1, "k2", null, {"id":"k1"}]', ['k2']],
    ['unknown ids kept harmlessly', '["k1", "gone"]', ['k1']],
  ])('%s', (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    expect(collapsed(show(LIST))).toEqual(expected);
  });

  it('unreadable storage reads as nothing collapsed', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(collapsed(show(LIST))).toEqual([]);
  });

  it('every toggle stores the whole set, which the next shell reads back; ids are never pruned', async () => {
    localStorage.setItem(KEY, '["baska-sunucu"]');
    const s = show(LIST);
    await s.user.click(screen.getByRole('button', { name: 'A kategorisini daralt ya da genişlet' }));
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual(['baska-sunucu', 'k1']);
    await s.user.click(screen.getByRole('button', { name: 'B kategorisini daralt ya da genişlet' }));
    await s.user.click(screen.getByRole('button', { name: 'A kategorisini daralt ya da genişlet' }));
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual(['baska-sunucu', 'k2']);
    s.unmount();
    expect(collapsed(show(LIST))).toEqual(['k2']);
  });

  it('an unwritable storage still collapses for this session', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    const s = show(LIST);
    await s.user.click(screen.getByRole('button', { name: 'A kategorisini daralt ya da genişlet' }));
    expect(collapsed(s)).toEqual(['k1']);
  });
});

describe('context menus by role', () => {
  const spec = (server: { canManage?: boolean; muted?: boolean }): SnapshotSpec => ({
    servers: [{ id: 's1', name: 'Gölet', isActive: true, ...server }],
    channels: [
      { id: 't', name: 'genel', unread: true },
      { id: 'm', name: 'sessiz', muted: true },
    ],
  });

  it.each([
    ['member, unread channel', {}, 't', [['okundu', false], ['sessize-al', false]]],
    ['member, muted channel', {}, 'm', [['sesi-ac', false]]],
    ['manager, unread channel', { canManage: true }, 't', [['okundu', false], ['sessize-al', false], ['duzenle', false]]],
    ['manager, muted server', { canManage: true, muted: true }, 'm', [['sunucu-sessiz', true], ['duzenle', false]]],
    ['member, muted server', { muted: true }, 't', [['okundu', false], ['sunucu-sessiz', true]]],
  ] as const)('channel: %s', (_, server, id, items) => {
    const s = show(spec(server));
    expect(menuOf(s.q(`[data-kanal="${id}"]`)!)).toEqual(items);
  });

  it('a direct message always offers mute or unmute and never edit', () => {
    const s = show({
      homeActive: true,
      servers: [{ id: 's1', name: 'Gölet', isActive: true, canManage: true, muted: true }],
      channels: [{ id: 'd', name: 'zeynep', kind: 'dm', unread: true }],
    });
    expect(menuOf(s.q('[data-kanal="d"]')!)).toEqual([['okundu', false], ['sessize-al', false]]);
  });

  it.each([
    ['read and muted', { unread: true, muted: true }, [['okundu', false], ['sesi-ac', false]]],
    ['neither', {}, [['sessize-al', false]]],
  ] as const)('server: %s', (_, flags, items) => {
    const s = show({ servers: [{ id: 's9', name: 'X', ...flags }] });
    expect(menuOf(s.q('[data-sunucu="s9"]')!)).toEqual(items);
  });

  it('the edit item opens the channel edit dialog with its name', async () => {
    const s = show(spec({ canManage: true }));
    await chooseMenuItem(s.q('[data-kanal="t"]')!, 'duzenle');
    expect(await screen.findByRole('dialog')).toBeInTheDocument();
    expect(screen.getByDisplayValue('genel')).toBeInTheDocument();
  });
});

describe('manager controls', () => {
  const spec = (canManage: boolean): SnapshotSpec => ({
    servers: [{ id: 's1', name: 'Gölet', isActive: true, canManage }],
    categories: [{ id: 'k1', name: 'Sohbet' }],
    channels: [{ id: 'c', name: 'genel', categoryId: 'k1' }],
  });

  it('a manager gets the settings head, sortable list, category actions and the manager hint', () => {
    const s = show(spec(true));
    expect(s.q('[data-panel="kanallar"]')).toHaveAttribute('data-siralanabilir');
    expect(s.q('[data-sunucu-ayarlari]')).toHaveAttribute('title', 'Gölet — sunucu ayarları');
    expect(s.q('[data-kanal="c"]')).toHaveAttribute('title', expect.stringContaining('Sağ tık: düzenle ya da sil'));
    expect(screen.getByRole('button', { name: '“Sohbet” kategorisine kanal aç' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Kategoriyi düzenle: Sohbet' })).toBeInTheDocument();
  });

  it('others get a plain title and no category actions; right-click on a header does nothing', () => {
    const s = show(spec(false));
    expect(s.q('[data-sunucu-ayarlari]')).toBeNull();
    expect(s.q('[data-panel="kanallar"] .panel-baslik')).toHaveTextContent('Gölet');
    expect(s.q('.kategori-eylem')).toBeNull();
    fireEvent.contextMenu(s.q('[data-kategori-basligi="k1"]')!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['create in category', (s: ReturnType<typeof show>) => s.user.click(screen.getByRole('button', { name: '“Sohbet” kategorisine kanal aç' })), '“Sohbet” kategorisine eklenecek.'],
    ['edit button', (s: ReturnType<typeof show>) => s.user.click(screen.getByRole('button', { name: 'Kategoriyi düzenle: Sohbet' })), null],
    ['right-click', (s: ReturnType<typeof show>) => fireEvent.contextMenu(s.q('[data-kategori-basligi="k1"]')!), null],
  ])('category %s opens its dialog', async (_, act_, note) => {
    const s = show(spec(true));
    await act_(s);
    const dialog = await screen.findByRole('dialog');
    if (note) expect(dialog).toHaveTextContent(note);
    else expect(within(dialog).getByDisplayValue('Sohbet')).toBeInTheDocument();
  });
});

describe('heads and empty states', () => {
  it.each([
    ['home view without direct messages', { homeActive: true }, 'Ana sayfa', 'Henüz özel mesaj yok. Arkadaşlar\'dan birine mesaj gönder.'],
    ['no server at all', {}, 'Kanallar (0)', 'Henüz sunucun yok — soldaki + ile kur'],
    ['a server without channels', { servers: [{ id: 's', name: 'Boş', isActive: true }] }, 'Boş', 'Bu sunucuda kanal yok'],
  ] as const)('%s', (_, spec, title, line) => {
    const s = show(spec as SnapshotSpec);
    expect(s.q('[data-panel="kanallar"] .panel-baslik')).toHaveTextContent(title);
    expect(s.q('.bos-liste')).toHaveTextContent(line);
  });

  it('create-channel and invite buttons only with servers and outside the home view', () => {
    const withServer = { servers: [{ id: 's', name: 'S', isActive: true }] };
    expect(show(withServer).q('[data-eylem="kanal-ac"]')).not.toBeNull();
    const home = show({ ...withServer, homeActive: true });
    expect(home.q('[data-panel="kanallar"] [data-eylem="kanal-ac"]')).toBeNull();
    const none = show({});
    expect(none.q('[data-panel="kanallar"] [data-eylem="davet-kodu"]')).toBeNull();
  });

  it('the voice panel asks the user to pick a room until in one; the empty panel starts hidden', () => {
    const s = show(SERVER);
    expect(s.q('[data-panel="ses"]')).toHaveTextContent('Ses odası');
    expect(s.q('[data-panel="ses"]')).toHaveTextContent('Ses odasında değilsin. Kanal listesinden bir ses kanalı seç.');
    expect(s.q('[data-panel="bos"]')).toHaveAttribute('hidden');
    expect(s.q('[data-panel="bos"]')).toHaveTextContent('Soldan bir kanal seç');
    s.update(IN_ROOM({}));
    expect(s.q('[data-panel="ses"] .panel-baslik')).toHaveTextContent('Seste (2)');
    expect(s.q('[data-panel="ses"] [data-yuva="ses-sahnesi"]')).not.toBeNull();
  });

  it.each([
    ['chat', { friendsOpen: false }, 'Sohbet', false],
    ['friends', { friendsOpen: true }, 'Arkadaşlar', true],
  ] as const)('the messages panel in %s mode keeps the chat column mounted', (_, spec, title, chatHidden) => {
    const s = show(spec);
    expect(s.q('[data-panel="mesajlar"] .panel-baslik')).toHaveTextContent(title);
    expect(s.q('[data-yuva="sohbet"]')!.hidden).toBe(chatHidden);
    expect(s.q('[data-yuva="arkadaslar-sayfasi"]') !== null).toBe(chatHidden);
  });

  it.each([
    ['home', { homeActive: true, memberCount: 2 }, 'Şu an aktif', 'su-an-aktif'],
    ['server', { memberCount: 2, servers: [{ id: 's', name: 'S', isActive: true }] }, 'Üyeler (2)', 'uye-listesi'],
  ] as const)('the members panel in the %s view', async (_, spec, title, slot) => {
    const s = show(spec as SnapshotSpec);
    expect(s.q('[data-panel="uyeler"] .panel-baslik')).toHaveTextContent(title);
    expect(s.q(`[data-panel="uyeler"] [data-yuva="${slot}"]`)).not.toBeNull();
    await s.user.click(screen.getByTitle('Arkadaş ekle'));
    expect(await screen.findByRole('dialog')).toHaveTextContent('Kullanıcı adı');
  });
});

describe('voice bar and settings', () => {
  const bar = (s: ReturnType<typeof show>) => s.q('.ses-cubugu');

  it('exists only in a room and is drawn only while the voice panel is out of sight', async () => {
    const s = show(SERVER);
    expect(bar(s)).toBeNull();
    s.update(IN_ROOM({}));
    expect(bar(s)).toHaveAttribute('hidden');
    await s.user.click(within(s.q('[data-panel="ses"]')!).getByTitle('Arkaya at'));
    await waitFor(() => expect(bar(s)).not.toHaveAttribute('hidden'));
    expect(bar(s)).toHaveTextContent('Seste (2)');
    await s.user.click(screen.getByTitle('Ses odasını öne getir'));
    await waitFor(() => expect(bar(s)).toHaveAttribute('hidden'));
    expect(s.q('[data-panel="ses"]')).not.toHaveAttribute('hidden');
  });

  it('without my own participant there is no mute toggle', () => {
    const s = show({ ...SERVER, activeVoiceRoomId: 'v1', voiceParticipants: [{ userId: 'u2', username: 'veli' }] });
    expect(s.q('.ses-cubugu [data-eylem="sustur"]')).toBeNull();
    expect(s.q('.ses-cubugu [data-eylem="ayril"]')).not.toBeNull();
  });

  it('the mute toggle shows the silenced state', () => {
    const s = show(IN_ROOM({ selfDeaf: true }));
    const toggle = s.q('[data-eylem="sustur"]')!;
    expect(toggle).toHaveAttribute('aria-pressed', 'true');
    expect(toggle).toHaveAttribute('data-kapali');
    s.update(IN_ROOM({}));
    expect(toggle).toHaveAttribute('aria-pressed', 'false');
    expect(toggle).not.toHaveAttribute('data-kapali');
  });

  it('the settings button toggles the personal overlay; the channel head gives way to its category list; the voice bar shows', async () => {
    const s = show(IN_ROOM({}));
    const overlay = s.q('[data-panel="ayarlar"]')!;
    await s.user.click(screen.getByTitle('Ayarlar'));
    await waitFor(() => expect(s.q('.yerlesim')).toHaveAttribute('data-ayarlar'));
    expect(overlay).toHaveAttribute('data-kip', 'kisisel');
    expect(overlay).not.toHaveAttribute('hidden');
    expect(s.q('[data-panel="kanallar"] .panel-basi')).toHaveAttribute('hidden');
    expect(s.q('[data-yuva="ayar-kategorileri"]')).not.toBeNull();
    expect(bar(s)).not.toHaveAttribute('hidden');

    await s.user.click(screen.getByTitle('Ayarlar'));
    await waitFor(() => expect(s.q('.yerlesim')).not.toHaveAttribute('data-ayarlar'));
    expect(overlay).not.toHaveAttribute('data-kip');
    expect(overlay).toHaveAttribute('hidden');
    expect(s.q('[data-yuva="ayar-kategorileri"]')).toBeNull();
  });

  it('server settings switch the open overlay to server mode; home closes it', async () => {
    const s = show(SERVER);
    const overlay = s.q('[data-panel="ayarlar"]')!;
    await s.user.click(screen.getByTitle('Ayarlar'));
    await waitFor(() => expect(s.q('.yerlesim')).toHaveAttribute('data-ayarlar'));
    act(() => s.q<HTMLButtonElement>('[data-sunucu-ayarlari]')!.click());
    expect(overlay).toHaveAttribute('data-kip', 'sunucu');
    await s.user.click(screen.getByTitle('Ana sayfa'));
    await waitFor(() => expect(overlay).not.toHaveAttribute('data-kip'));
    expect(s.q('.yerlesim')).not.toHaveAttribute('data-ayarlar');
  });
});

describe('a login that will not be remembered', () => {
  const NOT_SAVED = 'Girişin bu bilgisayara kaydedilemedi (disk dolu olabilir); bir dahaki açılışta hatırlanmayacak.';
  const strip = () => screen.queryByText(NOT_SAVED);
  const CHAT = {
    servers: [{ id: 's1', name: 'Bahçe', isActive: true }],
    channels: [{ id: 'c1', name: 'genel', kind: 'text', isActive: true }],
  };

  it('is said on the home view, still on a chat and the friends page later, and no more once the login is saved', () => {
    const s = show({ homeActive: true, loginUnsaved: true });
    expect(strip()).toBeVisible();
    s.update({ ...CHAT, loginUnsaved: true });
    expect(strip()).toBeVisible();
    s.update({ homeActive: true, friendsOpen: true, loginUnsaved: true });
    expect(strip()).toBeVisible();
    s.update({ ...CHAT });
    expect(strip()).toBeNull();
  });

  it('names the cause it has: the key file by its name, or the disk', () => {
    const KEY_FILE = '/veri/oturum-anahtari';
    const cases = [
      { cause: 'key file', tokenKeysProblem: `anahtar dosyasi yazilamadi: ${KEY_FILE}: Is a directory`, names: KEY_FILE, not: 'disk' },
      { cause: 'full disk', tokenKeysProblem: '', names: 'disk dolu', not: KEY_FILE },
    ];
    const texts = cases.map((c) => {
      const s = show({ homeActive: true, loginUnsaved: true, tokenKeysProblem: c.tokenKeysProblem });
      const text = s.q('[data-giris-uyarisi]')?.textContent ?? '';
      s.unmount();
      expect(text, c.cause).toContain(c.names);
      expect(text, c.cause).not.toContain(c.not);
      return text;
    });
    expect(texts[0]).not.toBe(texts[1]);
  });
});
