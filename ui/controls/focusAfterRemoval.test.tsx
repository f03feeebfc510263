// A control that goes away with its row while it holds the focus (an unblocked
// user, a lifted ban, a closed report, a deleted role, a role taken from a
// member, an accepted or declined friend request, a removed friend) hands the focus to the same control of the row that took its place,
// else of the row before, else to the list's note; never to the page's body.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent, { type UserEvent } from '@testing-library/user-event';
import { emptyStateMirror, type ProfileCard, type RoleItem } from '../codec';
import { ack } from '../dialogs/test-envelopes';
import { yerlesim } from '../layout';
import { resetCardControl } from '../members/cardControl';
import { ProfileCardPopover } from '../members/ProfileCard';
import { memberSnapshot } from '../members/test-snapshot';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { FriendsPage } from '../friends/FriendsPage';
import { friendsSnapshot } from '../friends/test-snapshot';
import { AccountPage } from '../settings/profile/AccountPage';
import { BansPage, ReportsPage } from '../settings/server/ListPages';
import { RolesPage } from '../settings/server/RolesPage';
import { serverSnapshot } from '../settings/server/test-fixtures';

let fake: FakeBridge;

beforeEach(() => {
  resetCardControl();
  fake = new FakeBridge();
  installBridge(fake);
  yerlesim.openSettings();
});
afterEach(() => {
  yerlesim.closeSettings();
  installBridge(null);
});

/**
 * A list the core keeps: `command` lists the entries; `remove` (answering
 * `answer`) takes out the one whose `key` its argument `arg` names.
 */
function keptList(entries: Record<string, unknown>[], command: string, remove: string, arg: string, key: string, answer: unknown) {
  let current = entries;
  fake.on(command, () => JSON.stringify(current));
  fake.on(remove, (call) => {
    const named = (call.args as Record<string, unknown>)[arg];
    current = current.filter((entry) => entry[key] !== named);
    return answer as never;
  });
}

const NAMES = ['Ada', 'Bora', 'Cem'];
const idOf = (name: string) => String(NAMES.indexOf(name) + 1);
const withIds = (names: string[]) => names.map((name) => ({ name, id: idOf(name) }));

interface Case {
  /** Shows the page with the entries and answers for removing them. */
  readonly mount: (names: string[]) => { user: UserEvent; later?: (left: string[]) => void };
  /** The control of the entry with this name. */
  readonly control: (name: string) => HTMLElement | null;
  /** Removes the entry through its control, the focus on it. */
  readonly remove: (user: UserEvent) => Promise<void>;
  /** What takes the focus when no entry is left. */
  readonly none: () => HTMLElement | null;
  /** A control after the entries, which takes the place of the last one. */
  readonly trailing?: () => HTMLElement | null;
}

const inRow = (rowSelector: string, name: string, control: string) =>
  Array.from(document.querySelectorAll<HTMLElement>(rowSelector))
    .find((row) => row.textContent?.includes(name))
    ?.querySelector<HTMLElement>(control) ?? null;

const confirmWith = (label: string) => async (user: UserEvent) => {
  await user.keyboard('{Enter}');
  await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: label }));
};

/**
 * The friends page on `tab` with one entry of `relation` per name; `command` answers, and the
 * snapshot that follows it (`later`) holds the entries left.
 */
function friendsCase(
  tab: string,
  relation: 'incoming' | 'friend',
  command: string,
  action: string,
  remove: Case['remove'],
  none: string,
  snapshotFirst = false,
): Case {
  const page = (names: string[]) => {
    const friends = withIds(names).map(({ name, id }) => ({ userId: id, displayName: name, initial: 'X', relation }));
    return <FriendsPage friends={friendsSnapshot({ friends }).friends} />;
  };
  return {
    mount: (names) => {
      const view = render(page(names));
      let shown = names;
      const change = (left: string[]) => {
        shown = left;
        view.rerender(page(left));
      };
      // The core's snapshot without the entry may come before the command's answer, or after.
      if (snapshotFirst) {
        fake.on(command, (call) => {
          change(shown.filter((name) => idOf(name) !== (call.args as { userId: string }).userId));
          return ack() as never;
        });
      } else {
        fake.answer(command, ack());
      }
      const user = userEvent.setup();
      act(() => document.querySelector<HTMLElement>(`[data-sekme="${tab}"]`)!.click());
      return { user, later: snapshotFirst ? undefined : change };
    },
    control: (name) => document.querySelector<HTMLElement>(`[data-kullanici="${idOf(name)}"] [data-eylem="${action}"]`),
    remove,
    none: () => screen.getByText(none),
  };
}

