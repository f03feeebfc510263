// The server settings in English: refusals and list failures pass through the
// core-message translation; rank, category and audit texts come from the English table.
import { describe, expect, it } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { errorEnvelope } from '../../dialogs/test-envelopes';
import { loadInEnglish } from '../../testing/english';

const m = loadInEnglish(async () => ({
  pages: await import('./index'),
  fixtures: await import('./test-fixtures'),
}));

describe('failures are shown translated', () => {
  it('a refused rename', async () => {
    m.fake.answer('sunucu_adi_yaz', errorEnvelope(5, 'sunucu adi 1-64 karakter olmali'));
    const user = userEvent.setup();
    render(<m.pages.GeneralPage snapshot={m.fixtures.serverSnapshot()} />);
    await user.type(screen.getByLabelText('Server name'), '!{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent('Server name must be 1-64 characters');
  });

  it('a refused role action', async () => {
    m.fake.answer('rol_ac', errorEnvelope(5, 'bu islem icin yonetici olmalisin'));
    const user = userEvent.setup();
    render(<m.pages.RolesPage snapshot={m.fixtures.serverSnapshot()} />);
    expect(screen.getByText(/No roles yet/)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'New role' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('You need to be an admin to do this');
    expect(m.fake.calls[0]!.args).toEqual({ name: 'new role', color: 1487716 });
  });

  it.each([
    ['sunucu_yasaklari', 'BansPage'],
    ['sunucu_sikayetleri', 'ReportsPage'],
    ['denetim_kaydi', 'AuditPage'],
  ] as const)('%s failing to load', async (command, page) => {
    m.fake.reject(command, 'sunucuya ulasilamadi');
    const Page = m.pages[page];
    render(<Page snapshot={m.fixtures.serverSnapshot()} />);
    expect(await screen.findByRole('alert')).toHaveTextContent("Can't reach the server");
    expect(screen.getByText('Loading…')).toBeInTheDocument();
  });
});

describe('texts from the core values', () => {
  it('audit rows and report categories', async () => {
    m.fake.answer(
      'denetim_kaydi',
      JSON.stringify([
        { id: 'd1', actor: 'ali', action: 'member_rank', target: 'veli → moderator', reason: '', at: '' },
        { id: 'd2', actor: 'ali', action: 'server_update', target: 'name:Pond', reason: '', at: '' },
      ]),
    );
    m.fake.answer(
      'sunucu_sikayetleri',
      JSON.stringify([{ id: 'p1', category: 'spam', note: '', excerpt: 'x', author: 'veli', at: '' }]),
    );
    render(<m.pages.AuditPage snapshot={m.fixtures.serverSnapshot()} />);
    const rows = await waitFor(() => {
      const found = document.querySelectorAll('.denetim-cumlesi');
      if (found.length < 2) throw new Error('not yet');
      return found;
    });
    expect(rows[0]!.textContent).toBe('ali changed the rank of veli → Moderator');
    expect(rows[1]!.textContent).toBe('ali edited the server new name: Pond');
    render(<m.pages.ReportsPage snapshot={m.fixtures.serverSnapshot()} />);
    expect(await screen.findByText('Author: veli')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Decline' })).toBeInTheDocument();
  });
});
