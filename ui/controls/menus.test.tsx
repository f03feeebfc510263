// Every menu of the interface by keyboard: the context menu (servers, channels,
// members), a message's options and the profile card's role menu follow the
// same keys. The arrows move and wrap, Home and End go to the ends, Escape
// closes and gives the focus back to the opener, and Tab closes and moves on
// from the opener as if the menu had never been there.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import userEvent, { type UserEvent } from '@testing-library/user-event';
import { ChatColumn } from '../messages/ChatColumn';
import { chatSnapshot } from '../messages/test-snapshot';
import { ContextMenuHost, openContextMenu } from '../dialogs/ContextMenu';
import { ack } from '../dialogs/test-envelopes';
import { resetCardControl } from '../members/cardControl';
import { ProfileCardPopover } from '../members/ProfileCard';
import { memberSnapshot } from '../members/test-snapshot';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';

beforeEach(() => {
  resetCardControl();
  const fake = new FakeBridge();
  for (const command of ['profil_ac', 'profil_kapat', 'uye_rol']) fake.answer(command, ack());
  installBridge(fake);
});
afterEach(() => installBridge(null));

interface Shown {
  readonly opener: HTMLElement;
  /** Opens the menu from its opener. */
  readonly open: (user: UserEvent) => Promise<void>;
}

const noop = () => {};

/** Each menu with a control after its opener, so Tab has somewhere to go. */
const MENUS: [name: string, mount: () => Shown][] = [
  [
    'context menu',
    () => {
      render(
        <>
          <button
            type="button"
            onContextMenu={(e) =>
              openContextMenu(e, [
                { code: 'okundu', label: 'Okundu', action: noop },
                { code: 'kapali', label: 'Kapalı', disabled: true, action: noop },
                { code: 'sessize-al', label: 'Sessize al', action: noop },
                { code: 'duzenle', label: 'Düzenle', action: noop },
              ])
            }
          >
            kanal
          </button>
          <button type="button">sonraki</button>
          <ContextMenuHost />
        </>,
      );
      const opener = screen.getByRole('button', { name: 'kanal' });
      return {
        opener,
        open: async () => {
          opener.focus();
          // From the keyboard's context-menu key: the position is (0, 0).
          fireEvent.contextMenu(opener, { clientX: 0, clientY: 0 });
        },
      };
    },
  ],
  [
    'message options',
    () => {
      const message = { id: 'm1', authorLabel: 'veli', content: 'selam', authorId: 'u2', initial: 'V' };
      const full = { canReport: true, canDelete: true, canKickAuthor: true, canBanAuthor: true };
      render(
        <ChatColumn
          snapshot={chatSnapshot({ messages: [{ ...message, ...full }, { ...message, id: 'm2', content: 'ikinci' }] })}
          hidden={false}
          onOpenProfile={noop}
        />,
      );
      const opener = screen.getAllByRole('button', { name: 'Mesaj seçenekleri' })[0]!;
      return { opener, open: (user) => user.click(opener) };
    },
  ],
  [
    'profile card roles',
    () => {
      const roles = [
        { id: 'r1', name: 'Kaptan', color: '' },
        { id: 'r2', name: 'Tayfa', color: '' },
        { id: 'r3', name: 'Aşçı', color: '' },
      ];
      const card = { userId: 'k', username: 'Kurbağa', canAssignRoles: true, canReport: true };
      render(<ProfileCardPopover snapshot={memberSnapshot({ roles, card })} onEditProfile={noop} />);
      const opener = screen.getByRole('button', { name: 'Rol ver' });
      return { opener, open: (user) => user.click(opener) };
    },
  ],
];

const items = () => screen.getAllByRole('menuitem').filter((item) => !(item as HTMLButtonElement).disabled);
const focusedItem = () => items().indexOf(document.activeElement as HTMLElement);

describe.each(MENUS)('%s by keyboard', (_, mount) => {
  it('the arrows move and wrap, Home and End go to the ends', async () => {
    const user = userEvent.setup();
    const { open } = mount();
    await open(user);
    const last = items().length - 1;
    expect(last).toBeGreaterThanOrEqual(2);
    expect(focusedItem()).toBe(0);
    const steps: [key: string, lands: number][] = [
      ['{ArrowDown}', 1],
      ['{ArrowUp}', 0],
      ['{ArrowUp}', last],
      ['{ArrowDown}', 0],
      ['{End}', last],
      ['{Home}', 0],
      ['{ArrowDown}{ArrowDown}', 2],
    ];
    for (const [key, lands] of steps) {
      await user.keyboard(key);
      expect(focusedItem(), key).toBe(lands);
    }
    expect(screen.getByRole('menu')).toBeInTheDocument();
  });

  it('Escape closes it and gives the focus back to the opener', async () => {
    const user = userEvent.setup();
    const { opener, open } = mount();
    await open(user);
    await user.keyboard('{ArrowDown}{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    ['Tab', '{Tab}', false],
    ['Shift+Tab', '{Shift>}{Tab}{/Shift}', true],
  ])('%s closes it and moves on from the opener', async (_key, keys, backwards) => {
    const user = userEvent.setup();
    const { opener, open } = mount();
    // Where the key goes from the opener without a menu.
    opener.focus();
    await user.tab({ shift: backwards });
    const expected = document.activeElement;
    expect(expected).not.toBe(opener);

    await open(user);
    await user.keyboard(`{ArrowDown}${keys}`);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(expected);
  });
});
