import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { StrictMode } from 'react';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { MemberItem, RoleItem } from '../codec';
import { ContextMenuHost } from '../dialogs/ContextMenu';
import { DialogHost } from '../dialogs/DialogHost';
import { ack, errorEnvelope } from '../dialogs/test-envelopes';
import { ModerationHost } from '../moderation';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { resetCardControl } from './cardControl';
import { MemberList } from './MemberList';
import { memberSnapshot } from './test-snapshot';

type Spec = Partial<MemberItem>;

let fake: FakeBridge;

beforeEach(() => {
  resetCardControl();
  fake = new FakeBridge();
  fake.answer('profil_ac', ack());
  fake.answer('profil_kapat', ack());
  installBridge(fake);
});

afterEach(() => installBridge(null));

function mount(members: Spec[], roles: RoleItem[] = []) {
  const user = userEvent.setup();
  render(
    <StrictMode>
      <MemberList snapshot={memberSnapshot({ members, roles })} />
      <ModerationHost />
      <DialogHost baseUrl="https://sunucu.test" />
      <ContextMenuHost />
    </StrictMode>,
  );
  const row = (id: string) => document.querySelector<HTMLElement>(`[data-uye="${id}"]`)!;
  return { user, row };
}

/** Headings as "# text" and rows as their ids, in drawing order. */
function drawn(): string[] {
  return Array.from(document.querySelectorAll<HTMLElement>('[data-grup], [data-uye]'), (el) =>
    el.hasAttribute('data-grup') ? `# ${el.textContent}` : el.dataset.uye!,
  );
}

const ROLE: RoleItem = { id: 'r1', name: 'Kaptan', color: '#c0392b' };

describe('grouping and order come from the snapshot', () => {
  const m = (id: string, group = ''): Spec => ({ id, username: `k${id}`, group });
  const rows: [string, Spec[], RoleItem[], string[]][] = [
    ['no roles: no headings even with groups', [m('1', 'Kaptan'), m('2', '')], [], ['1', '2']],
    ['one heading per run, counting the whole group',
      [m('1', 'Kaptan'), m('2', 'Kaptan'), m('3', ''), m('4', '')], [ROLE],
      ['# Kaptan — 2', '1', '2', '# Üyeler — 2', '3', '4']],
    ['a group split by another gets two headings with the full count',
      [m('1', 'Kaptan'), m('2', ''), m('3', 'Kaptan')], [ROLE],
      ['# Kaptan — 2', '1', '# Üyeler — 1', '2', '# Kaptan — 2', '3']],
    ['members are never re-sorted', [m('9'), m('1'), m('5')], [ROLE], ['# Üyeler — 3', '9', '1', '5']],
    ['an empty list draws nothing', [], [ROLE], []],
  ];
  it.each(rows)('%s', (_, members, roles, expected) => {
    mount(members, roles);
    expect(drawn()).toEqual(expected);
    for (const heading of document.querySelectorAll('[data-grup]')) {
      expect(['Kaptan', '']).toContain(heading.getAttribute('data-grup'));
    }
  });
});

describe('member rows', () => {
  it.each([
    ['sahip', 'sahip'],
    ['yonetici', 'yönetici'],
    ['moderator', 'moderatör'],
    ['uye', 'üye'],
    ['üye', 'üye'],
    ['Kaptan', 'Kaptan'],
  ])('role label %j is shown as %j', (label, shown) => {
    const { row } = mount([{ id: 'a', username: 'ayse', roleLabel: label }]);
    expect(row('a').querySelector('.uye-rolu')).toHaveTextContent(new RegExp(`^${shown}$`));
  });

  it('marks the user, guests, blocked members and colours the name', () => {
    const { row } = mount([
      { id: 'a', username: 'ayse', isMe: true, roleLabel: 'uye' },
      { id: 'b', username: 'berk', isGuest: true, roleLabel: 'uye', color: '#ff0000', blocked: true },
    ]);
    expect(row('a')).toHaveAttribute('data-ben');
    expect(row('a')).not.toHaveAttribute('data-engelli');
    expect(row('a')).toHaveTextContent('ayse (sen)');
    expect(row('a').querySelector('.avatar')).toHaveAttribute('data-ben');
    expect(row('a').querySelector('.avatar')).toHaveAttribute('data-boyut', '28');
    expect(row('b')).not.toHaveAttribute('data-ben');
    expect(row('b')).toHaveAttribute('data-engelli');
    expect(row('b').querySelector('.uye-rolu')).toHaveTextContent(/^üye · misafir$/);
    expect(within(row('b')).getByText('berk')).toHaveStyle({ color: '#ff0000' });
    expect(within(row('a')).getByText('ayse')).not.toHaveAttribute('style');
  });

  it('click, Enter and Space open the card on the row; rows are anchors', async () => {
    const { user, row } = mount([{ id: 'a', username: 'ayse' }, { id: 'b', username: 'berk' }, { id: 'c', username: 'can' }]);
    expect(row('a')).toHaveAttribute('data-profil-capa');
    expect(row('a')).toHaveAttribute('tabindex', '0');
    await user.click(row('a'));
    row('b').focus();
    await user.keyboard('{Enter}');
    expect(fireEvent.keyDown(row('c'), { key: ' ' })).toBe(false);
    await waitFor(() => expect(fake.callsOf('profil_ac').map((c) => c.args)).toEqual([
      { userId: 'a' }, { userId: 'b' }, { userId: 'c' },
    ]));
  });
});