const CASES: [string, Case][] = [
  [
    'account page: unblock',
    {
      mount: (names) => {
        const entries = withIds(names).map(({ name, id }) => ({ userId: id, username: name, avatar: '', initial: 'X' }));
        keptList(entries, 'engellenenler', 'engelle', 'kullaniciId', 'userId', ack());
        render(<AccountPage snapshot={{ ...emptyStateMirror(), username: 'Ali' }} />);
        return { user: userEvent.setup() };
      },
      control: (name) => inRow('.hesap-engelli', name, '[data-eylem="engel-kaldir"]'),
      remove: (user) => user.keyboard('{Enter}'),
      none: () => screen.getByText('Kimseyi engellemedin.'),
    },
  ],
  [
    'server bans: lift a ban',
    {
      mount: (names) => {
        const entries = withIds(names).map(({ name, id }) => ({ userId: id, username: name, avatar: '', initial: 'X', reason: '', at: '' }));
        keptList(entries, 'sunucu_yasaklari', 'yasak_kaldir', 'userId', 'userId', null);
        render(<BansPage snapshot={serverSnapshot()} />);
        return { user: userEvent.setup() };
      },
      control: (name) => inRow('.sunucu-liste-satiri', name, 'button'),
      remove: confirmWith('Yasağı kaldır'),
      none: () => screen.getByText('Yasaklı kimse yok.'),
    },
  ],
  [
    'server reports: dismiss a report',
    {
      mount: (names) => {
        const entries = withIds(names).map(({ name, id }) => ({ id, category: 'spam', note: name, excerpt: '', author: '', at: '' }));
        keptList(entries, 'sunucu_sikayetleri', 'sikayet_kapat', 'reportId', 'id', null);
        render(<ReportsPage snapshot={serverSnapshot()} />);
        return { user: userEvent.setup() };
      },
      control: (name) => inRow('.sunucu-liste-satiri', name, 'button:last-of-type'),
      remove: async (user) => {
        await user.keyboard('{Enter}');
        const dialog = within(await screen.findByRole('dialog'));
        await user.type(dialog.getByRole('textbox'), 'kural disi degil');
        await user.click(dialog.getByRole('button', { name: 'Reddet' }));
      },
      none: () => screen.getByText('Bekleyen şikâyet yok.'),
    },
  ],
  [
    'server roles: delete a role',
    {
      mount: (names) => {
        const roles = withIds(names);
        fake.answer('rol_sil', ack());
        const view = render(<RolesPage snapshot={serverSnapshot({}, roles)} />);
        return {
          user: userEvent.setup(),
          later: (left) => view.rerender(<RolesPage snapshot={serverSnapshot({}, roles.filter((r) => left.includes(r.name)))} />),
        };
      },
      control: (name) => document.querySelector<HTMLElement>(`[data-rol="${idOf(name)}"] .pencere-tehlike-metin`),
      remove: confirmWith('Rolü sil'),
      none: () => screen.getByText(/^Henüz rol yok/),
    },
  ],
  [
    'profile card: take a role away',
    {
      mount: (names) => {
        const roles: RoleItem[] = withIds(names).map(({ name, id }) => ({ id, name, color: '' }));
        const card = (held: RoleItem[]): Partial<ProfileCard> => ({ userId: 'k', username: 'Kurbağa', roles: held, canAssignRoles: true });
        fake.answer('uye_rol', ack());
        fake.answer('profil_kapat', ack());
        const view = render(<ProfileCardPopover snapshot={memberSnapshot({ roles, card: card(roles) })} onEditProfile={() => {}} />);
        return {
          user: userEvent.setup(),
          later: (left) =>
            view.rerender(
              <ProfileCardPopover snapshot={memberSnapshot({ roles, card: card(roles.filter((r) => left.includes(r.name))) })} onEditProfile={() => {}} />,
            ),
        };
      },
      control: (name) => screen.queryByRole('button', { name: `${name} rolünü al` }),
      remove: (user) => user.keyboard('{Enter}'),
      none: () => document.querySelector<HTMLElement>('.profil-karti'),
      // Once a role is missing, the button to give it stands after the badges.
      trailing: () => screen.queryByRole('button', { name: 'Rol ver' }),
    },
  ],
  [
    'friends page: accept a request',
    friendsCase('bekleyen', 'incoming', 'friend_accept', 'kabul', (user) => user.keyboard('{Enter}'), 'Bekleyen istek yok.'),
  ],
  [
    'friends page: decline a request',
    friendsCase('bekleyen', 'incoming', 'friend_remove', 'reddet', (user) => user.keyboard('{Enter}'), 'Bekleyen istek yok.'),
  ],
  [
    'friends page: remove a friend',
    friendsCase('tumu', 'friend', 'friend_remove', 'cikar', confirmWith('Arkadaşlıktan çıkar'), 'Henüz arkadaşın yok. Arkadaş ekle ile başla.'),
  ],
  [
    'friends page: remove a friend, the list changed before the answer',
    friendsCase('tumu', 'friend', 'friend_remove', 'cikar', confirmWith('Arkadaşlıktan çıkar'), 'Henüz arkadaşın yok. Arkadaş ekle ile başla.', true),
  ],
  [
    'friends page: decline a request, the list changed before the answer',
    friendsCase('bekleyen', 'incoming', 'friend_remove', 'reddet', (user) => user.keyboard('{Enter}'), 'Bekleyen istek yok.', true),
  ],
];

describe.each(CASES)('%s', (_, c) => {
  it.each<[string, string, string[], string | null]>([
    ['a middle entry: the next one', 'Bora', ['Ada', 'Cem'], 'Cem'],
    ['the last entry: the one before', 'Cem', ['Ada', 'Bora'], 'Bora'],
  ])('%s', async (_what, removed, left, lands) => {
    const { user, later } = c.mount(NAMES);
    await waitFor(() => expect(c.control(removed)).not.toBeNull());
    c.control(removed)!.focus();
    await c.remove(user);
    if (later) act(() => later(left));
    await waitFor(() => expect(c.control(removed)).toBeNull());
    const last = removed === NAMES[NAMES.length - 1];
    expect(document.activeElement).toBe((last ? c.trailing?.() : null) ?? c.control(lands!));
  });

  it('the only entry: the list\'s note', async () => {
    const { user, later } = c.mount(['Ada']);
    await waitFor(() => expect(c.control('Ada')).not.toBeNull());
    c.control('Ada')!.focus();
    await c.remove(user);
    if (later) act(() => later([]));
    await waitFor(() => expect(c.control('Ada')).toBeNull());
    expect(document.activeElement).not.toBe(document.body);
    expect(document.activeElement).toBe(c.trailing?.() ?? c.none());
  });
});
