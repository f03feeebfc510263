import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { StateMirror } from '../codec';
import { DialogHost } from '../dialogs/DialogHost';
import { ack, errorEnvelope } from '../dialogs/test-envelopes';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { workArea } from '../shell/main/layout';
import { ActiveNow } from './ActiveNow';
import { FriendsPage } from './FriendsPage';
import { FriendsRow } from './FriendsRow';
import { friendsSnapshot, type FriendsSpec } from './test-snapshot';

const BASE = 'http://127.0.0.1:8080';
const COMMANDS = ['dm_open', 'friend_accept', 'friend_remove', 'friend_add', 'select_channel', 'select_home'];

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  fake.answer('dm_open', ack(6)).answer('select_channel', ack(7)).answer('select_home', ack(7));
  for (const c of ['friend_accept', 'friend_remove', 'friend_add']) fake.answer(c, ack(7));
  installBridge(fake);
});

afterEach(() => installBridge(null));

const sent = () => fake.calls.filter((c) => COMMANDS.includes(c.command)).map((c) => [c.command, c.args]);

const FRIENDS: FriendsSpec['friends'] = [
  { userId: 'f1', displayName: 'Ayşe', handle: 'ayse', initial: 'A', online: true, relation: 'friend' },
  { userId: 'f2', displayName: 'Burak', initial: 'B', online: true, relation: 'friend' },
  { userId: 'f3', displayName: 'Cem', handle: 'cem', initial: 'C', relation: 'friend' },
  { userId: 'r1', displayName: 'Deniz', handle: 'deniz', initial: 'D', online: true, relation: 'incoming' },
  { userId: 'r2', displayName: 'Ece', handle: 'ece', initial: 'E', relation: 'incoming' },
  { userId: 'r3', displayName: 'Fırat', handle: 'firat', initial: 'F', online: true, relation: 'outgoing' },
];

function withHost(ui: JSX.Element) {
  const user = userEvent.setup();
  const view = render(
    <>
      {ui}
      <DialogHost baseUrl={BASE} />
    </>,
  );
  const q = (selector: string) => view.container.querySelector<HTMLElement>(selector);
  return { user, ...view, q };
}

function page(spec: FriendsSpec = { friends: FRIENDS }) {
  return withHost(<FriendsPage friends={friendsSnapshot(spec).friends} />);
}

const tab = (id: string) => document.querySelector<HTMLElement>(`[data-sekme="${id}"]`)!;
const shownIds = () => Array.from(document.querySelectorAll<HTMLElement>('[data-kullanici]'), (e) => e.dataset.kullanici);
const entry = (id: string) => document.querySelector<HTMLElement>(`[data-kullanici="${id}"]`)!;
const action = (id: string, code: string) => entry(id).querySelector<HTMLElement>(`[data-eylem="${code}"]`)!;