describe('member menu by what the user may do', () => {
  // viewer and target, flags the core set, the items expected (code, danger)
  const rows: [string, Spec, string[]][] = [
    ['owner on an admin', { canKick: true, canBan: true }, ['zaman!', 'at!', 'yasakla!', 'engelle']],
    ['admin on a member', { canKick: true, canBan: true, blocked: true }, ['zaman!', 'at!', 'yasakla!', 'engel-kaldir']],
    ['moderator on a member', { canKick: true }, ['zaman!', 'at!', 'engelle']],
    ['ban without kick', { canBan: true }, ['yasakla!', 'engelle']],
    ['member on a member', {}, ['engelle']],
    ['member on a blocked member', { blocked: true }, ['engel-kaldir']],
  ];
  it.each(rows)('%s', async (_, flags, expected) => {
    const { user, row } = mount([{ id: 'b', username: 'berk', ...flags }]);
    await user.pointer({ keys: '[MouseRight]', target: row('b') });
    const menu = await screen.findByRole('menu');
    const items = within(menu).getAllByRole('menuitem');
    expect(items.map((i) => i.dataset.eylem + (i.hasAttribute('data-tehlike') ? '!' : ''))).toEqual(expected);
  });

  it('the own row has no menu, even with moderation flags', async () => {
    const { user, row } = mount([{ id: 'a', username: 'ayse', isMe: true, canKick: true, canBan: true }]);
    await user.pointer({ keys: '[MouseRight]', target: row('a') });
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it.each([
    ['zaman', 'Kurbağa için zaman aşımı'],
    ['at', 'Kurbağa sunucudan atılsın mı?'],
    ['yasakla', 'Kurbağa yasaklansın mı?'],
    ['engelle', 'Kurbağa engellensin mi?'],
  ])('"%s" opens the dialog for that member', async (code, title) => {
    const { user, row } = mount([{ id: 'k', username: 'Kurbağa', canKick: true, canBan: true }]);
    fireEvent.contextMenu(row('k'));
    await user.click(await screen.findByRole('menuitem', { name: (_, el) => el.getAttribute('data-eylem') === code }));
    expect(await screen.findByRole('dialog', { name: title })).toBeInTheDocument();
    expect(fake.calls.filter((c) => c.command !== 'profil_ac')).toEqual([]);
  });

  it('unblocking sends at once; a failure opens the error dialog', async () => {
    fake.answer('engelle', ack());
    const { user, row } = mount([{ id: 'k', username: 'Kurbağa', blocked: true }]);
    fireEvent.contextMenu(row('k'));
    await user.click(await screen.findByRole('menuitem', { name: 'Engeli kaldır' }));
    await waitFor(() => expect(fake.callsOf('engelle').map((c) => c.args)).toEqual([{ kullaniciId: 'k', engel: false }]));
    expect(screen.queryByRole('dialog')).toBeNull();

    fake.answer('engelle', errorEnvelope(5, 'engel kaldirilamadi'));
    fireEvent.contextMenu(row('k'));
    await user.click(await screen.findByRole('menuitem', { name: 'Engeli kaldır' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('engel kaldirilamadi');
  });
});
