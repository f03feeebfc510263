import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { StrictMode } from 'react';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ack, errorEnvelope } from '../../dialogs/test-envelopes';
import { installBridge } from '../../platform';
import { FakeBridge } from '../../platform/fake-bridge';
import { RolesPage, colourNumber } from './RolesPage';
import { roles, serverSnapshot, type RoleSpec } from './test-fixtures';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  for (const command of ['rol_ac', 'rol_duzenle', 'rol_tasi', 'rol_sil']) fake.answer(command, ack());
  installBridge(fake);
});

afterEach(() => installBridge(null));

const THREE: RoleSpec[] = [
  { id: 'r1', name: 'Kurbağalar', color: '#16B364' },
  { id: 'r2', name: 'Balıkçıllar' },
  { id: 'r3', name: 'Nilüferler', color: '#aa3300' },
];

function mount(list: readonly RoleSpec[] = THREE) {
  const page = (l: readonly RoleSpec[]) => (
    <StrictMode>
      <RolesPage snapshot={serverSnapshot({}, l)} />
    </StrictMode>
  );
  const view = render(page(list));
  return { user: userEvent.setup(), rerender: (l: readonly RoleSpec[]) => view.rerender(page(l)) };
}

const row = (id: string) => document.querySelector<HTMLElement>(`[data-rol="${id}"]`)!;
const picker = (id: string) => within(row(id)).getByLabelText('Renk') as HTMLInputElement;
const nameOf = (id: string) => within(row(id)).getByLabelText('Rol adı') as HTMLInputElement;
const sent = () => fake.calls.map((c) => [c.command, c.args]);

describe('the list', () => {
  it('shows the roles in snapshot order, or the empty text', () => {
    mount();
    expect(Array.from(document.querySelectorAll('[data-rol]')).map((r) => r.getAttribute('data-rol'))).toEqual(['r1', 'r2', 'r3']);
    expect(screen.queryByText(/Henüz rol yok/)).toBeNull();
    document.body.innerHTML = '';
    mount([]);
    expect(screen.getByText('Henüz rol yok. Roller yetki vermez; ad rengi ve üye listesinde grup içindir.')).toBeInTheDocument();
  });

  it.each([
    ['r1', '#16b364'],
    ['r2', '#bcc4ad'],
    ['r3', '#aa3300'],
  ])('%s: picker starts at %s, name field as the role, hooks in place', (id, colour) => {
    mount();
    expect(picker(id)).toHaveValue(colour);
    expect(picker(id)).toHaveAttribute('data-alan', 'rol-renk');
    expect(nameOf(id)).toHaveAttribute('data-alan', 'rol-adi');
    expect(nameOf(id)).toHaveAttribute('maxLength', '32');
    expect(nameOf(id)).toHaveValue(THREE.find((r) => r.id === id)!.name);
  });
});

describe('each control sends its command', () => {
  // action on the page, expected command and arguments
  const rows: [string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>, string, object][] = [
    ['new role', (u) => u.click(screen.getByRole('button', { name: 'Yeni rol' })), 'rol_ac', { name: 'yeni rol', color: 1487716 }],
    ['move up', (u) => u.click(within(row('r2')).getByRole('button', { name: 'Yukarı taşı' })), 'rol_tasi', { roleId: 'r2', up: true }],
    ['move down', (u) => u.click(within(row('r2')).getByRole('button', { name: 'Aşağı taşı' })), 'rol_tasi', { roleId: 'r2', up: false }],
    [
      'new colour',
      async (u) => {
        await u.click(picker('r2'));
        fireEvent.change(picker('r2'), { target: { value: '#ff8800' } });
        await u.click(nameOf('r2'));
      },
      'rol_duzenle',
      { roleId: 'r2', name: null, color: 0xff8800 },
    ],
    [
      'new name, left with Tab',
      async (u) => {
        await u.clear(nameOf('r1'));
        await u.type(nameOf('r1'), '  Kurbağa  ');
        await u.tab();
      },
      'rol_duzenle',
      { roleId: 'r1', name: 'Kurbağa', color: null },
    ],
    [
      'new name, Enter',
      async (u) => {
        await u.type(nameOf('r3'), ' 2{Enter}');
        expect(nameOf('r3')).not.toHaveFocus();
      },
      'rol_duzenle',
      { roleId: 'r3', name: 'Nilüferler 2', color: null },
    ],
    [
      'delete, confirmed',
      async (u) => {
        await u.click(within(row('r3')).getByRole('button', { name: 'Rolü sil' }));
        const dialog = screen.getByRole('dialog', { name: '"Nilüferler" rolü silinsin mi?' });
        expect(within(dialog).getByText('Rol, sahip olan herkesten kalkar. Geri alınamaz.')).toBeInTheDocument();
        await u.click(within(dialog).getByRole('button', { name: 'Rolü sil' }));
        await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      },
      'rol_sil',
      { roleId: 'r3' },
    ],
  ];
  it.each(rows)('%s', async (_, act_, command, args) => {
    const { user } = mount();
    await act_(user);
    await waitFor(() => expect(fake.calls).toHaveLength(1));
    expect(sent()).toEqual([[command, args]]);
  });
});