describe('friends page lists', () => {
  it.each([
    ['cevrimici', ['f1', 'f2']],
    ['tumu', ['f1', 'f2', 'f3']],
    ['bekleyen', ['r1', 'r2', 'r3']],
  ])('the %s tab shows its entries in snapshot order', async (id, ids) => {
    const { user } = page();
    await user.click(tab(id));
    expect(shownIds()).toEqual(ids);
    expect(tab(id)).toHaveAttribute('aria-selected', 'true');
    expect(tab(id)).toHaveAttribute('data-secili');
    expect(screen.getAllByRole('tab', { selected: true })).toHaveLength(1);
  });

  it('opens on the online tab, the tabs in order inside a list labelled Friends', () => {
    page();
    const list = screen.getByRole('tablist', { name: 'Arkadaşlar' });
    expect(within(list).getAllByRole('tab').map((t) => t.dataset.sekme)).toEqual(['cevrimici', 'tumu', 'bekleyen']);
    expect(tab('cevrimici')).toHaveAttribute('aria-selected', 'true');
  });

  it('the arrow keys, Home and End choose and focus the tabs; only the chosen one is a tab stop', async () => {
    const { user } = page();
    await user.tab();
    expect(tab('cevrimici')).toHaveFocus();
    const steps: [string, string, string[]][] = [
      ['{ArrowRight}', 'tumu', ['f1', 'f2', 'f3']],
      ['{ArrowRight}', 'bekleyen', ['r1', 'r2', 'r3']],
      ['{ArrowRight}', 'cevrimici', ['f1', 'f2']],
      ['{ArrowLeft}', 'bekleyen', ['r1', 'r2', 'r3']],
      ['{Home}', 'cevrimici', ['f1', 'f2']],
      ['{End}', 'bekleyen', ['r1', 'r2', 'r3']],
    ];
    for (const [key, id, shown] of steps) {
      await user.keyboard(key);
      expect(tab(id), key).toHaveFocus();
      expect(tab(id)).toHaveAttribute('aria-selected', 'true');
      expect(screen.getAllByRole('tab').map((t) => t.tabIndex)).toEqual(['cevrimici', 'tumu', 'bekleyen'].map((t) => (t === id ? 0 : -1)));
      expect(shownIds()).toEqual(shown);
    }
    // Tab leaves the row for the add-friend button.
    await user.tab();
    expect(document.activeElement).toHaveAttribute('data-eylem', 'arkadas-ekle');
  });

  it.each<[string, FriendsSpec['friends'], string]>([
    ['cevrimici', [{ userId: 'f3', displayName: 'Cem', relation: 'friend' }, { userId: 'r1', online: true, relation: 'incoming' }], 'Şu an çevrimiçi arkadaşın yok.'],
    ['tumu', [{ userId: 'r1', relation: 'incoming' }, { userId: 'r3', relation: 'outgoing' }], 'Henüz arkadaşın yok. Arkadaş ekle ile başla.'],
    ['bekleyen', [{ userId: 'f1', relation: 'friend', online: true }], 'Bekleyen istek yok.'],
  ])('an empty %s tab says so', async (id, friends, text) => {
    const { user } = page({ friends });
    await user.click(tab(id));
    expect(shownIds()).toEqual([]);
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it.each([
    ['tumu', 'f1', '@ayse · Çevrimiçi', true],
    ['tumu', 'f2', ' · Çevrimiçi', true],
    ['tumu', 'f3', '@cem · Çevrimdışı', false],
    ['bekleyen', 'r1', '@deniz · Gelen istek', null],
    ['bekleyen', 'r3', '@firat · Giden istek', null],
  ] as const)('on %s, %s reads "%s" with the right online dot', async (id, userId, line, dot) => {
    const { user } = page();
    await user.click(tab(id));
    expect(entry(userId).querySelector('.arkadas-durum')!.textContent).toBe(line);
    const marker = entry(userId).querySelector('.cevrimici-nokta');
    if (dot === null) expect(marker).toBeNull();
    else expect(marker!.hasAttribute('data-cevrimici')).toBe(dot);
    expect(entry(userId).querySelector('.avatar')).toHaveAttribute('data-boyut', '34');
  });

  it.each([
    ['f1', 'tumu', 'friend', ['mesaj', 'cikar'], ['Mesaj', 'Arkadaşlıktan çıkar']],
    ['r1', 'bekleyen', 'incoming', ['kabul', 'reddet'], ['Kabul et', 'Reddet']],
    ['r3', 'bekleyen', 'outgoing', ['iptal'], ['İsteği iptal et']],
  ])('%s (%s tab) is a %s entry with its buttons in order', async (userId, id, relation, codes, labels) => {
    const { user } = page();
    await user.click(tab(id));
    expect(entry(userId)).toHaveAttribute('data-iliski', relation);
    const buttons = Array.from(entry(userId).querySelectorAll<HTMLElement>('button'));
    expect(buttons.map((b) => b.dataset.eylem)).toEqual(codes);
    expect(buttons.map((b) => b.textContent)).toEqual(labels);
  });

  it('accept is the primary button', async () => {
    const { user } = page();
    await user.click(tab('bekleyen'));
    expect(action('r1', 'kabul')).toHaveClass('pm-birincil');
    expect(action('r1', 'reddet')).not.toHaveClass('pm-birincil');
  });
});

describe('request counts', () => {
  it('two incoming and one outgoing: the pending tab shows 3, the friends row 2', () => {
    const friends = friendsSnapshot({ friends: FRIENDS }).friends;
    render(
      <>
        <FriendsRow friends={friends} friendsOpen={false} openFriends={() => {}} />
        <FriendsPage friends={friends} />
      </>,
    );
    expect(tab('bekleyen').querySelector('.sayi-rozeti')).toHaveTextContent(/^3$/);
    expect(document.querySelector('[data-arkadaslar] .sayi-rozeti')).toHaveTextContent(/^2$/);
  });

  it.each<[string, FriendsSpec['friends'], boolean, boolean]>([
    ['only friends', [{ userId: 'f1', relation: 'friend' }], false, false],
    ['only an outgoing request', [{ userId: 'r3', relation: 'outgoing' }], true, false],
    ['nobody', [], false, false],
  ])('with %s the badges show only where the count is above 0', (_, list, pendingBadge, rowBadge) => {
    const friends = friendsSnapshot({ friends: list }).friends;
    render(
      <>
        <FriendsRow friends={friends} friendsOpen={false} openFriends={() => {}} />
        <FriendsPage friends={friends} />
      </>,
    );
    expect(tab('bekleyen').querySelector('.sayi-rozeti') !== null).toBe(pendingBadge);
    expect(document.querySelector('[data-arkadaslar] .sayi-rozeti') !== null).toBe(rowBadge);
  });
});

describe('friends row', () => {
  it.each([true, false])('is selected while the friends page is open (%s) and opens it on click', async (open) => {
    const openFriends = vi.fn();
    const user = userEvent.setup();
    render(<FriendsRow friends={[]} friendsOpen={open} openFriends={openFriends} />);
    const row = screen.getByRole('button', { name: 'Arkadaşlar' });
    expect(row.hasAttribute('data-secili')).toBe(open);
    expect(screen.getByRole('heading', { name: 'Özel mesajlar' })).toBeInTheDocument();
    await user.click(row);
    expect(openFriends).toHaveBeenCalledTimes(1);
  });
});

describe('what each action sends', () => {
  it.each([
    ['message a friend', 'tumu', 'f1', 'mesaj', 'dm_open'],
    ['accept an incoming request', 'bekleyen', 'r1', 'kabul', 'friend_accept'],
    ['decline an incoming request', 'bekleyen', 'r2', 'reddet', 'friend_remove'],
    ['cancel an outgoing request', 'bekleyen', 'r3', 'iptal', 'friend_remove'],
  ])('%s sends %5$s at once', async (_, id, userId, code, command) => {
    const { user } = page();
    await user.click(tab(id));
    await user.click(action(userId, code));
    await waitFor(() => expect(sent()).toEqual([[command, { userId }]]));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('removing a friend asks first with the name, then sends friend_remove', async () => {
    const { user } = page();
    await user.click(tab('tumu'));
    await user.click(action('f3', 'cikar'));
    const dialog = screen.getByRole('dialog', { name: 'Arkadaşlıktan çıkarılsın mı?' });
    expect(dialog).toHaveTextContent('Cem arkadaş listenden çıkar. Özel mesaj geçmişi kalır.');
    expect(within(dialog).queryByRole('textbox')).toBeNull();
    expect(within(dialog).getByRole('button', { name: 'Vazgeç' })).toHaveFocus();
    expect(sent()).toEqual([]);
    await user.click(within(dialog).getByRole('button', { name: 'Arkadaşlıktan çıkar' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sent()).toEqual([['friend_remove', { userId: 'f3' }]]);
  });

  it.each([
    ['Cancel', async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole('button', { name: 'Vazgeç' }))],
    ['Enter on the focused Cancel', async (user: ReturnType<typeof userEvent.setup>) => user.keyboard('{Enter}')],
  ])('%s in the removal question sends nothing', async (_, dismiss) => {
    const { user } = page();
    await user.click(tab('tumu'));
    await user.click(action('f1', 'cikar'));
    await dismiss(user);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sent()).toEqual([]);
  });

  it('the add-friend button opens the add-friend dialog', async () => {
    const { user } = page();
    await user.click(screen.getByRole('button', { name: 'Arkadaş ekle' }));
    expect(screen.getByRole('dialog', { name: 'Arkadaş ekle' })).toHaveTextContent(
      'Kullanıcı adını yaz; isteğini kabul edince özelden konuşabilirsiniz.',
    );
  });
});

describe('adding a friend', () => {
  async function openAdd() {
    const s = page();
    await s.user.click(screen.getByRole('button', { name: 'Arkadaş ekle' }));
    const field = screen.getByRole('textbox', { name: 'Kullanıcı adı (ör. ali_42)' });
    const submit = screen.getByRole('button', { name: 'İstek gönder' });
    return { ...s, field, submit };
  }

  it.each(['', '   ', '\t \t'])('a username of %j cannot be sent', async (text) => {
    const { user, field, submit } = await openAdd();
    if (text) await user.type(field, text);
    expect(submit).toBeDisabled();
    await user.type(field, '{Enter}');
    expect(sent()).toEqual([]);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('sends the trimmed username with the base address and closes', async () => {
    const { user, field, submit } = await openAdd();
    expect(field).toHaveFocus();
    expect(field).toHaveAttribute('maxLength', '32');
    await user.type(field, '  kurbaga_42  ');
    await user.click(submit);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sent()).toEqual([['friend_add', { baseUrl: BASE, username: 'kurbaga_42' }]]);
  });

  it('a refusal stays in the dialog under the field, and the text is kept', async () => {
    fake.answer('friend_add', errorEnvelope(5, 'kullanici bulunamadi', 'not_found'));
    const { user, field, submit } = await openAdd();
    await user.type(field, 'yok_boyle');
    await user.click(submit);
    expect(await screen.findByRole('alert')).toHaveTextContent('kullanici bulunamadi');
    expect(field).toHaveValue('yok_boyle');
    expect(submit).toBeEnabled();
  });
});

describe('failures', () => {
  it.each([
    ['dm_open', 'tumu', 'f1', 'mesaj', errorEnvelope(5, 'kullanici bulunamadi', 'not_found'), 'kullanici bulunamadi'],
    ['friend_accept', 'bekleyen', 'r1', 'kabul', errorEnvelope(1, 'arkadaslik kabulu cozulemedi: once giris yapilmali'), 'arkadaslik kabulu cozulemedi: once giris yapilmali'],
    ['friend_remove', 'bekleyen', 'r2', 'reddet', errorEnvelope(6, 'sunucuya ulasilamadi'), 'sunucuya ulasilamadi'],
    ['friend_remove', 'bekleyen', 'r3', 'iptal', errorEnvelope(5, 'arkadaslik bulunamadi', 'not_found'), 'arkadaslik bulunamadi'],
  ])('a failed %s opens the error dialog with the message', async (command, id, userId, code, answer, text) => {
    fake.answer(command, answer);
    const { user } = page();
    await user.click(tab(id));
    await user.click(action(userId, code));
    const dialog = await screen.findByRole('dialog', { name: 'Bir sorun çıktı' });
    expect(within(dialog).getByRole('alert')).toHaveTextContent(text);
  });

  it('a refused removal stays in the question with the message, and can be tried again', async () => {
    fake.answer('friend_remove', errorEnvelope(5, 'arkadaslik bulunamadi', 'not_found'));
    const { user } = page();
    await user.click(tab('tumu'));
    await user.click(action('f1', 'cikar'));
    const dialog = screen.getByRole('dialog', { name: 'Arkadaşlıktan çıkarılsın mı?' });
    const confirm = within(dialog).getByRole('button', { name: 'Arkadaşlıktan çıkar' });
    await user.click(confirm);
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('arkadaslik bulunamadi');
    fake.answer('friend_remove', ack(7));
    await user.click(confirm);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sent()).toEqual([['friend_remove', { userId: 'f1' }], ['friend_remove', { userId: 'f1' }]]);
  });
});

const IN_VOICE: FriendsSpec = {
  friends: FRIENDS,
  activeNow: [
    { userId: 'f1', displayName: 'Ayşe', initial: 'A', channelId: 'v1', channelName: 'Oda 1', serverName: 'Gölet', roomSize: 3 },
    { userId: 'x9', displayName: 'Zeki', initial: 'Z', channelId: 'v7', channelName: 'Sohbet', serverName: 'Bataklık', roomSize: 1 },
  ],
};

function activeNow(spec: FriendsSpec, openProfileCard = vi.fn()) {
  const snap: StateMirror = friendsSnapshot(spec);
  const s = withHost(
    <ActiveNow
      activeNow={snap.activeNow}
      friends={snap.friends}
      activeVoiceRoomId={snap.activeVoiceRoomId}
      openProfileCard={openProfileCard}
    />,
  );
  return { ...s, openProfileCard };
}

describe('active-now panel', () => {
  it('says nobody is in voice when the list is empty, and still lists online friends', () => {
    const { q } = activeNow({ friends: FRIENDS });
    expect(screen.getByText('Şu an kimse seste değil. Arkadaşların bir ses odasına girince burada görünür.')).toBeInTheDocument();
    expect(q('[data-aktif-kisi]')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Çevrimiçi — 2' })).toBeInTheDocument();
  });

  it('lists who is in voice in snapshot order, with server, room and size', () => {
    const { q } = activeNow(IN_VOICE);
    expect(screen.getByRole('heading', { name: 'Seste' })).toBeInTheDocument();
    const people = Array.from(document.querySelectorAll<HTMLElement>('[data-aktif-kisi]'));
    expect(people.map((p) => p.dataset.aktifKisi)).toEqual(['f1', 'x9']);
    const room = q('[data-aktif-kisi="f1"] [data-aktif-oda]')!;
    expect(room).toHaveAttribute('data-aktif-oda', 'v1');
    expect(room).toHaveAttribute('title', 'Oda 1 odasına katıl');
    expect(room.querySelector('.aktif-ad')!.textContent).toBe('Ayşe');
    expect(room.querySelector('.aktif-yer')!.textContent).toBe('Gölet › Oda 1 · 3 kişi');
    const avatar = q('[data-aktif-kisi="f1"] button[title="Ayşe"]')!;
    expect(avatar.querySelector('.avatar')).toHaveAttribute('data-boyut', '28');
  });

  it('an online friend in a voice room is listed only under In voice', () => {
    activeNow(IN_VOICE);
    const online = Array.from(document.querySelectorAll<HTMLElement>('[data-aktif-cevrimici]'));
    // f1 is in voice, f3 offline, r1 and r3 online but not friends.
    expect(online.map((b) => b.dataset.aktifCevrimici)).toEqual(['f2']);
    expect(screen.getByRole('heading', { name: 'Çevrimiçi — 1' })).toBeInTheDocument();
    expect(online[0]!.textContent).toBe('BBurak');
  });

  it('has no online heading when every online friend is in voice', () => {
    activeNow({ friends: [FRIENDS![0]!], activeNow: IN_VOICE.activeNow });
    expect(document.querySelector('[data-aktif-cevrimici]')).toBeNull();
    expect(screen.queryByRole('heading', { name: /^Çevrimiçi/ })).toBeNull();
  });

  it.each([
    ['the avatar of someone in voice', '[data-aktif-kisi="x9"] button[title="Zeki"]', 'x9'],
    ['an online friend', '[data-aktif-cevrimici="f2"]', 'f2'],
  ])('%s opens the profile card anchored on it', async (_, selector, userId) => {
    const { user, q, openProfileCard } = activeNow(IN_VOICE);
    await user.click(q(selector)!);
    expect(openProfileCard).toHaveBeenCalledWith(userId, q(selector));
    expect(sent()).toEqual([]);
  });
});

describe('active-now rows follow the state they were given', () => {
  // One friend in two rooms (a leave that never came), then the states that follow.
  const f1In = (channelId: string, serverName: string, roomSize: number) => ({
    userId: 'f1', displayName: 'Ayşe', initial: 'A', channelId, channelName: `Oda ${channelId}`, serverName, roomSize,
  });
  const zeki = { userId: 'x9', displayName: 'Zeki', initial: 'Z', channelId: 'v7', channelName: 'Oda v7', serverName: 'Bataklık', roomSize: 2 };
  const STATES: readonly (readonly ReturnType<typeof f1In>[])[] = [
    [f1In('v1', 'Gölet', 1)],
    [f1In('v2', 'Sazlık', 2), f1In('v1', 'Gölet', 1)],
    [f1In('v2', 'Sazlık', 2), zeki, f1In('v1', 'Gölet', 1)],
    [zeki, f1In('v1', 'Göl', 1), f1In('v2', 'Sazlık', 1)],
    [f1In('v1', 'Göl', 3), f1In('v1', 'Göl', 3)],
    [f1In('v2', 'Sazlık', 1)],
    [],
    [f1In('v1', 'Göl', 1), f1In('v2', 'Sazlık', 1)],
  ];
  const rows = () =>
    Array.from(document.querySelectorAll<HTMLElement>('[data-aktif-kisi]'), (row) => [
      row.dataset.aktifKisi,
      row.querySelector<HTMLElement>('[data-aktif-oda]')!.dataset.aktifOda,
      row.querySelector('.aktif-yer')!.textContent,
    ]);

  it('each state in turn shows exactly its entries in its order, whatever repeats', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { rerender } = render(<ActiveNow activeNow={[]} friends={[]} activeVoiceRoomId="" openProfileCard={vi.fn()} />);
    for (const entries of STATES) {
      const snap = friendsSnapshot({ activeNow: entries });
      rerender(<ActiveNow activeNow={snap.activeNow} friends={[]} activeVoiceRoomId="" openProfileCard={vi.fn()} />);
      expect(rows()).toEqual(entries.map((e) => [e.userId, e.channelId, `${e.serverName} › ${e.channelName} · ${e.roomSize} kişi`]));
    }
    // React reports rows it cannot tell apart; there must be none.
    expect(error).not.toHaveBeenCalled();
    error.mockRestore();
  });
});

describe('joining a room from the active-now panel', () => {
  it('the room the user is in is only brought forward', async () => {
    const forward = vi.spyOn(workArea, 'bringForward').mockImplementation(() => {});
    const rule = vi.spyOn(workArea, 'openChannelByClick');
    const { user, q } = activeNow({ ...IN_VOICE, activeVoiceRoomId: 'v1' });
    await user.click(q('[data-aktif-oda="v1"]')!);
    expect(forward).toHaveBeenCalledWith('ses');
    expect(rule).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sent()).toEqual([]);
  });

  it.each([
    [true, [['select_channel', { channelId: 'v7' }]]],
    [false, []],
  ])('outside any room the layout rule decides (selects: %s)', async (selects, commands) => {
    const rule = vi.spyOn(workArea, 'openChannelByClick').mockReturnValue(selects);
    const { user, q } = activeNow(IN_VOICE);
    await user.click(q('[data-aktif-oda="v7"]')!);
    expect(rule).toHaveBeenCalledWith('voice', false, false);
    await waitFor(() => expect(sent()).toEqual(commands));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('from another room it asks first, with the nameless wording and the new room name', async () => {
    const rule = vi.spyOn(workArea, 'openChannelByClick').mockReturnValue(true);
    const { user, q } = activeNow({ ...IN_VOICE, activeVoiceRoomId: 'v1' });
    await user.click(q('[data-aktif-oda="v7"]')!);
    const dialog = screen.getByRole('dialog', { name: 'Ses odası değiştirilsin mi?' });
    expect(dialog).toHaveTextContent('Şu an başka bir ses odasındasın. Sohbet odasına geçersen oradan çıkarsın.');
    expect(rule).not.toHaveBeenCalled();
    expect(sent()).toEqual([]);

    await user.click(within(dialog).getByRole('button', { name: 'Vazgeç' }));
    expect(sent()).toEqual([]);

    await user.click(q('[data-aktif-oda="v7"]')!);
    await user.click(screen.getByRole('button', { name: 'Geç' }));
    expect(rule).toHaveBeenCalledWith('voice', false, false);
    await waitFor(() => expect(sent()).toEqual([['select_channel', { channelId: 'v7' }]]));
  });

  it('a failed join opens the error dialog', async () => {
    vi.spyOn(workArea, 'openChannelByClick').mockReturnValue(true);
    fake.answer('select_channel', errorEnvelope(5, 'kanal bulunamadi', 'not_found'));
    const { user, q } = activeNow(IN_VOICE);
    await user.click(q('[data-aktif-oda="v7"]')!);
    const dialog = await screen.findByRole('dialog', { name: 'Bir sorun çıktı' });
    expect(within(dialog).getByRole('alert')).toHaveTextContent('kanal bulunamadi');
  });
});
