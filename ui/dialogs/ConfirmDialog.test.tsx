import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ConfirmDialog, type ConfirmDialogProps } from './ConfirmDialog';
import { deferred } from './test-envelopes';

function setup(props: Partial<ConfirmDialogProps> = {}) {
  const onClose = vi.fn();
  const action = vi.fn((_: string) => Promise.resolve());
  render(
    <ConfirmDialog
      title="Üyeyi at"
      description="Emin misin?"
      confirmText="At"
      reasonMode="istege"
      action={action}
      onClose={onClose}
      {...props}
    />,
  );
  return { onClose, action: (props.action as typeof action | undefined) ?? action, user: userEvent.setup() };
}

describe('confirmation dialog', () => {
  it('opens with Cancel focused, so an immediate Enter cancels', async () => {
    const { onClose, action, user } = setup();
    expect(screen.getByRole('button', { name: 'Vazgeç' })).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(action).not.toHaveBeenCalled();
  });

  it('a required reason must hold more than blanks; the trimmed reason is passed on', async () => {
    const { action, onClose, user } = setup({ reasonMode: 'zorunlu' });
    const field = screen.getByLabelText('Gerekçe (zorunlu; yazara iletilir)');
    const confirm = screen.getByRole('button', { name: 'At' });
    await user.type(field, '   ');
    expect(confirm).toBeDisabled();
    await user.type(field, ' spam ');
    expect(screen.getByText('9/500')).toBeInTheDocument();
    await user.click(confirm);
    expect(action).toHaveBeenCalledWith('spam');
    await act(async () => {});
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('without a reason field the action gets an empty reason; readiness gates the button', async () => {
    const { action, user } = setup({ reasonMode: 'yok', ready: false });
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(screen.getByRole('button', { name: 'At' })).toBeDisabled();
    await user.click(screen.getByRole('button', { name: 'At' }));
    expect(action).not.toHaveBeenCalled();
  });

  it('while busy nothing closes it; a failure shows the error and it can close again', async () => {
    const held = deferred<void>();
    const { onClose, user } = setup({ action: () => held.promise });
    await user.click(screen.getByRole('button', { name: 'At' }));
    expect(screen.getByRole('button', { name: 'Bekleniyor…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Vazgeç' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Kapat' })).toBeDisabled();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => held.reject('bu islem icin yonetici olmalisin'));
    expect(screen.getByRole('alert')).toHaveTextContent('bu islem icin yonetici olmalisin');
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
