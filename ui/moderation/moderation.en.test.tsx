// The moderation dialogs in English: refusals pass through the core-message
// translation, a repeated report gets its own text.
import { describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ack, errorEnvelope } from '../dialogs/test-envelopes';
import { loadInEnglish } from '../testing/english';

const m = loadInEnglish(async () => {
  const { createSnapshotStore } = await import('../state/store');
  const { emptyStateMirror } = await import('../codec');
  return { host: await import('./ModerationHost'), store: createSnapshotStore(), empty: emptyStateMirror };
});

function mount() {
  render(<m.host.ModerationHost store={m.store} />);
  return userEvent.setup();
}

describe('in English', () => {
  it.each([
    ['bu islem icin yonetici olmalisin', 'You need to be an admin to do this'],
    ['hic bilinmeyen bir metin', 'hic bilinmeyen bir metin'],
  ])('a refused kick shows "%s" as "%s"', async (message, shown) => {
    m.fake.answer('uye_at', errorEnvelope(5, message, 'forbidden'));
    const user = mount();
    act(() => m.host.openModeration({ kind: 'at', userId: 'u1', ad: 'Frog' }));
    expect(screen.getByRole('dialog', { name: 'Kick Frog from the server?' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Kick' }));
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
  });

  it('a repeated report gets its own text, other refusals are translated', async () => {
    m.fake.answer('profil_bildir', errorEnvelope(5, 'bu profili zaten bildirdin', 'conflict'));
    const user = mount();
    act(() => m.host.openModeration({ kind: 'profil', userId: 'u1', ad: 'Frog' }));
    await user.click(screen.getByLabelText('Harmful link'));
    await user.click(screen.getByRole('button', { name: 'Send' }));
    expect((await screen.findByRole('alert')).textContent).toBe('You already reported this.');

    m.fake.answer('profil_bildir', errorEnvelope(5, 'kendi profilini bildiremezsin', 'forbidden'));
    await user.click(screen.getByRole('button', { name: 'Send' }));
    expect((await screen.findByRole('alert')).textContent).toBe("You can't report your own profile");
  });

  it('notice headings and the time-out lengths', () => {
    m.fake.answer('bildirimleri_okundu', ack(7));
    mount();
    act(() => m.store.set({ ...m.empty(), notices: [{ id: 'n', kind: 'member_banned', body: 'b', created: '' }] }));
    expect(screen.getByRole('heading', { name: 'You were banned from a server' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Got it' })).toBeInTheDocument();
    act(() => m.host.openModeration({ kind: 'zaman', userId: 'u1', ad: 'Frog' }));
    const select = screen.getByLabelText('Duration') as HTMLSelectElement;
    expect(select.options[0]!.text).toBe('60 seconds');
    expect(select.options[5]!.text).toBe('1 week');
  });
});
