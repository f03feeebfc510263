import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StrictMode } from 'react';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { MemberItem, ProfileCard, RoleItem, StateMirror } from '../codec';
import { ContextMenuHost } from '../dialogs/ContextMenu';
import { DialogHost } from '../dialogs/DialogHost';
import { ack, deferred, errorEnvelope } from '../dialogs/test-envelopes';
import { ModerationHost } from '../moderation';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { resetCardControl } from './cardControl';
import { MemberList } from './MemberList';
import { ProfileCardPopover, rankChoices } from './ProfileCard';
import { memberSnapshot } from './test-snapshot';

type CardSpec = Partial<ProfileCard>;

let fake: FakeBridge;

beforeEach(() => {
  resetCardControl();
  fake = new FakeBridge();
  for (const command of ['profil_ac', 'profil_kapat', 'uye_rol', 'uye_rutbe', 'engelle']) fake.answer(command, ack());
  installBridge(fake);
});

afterEach(() => installBridge(null));

const MEMBERS: Partial<MemberItem>[] = [
  { id: 'a', username: 'ayse', isMe: true },
  { id: 'k', username: 'Kurbağa' },
  { id: 'n', username: 'Nilüfer' },
];
const ROLES: RoleItem[] = [
  { id: 'r1', name: 'Kaptan', color: '#aa0000' },
  { id: 'r2', name: 'Tayfa', color: '#00aa00' },
  { id: 'r3', name: 'Aşçı', color: '' },
];

function shot(card: CardSpec | null): StateMirror {
  return memberSnapshot({ members: MEMBERS, roles: ROLES, card: card && { username: 'Kurbağa', userId: 'k', ...card } });
}

function mount(card: CardSpec | null = null) {
  const user = userEvent.setup();
  const onEditProfile = vi.fn();
  const tree = (s: StateMirror) => (
    <StrictMode>
      <MemberList snapshot={s} />
      <ProfileCardPopover snapshot={s} onEditProfile={onEditProfile} />
      <ModerationHost />
      <DialogHost baseUrl="https://sunucu.test" />
      <ContextMenuHost />
    </StrictMode>
  );
  const view = render(tree(shot(card)));
  return {
    user,
    onEditProfile,
    show: (next: CardSpec | null) => view.rerender(tree(shot(next))),
    row: (id: string) => document.querySelector<HTMLElement>(`[data-uye="${id}"]`)!,
    card: () => document.querySelector<HTMLElement>('.profil-karti'),
    button: (code: string) => document.querySelector<HTMLElement>(`.profil-karti [data-eylem="${code}"]`),
  };
}

const sent = () => fake.calls.map((c) => c.command);