describe('sending nothing', () => {
  it.each([
    ['an emptied name', ''],
    ['a blank name', '   '],
    ['the same name', 'Balıkçıllar'],
    ['the same name with blanks', ' Balıkçıllar '],
  ])('%s restores the current name', async (_, typed) => {
    const { user } = mount();
    await user.clear(nameOf('r2'));
    if (typed) await user.type(nameOf('r2'), typed);
    await user.tab();
    expect(nameOf('r2')).toHaveValue('Balıkçıllar');
    await act(async () => {});
    expect(fake.calls).toHaveLength(0);
  });

  it('leaving a picker without a new colour, also when the server wrote it in capitals', async () => {
    const { user } = mount();
    await user.click(picker('r1'));
    await user.click(picker('r2'));
    await user.click(picker('r3'));
    fireEvent.change(picker('r3'), { target: { value: '#abcdef' } });
    fireEvent.change(picker('r3'), { target: { value: '#aa3300' } });
    await user.click(nameOf('r3'));
    await act(async () => {});
    expect(fake.calls).toHaveLength(0);
  });

  it('cancelling the delete confirmation', async () => {
    const { user } = mount();
    await user.click(within(row('r1')).getByRole('button', { name: 'Rolü sil' }));
    await user.click(screen.getByRole('button', { name: 'Vazgeç' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.calls).toHaveLength(0);
  });

  it('the first row cannot move up, the last cannot move down', () => {
    mount();
    expect(within(row('r1')).getByRole('button', { name: 'Yukarı taşı' })).toBeDisabled();
    expect(within(row('r1')).getByRole('button', { name: 'Aşağı taşı' })).toBeEnabled();
    expect(within(row('r3')).getByRole('button', { name: 'Yukarı taşı' })).toBeEnabled();
    expect(within(row('r3')).getByRole('button', { name: 'Aşağı taşı' })).toBeDisabled();
    expect(within(row('r1')).getByRole('button', { name: 'Yukarı taşı' })).toHaveAttribute('data-eylem', 'rol-yukari');
    expect(within(row('r3')).getByRole('button', { name: 'Aşağı taşı' })).toHaveAttribute('data-eylem', 'rol-asagi');
  });
});

describe('limits', () => {
  it('with 25 roles the new-role button is disabled and says why; one fewer enables it again', () => {
    const { rerender } = mount(roles(25));
    const button = screen.getByRole('button', { name: 'Yeni rol' });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('title', 'En fazla 25 rol açılabilir.');
    rerender(roles(24));
    expect(button).toBeEnabled();
    expect(button).not.toHaveAttribute('title');
  });
});

describe('errors and the server values', () => {
  it('a failure shows the translated error; the next success clears it', async () => {
    fake.answer('rol_tasi', errorEnvelope(5, 'bu islem icin yonetici olmalisin'));
    const { user } = mount();
    await user.click(within(row('r1')).getByRole('button', { name: 'Aşağı taşı' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('bu islem icin yonetici olmalisin');
    await user.click(screen.getByRole('button', { name: 'Yeni rol' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it('a refused delete shows its error in the confirmation', async () => {
    fake.answer('rol_sil', errorEnvelope(1, 'rol silme cozulemedi: zaman asimi'));
    const { user } = mount();
    await user.click(within(row('r2')).getByRole('button', { name: 'Rolü sil' }));
    const dialog = screen.getByRole('dialog');
    await user.click(within(dialog).getByRole('button', { name: 'Rolü sil' }));
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('rol silme cozulemedi: zaman asimi');
  });

  it('a new name or colour from the server rebuilds the row from the server values', async () => {
    const { user, rerender } = mount();
    fireEvent.change(picker('r1'), { target: { value: '#000001' } });
    await user.type(nameOf('r2'), ' taslak');
    rerender([
      { id: 'r1', name: 'Kurbağalar', color: '#123456' },
      { id: 'r2', name: 'Leylekler' },
      THREE[2]!,
    ]);
    expect(picker('r1')).toHaveValue('#123456');
    expect(nameOf('r2')).toHaveValue('Leylekler');
    // The moved rows keep their own values.
    rerender([THREE[2]!, { id: 'r1', name: 'Kurbağalar', color: '#123456' }, { id: 'r2', name: 'Leylekler' }]);
    expect(nameOf('r3')).toHaveValue('Nilüferler');
    expect(within(row('r3')).getByRole('button', { name: 'Yukarı taşı' })).toBeDisabled();
  });
});

describe('colour numbers', () => {
  it.each([
    ['#16b364', 0x16b364],
    ['#16B364', 0x16b364],
    ['#000000', 0],
    ['#ffffff', 0xffffff],
    ['', 0],
    ['#fff', 0],
    ['16b364', 0],
  ])('%j is %i', (colour, n) => {
    expect(colourNumber(colour)).toBe(n);
  });
});