describe('opening and closing follow the snapshot', () => {
  it('a click asks for the card, which appears with the snapshot and leaves with it', async () => {
    const s = mount();
    await s.user.click(s.row('k'));
    await waitFor(() => expect(fake.callsOf('profil_ac').map((c) => c.args)).toEqual([{ userId: 'k' }]));
    expect(s.card()).toBeNull();
    s.show({ userId: 'k' });
    expect(screen.getByRole('dialog', { name: 'Kurbağa' })).toHaveFocus();
    s.show(null);
    expect(s.card()).toBeNull();
    // Gone by the snapshot: the next click opens again rather than closing.
    await s.user.click(s.row('k'));
    await waitFor(() => expect(fake.callsOf('profil_ac')).toHaveLength(2));
    expect(fake.callsOf('profil_kapat')).toHaveLength(0);
  });

  it('clicking the same member closes the card and refocuses the row; another member switches', async () => {
    const s = mount();
    await s.user.click(s.row('k'));
    s.show({ userId: 'k' });
    await s.user.click(s.row('k'));
    await waitFor(() => expect(sent()).toEqual(['profil_ac', 'profil_kapat']));
    expect(s.row('k')).toHaveFocus();

    s.show(null);
    await s.user.click(s.row('k'));
    s.show({ userId: 'k' });
    await s.user.click(s.row('n'));
    await waitFor(() => expect(fake.callsOf('profil_ac').map((c) => c.args)).toEqual([
      { userId: 'k' }, { userId: 'k' }, { userId: 'n' },
    ]));
    expect(fake.callsOf('profil_kapat')).toHaveLength(1);
    s.show({ userId: 'n', username: 'Nilüfer' });
    expect(screen.getByRole('dialog', { name: 'Nilüfer' })).toHaveFocus();
  });

  it('Escape closes once and goes no further; a press outside closes, inside or on an anchor does not', async () => {
    const s = mount();
    await s.user.click(s.row('k'));
    s.show({ userId: 'k' });
    const later = vi.fn();
    window.addEventListener('keydown', later);
    await s.user.keyboard('{Escape}{Escape}');
    window.removeEventListener('keydown', later);
    expect(later).not.toHaveBeenCalled();
    await waitFor(() => expect(fake.callsOf('profil_kapat')).toHaveLength(1));
    expect(s.row('k')).toHaveFocus();

    s.show(null);
    await s.user.click(s.row('k'));
    s.show({ userId: 'k' });
    fireEvent.pointerDown(s.card()!.querySelector('.profil-adi')!);
    fireEvent.pointerDown(s.row('n'));
    expect(fake.callsOf('profil_kapat')).toHaveLength(1);
    fireEvent.pointerDown(document.body);
    fireEvent.pointerDown(document.body);
    await waitFor(() => expect(fake.callsOf('profil_kapat')).toHaveLength(2));
  });

  it('a failed close may be tried again', async () => {
    fake.answer('profil_kapat', errorEnvelope(6, 'sunucuya ulasilamadi'));
    const s = mount();
    await s.user.click(s.row('k'));
    s.show({ userId: 'k' });
    await s.user.keyboard('{Escape}');
    await waitFor(() => expect(fake.callsOf('profil_kapat')).toHaveLength(1));
    await s.user.keyboard('{Escape}');
    await waitFor(() => expect(fake.callsOf('profil_kapat')).toHaveLength(2));
  });

  it('a failed opening is undone silently, unless a later opening took over', async () => {
    const first = deferred<Uint8Array>();
    const second = deferred<Uint8Array>();
    const answers = [first.promise, second.promise];
    fake.on('profil_ac', () => answers.shift()!);
    const s = mount();
    await s.user.click(s.row('k'));
    await s.user.click(s.row('n'));
    await act(async () => first.resolve(errorEnvelope(5, 'kullanici bulunamadi')));
    expect(fake.callsOf('profil_kapat')).toHaveLength(0);
    await act(async () => second.resolve(errorEnvelope(5, 'kullanici bulunamadi')));
    await waitFor(() => expect(fake.callsOf('profil_kapat')).toHaveLength(1));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('card contents', () => {
  const HOUR = 3600_000;

  it('shows banner, avatar, name, handle, translated role label, bio and joined date', () => {
    const s = mount({
      banner: 'https://cdn.test/afis.png', avatar: 'https://cdn.test/a.png', initial: 'K', handle: 'kurbaga',
      roleLabel: 'yonetici', bio: 'Vırak', joined: '2025-03-03',
    });
    const card = s.card()!;
    expect(card.querySelector('[data-afis]')).not.toHaveAttribute('data-bos');
    expect(card.querySelector('[data-afis] img')).toHaveAttribute('src', 'https://cdn.test/afis.png');
    expect(card.querySelector('.avatar')).toHaveAttribute('data-boyut', '72');
    expect(card).toHaveTextContent('@kurbaga');
    expect(card).toHaveTextContent('yönetici');
    expect(card).toHaveTextContent('Vırak');
    expect(card).toHaveTextContent('Katıldı: 03.03.2025');
  });

  it('leaves out what is empty', () => {
    const s = mount({});
    const card = s.card()!;
    expect(card.querySelector('[data-afis]')).toHaveAttribute('data-bos');
    expect(card.querySelector('[data-afis] img')).toBeNull();
    expect(card.textContent).not.toMatch(/@|Katıldı|Zaman aşımında/);
    expect(card.querySelector('.profil-rolleri, select')).toBeNull();
  });

  it.each([
    ['in the future', HOUR, true],
    ['in the past', -HOUR, false],
  ])('a timeout ending %s (%i ms from now) is shown: %s', (_, offset, shown) => {
    // Whole minutes from a local wall-clock time the test names.
    vi.useFakeTimers({ now: new Date(2026, 11, 15, 20, 59, 0), toFake: ['Date'] });
    const until = Date.now() + offset;
    const s = mount({ timeoutUntilMs: until, canTimeout: true });
    expect(s.card()!.querySelector('[data-zaman-asimi]') !== null).toBe(shown);
    expect(s.button(shown ? 'zaman-kaldir' : 'zaman')).not.toBeNull();
    expect(s.button(shown ? 'zaman' : 'zaman-kaldir')).toBeNull();
    if (shown) expect(s.card()).toHaveTextContent('Zaman aşımında: 15.12.2026 21:59');
    vi.useRealTimers();
  });

  // flags of the card, the action buttons expected in order ("!" danger); null: no action row
  const rows: [string, CardSpec, string[] | null][] = [
    ['own card without rights', { isMe: true }, null],
    ['own card that may be reported', { isMe: true, canReport: true }, ['profil-bildir']],
    ['a member', {}, ['engelle!']],
    ['a blocked member', { blocked: true }, ['engel-kaldir']],
    ['everything', { canReport: true, canTimeout: true, canKick: true, canTransfer: true, canBan: true },
      ['engelle!', 'profil-bildir', 'zaman!', 'at!', 'devret!', 'yasakla!']],
  ];
  it.each(rows)('action row: %s', (_, flags, expected) => {
    const s = mount(flags);
    const row = s.card()!.querySelector('.profil-eylemleri');
    if (expected === null) {
      expect(row).toBeNull();
      return;
    }
    expect(Array.from(row!.querySelectorAll<HTMLElement>('button'), (b) =>
      b.dataset.eylem + (b.hasAttribute('data-tehlike') ? '!' : ''))).toEqual(expected);
  });

  it('only the own card offers profile editing, which closes the card first', async () => {
    const s = mount({ userId: 'a', username: 'ayse', isMe: true });
    expect(s.button('engelle')).toBeNull();
    await s.user.click(s.button('profil-duzenle')!);
    expect(sent()).toEqual(['profil_kapat']);
    expect(s.onEditProfile).toHaveBeenCalledTimes(1);
    s.show({});
    expect(s.button('profil-duzenle')).toBeNull();
  });
});

describe('roles and rank', () => {
  it('badges per held role; removing and giving send uye_rol; the menu lists missing roles in server order', async () => {
    const s = mount({ canAssignRoles: true, roles: [ROLES[1]!] });
    const badge = s.card()!.querySelector<HTMLElement>('[data-rol="r2"]')!;
    expect(badge).toHaveTextContent('Tayfa');
    expect(badge).toHaveStyle({ borderColor: '#00aa00' });
    await s.user.click(within(badge).getByRole('button', { name: 'Tayfa rolünü al' }));
    await s.user.click(screen.getByRole('button', { name: 'Rol ver' }));
    const menu = within(s.card()!).getByRole('menu');
    expect(within(menu).getAllByRole('menuitem').map((i) => i.textContent)).toEqual(['Kaptan', 'Aşçı']);
    await s.user.click(within(menu).getByRole('menuitem', { name: 'Aşçı' }));
    expect(within(s.card()!).queryByRole('menu')).toBeNull();
    await waitFor(() => expect(fake.callsOf('uye_rol').map((c) => c.args)).toEqual([
      { userId: 'k', roleId: 'r2', give: false },
      { userId: 'k', roleId: 'r3', give: true },
    ]));
    expect(fake.callsOf('profil_kapat')).toHaveLength(0);
  });

  it.each([
    ['held roles without the right to assign: no buttons', { roles: [ROLES[0]!] }, 1, false, false],
    ['the right to assign and every role held: no "+"', { canAssignRoles: true, roles: ROLES }, 3, true, false],
    ['the right to assign and no roles: only "+"', { canAssignRoles: true }, 0, false, true],
  ])('%s', (_, card: CardSpec, badges, remove, give) => {
    const s = mount(card);
    const section = s.card()!.querySelector('.profil-rolleri')!;
    expect(section.querySelectorAll('[data-rol]')).toHaveLength(badges);
    expect(section.querySelector('[data-eylem="rol-al"]') !== null).toBe(remove);
    expect(section.querySelector('[data-eylem="rol-ekle"]') !== null).toBe(give);
  });

  it.each([
    ['member', ['admin', 'moderator'], ['admin', 'moderator', 'member']],
    ['moderator', ['member', 'owner', 'admin'], ['owner', 'admin', 'moderator', 'member']],
    ['kaptan', ['member', 'kaptan', 'admin'], ['kaptan', 'admin', 'member']],
    ['', ['member'], ['member']],
  ])('rank %j with options %j offers %j', (rank, options, expected) => {
    expect(rankChoices(rank, options)).toEqual(expected);
  });

  it('the selector shows the current rank even when not offered and sends the chosen one', async () => {
    const s = mount({ rank: 'admin', rankOptions: ['member', 'moderator'] });
    const select = screen.getByRole('combobox', { name: 'Kademe' });
    expect(select).toHaveValue('admin');
    expect(within(select).getAllByRole('option').map((o) => o.textContent)).toEqual(['Yönetici', 'Moderatör', 'Üye']);
    await s.user.selectOptions(select, 'moderator');
    await waitFor(() => expect(fake.callsOf('uye_rutbe').map((c) => c.args)).toEqual([{ userId: 'k', rank: 'moderator' }]));
  });

  it('no selector without rank options', () => {
    mount({ rank: 'member' });
    expect(screen.queryByRole('combobox')).toBeNull();
  });
});

describe('card actions', () => {
  const ALL: CardSpec = { canReport: true, canKick: true, canBan: true, canTransfer: true, canTimeout: true };
  it.each([
    ['engelle', {}, 'Kurbağa engellensin mi?'],
    ['profil-bildir', {}, 'Kurbağa adlı kişinin profilini bildir'],
    ['zaman', {}, 'Kurbağa için zaman aşımı'],
    ['zaman-kaldir', { timeoutUntilMs: Date.now() + 86_400_000 }, 'Kurbağa için zaman aşımı kaldırılsın mı?'],
    ['at', {}, 'Kurbağa sunucudan atılsın mı?'],
    ['devret', {}, 'Sahiplik Kurbağa kişisine devredilsin mi?'],
    ['yasakla', {}, 'Kurbağa yasaklansın mı?'],
  ])('"%s" closes the card, then opens its dialog for the member', async (code, extra: CardSpec, title) => {
    const s = mount({ ...ALL, ...extra });
    await s.user.click(s.button(code)!);
    expect(sent()).toEqual(['profil_kapat']);
    expect(await screen.findByRole('dialog', { name: title })).toBeInTheDocument();
  });

  it('unblocking sends at once and keeps the card', async () => {
    const s = mount({ blocked: true });
    await s.user.click(s.button('engel-kaldir')!);
    await waitFor(() => expect(fake.callsOf('engelle').map((c) => c.args)).toEqual([{ kullaniciId: 'k', engel: false }]));
    expect(fake.callsOf('profil_kapat')).toHaveLength(0);
  });

  it.each([
    ['engelle', (s: ReturnType<typeof mount>) => s.user.click(s.button('engel-kaldir')!), { blocked: true }],
    ['uye_rutbe', (s: ReturnType<typeof mount>) => s.user.selectOptions(screen.getByRole('combobox'), 'member'),
      { rank: 'admin', rankOptions: ['member'] }],
    ['uye_rol', (s: ReturnType<typeof mount>) => s.user.click(screen.getByRole('button', { name: 'Kaptan rolünü al' })),
      { canAssignRoles: true, roles: [ROLES[0]!] }],
  ] as const)('a failing %s opens the error dialog with the message', async (command, act_, card) => {
    fake.answer(command, errorEnvelope(5, 'bu islem icin yonetici olmalisin'));
    const s = mount(card as CardSpec);
    await act_(s);
    expect(await screen.findByRole('alert')).toHaveTextContent('bu islem icin yonetici olmalisin');
  });
});

describe('placement', () => {
  function box(el: Element, rect: Partial<DOMRect>) {
    vi.spyOn(el, 'getBoundingClientRect').mockReturnValue({
      left: 0, right: 0, top: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}), ...rect,
    } as DOMRect);
  }

  it('beside the anchor, flipped at the right edge, and again on resize', async () => {
    window.innerWidth = 1000;
    window.innerHeight = 800;
    const s = mount();
    box(s.row('k'), { left: 600, right: 700, top: 100 });
    await s.user.click(s.row('k'));
    box(HTMLElement.prototype, { height: 200 });
    s.show({ userId: 'k' });
    expect(s.card()).toHaveStyle({ left: '292px', top: '100px' });
    box(s.row('k'), { left: 100, right: 300, top: 700 });
    act(() => {
      window.dispatchEvent(new Event('resize'));
    });
    expect(s.card()).toHaveStyle({ left: '308px', top: '592px' });
  });

  it('without an anchor in the document it is centred', async () => {
    window.innerWidth = 1000;
    window.innerHeight = 800;
    const s = mount();
    await s.user.click(s.row('k'));
    s.row('k').remove();
    box(HTMLElement.prototype, { height: 201 });
    s.show({ userId: 'k' });
    expect(s.card()).toHaveStyle({ left: '350px', top: '300px' });
  });
});
