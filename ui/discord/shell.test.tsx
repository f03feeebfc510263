// The Discord import in its place in the main shell: the create-server dialog's entry replaces itself with it.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, screen } from '@testing-library/react';
import { openDialog } from '../dialogs/DialogHost';
import { openDiscordImport } from './index';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { workArea } from '../shell/main/layout';
import { MainShell } from '../shell/main/MainShell';
import { snapshot } from '../shell/main/test-snapshot';
import { giveWorkAreaSize } from '../testing/work-area';
import { renderWithSnapshot } from '../testing/snapshot-store';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge().answer('discord_durum', true).answer('discord_baglan', 'd1');
  installBridge(fake);
  giveWorkAreaSize();
  workArea.closeSettings();
  workArea.reset();
});

afterEach(() => installBridge(null));

describe('in the main shell', () => {
  it('the create-server dialog hands over to the Discord import', async () => {
    renderWithSnapshot(<MainShell />, snapshot({}));
    act(() => openDialog('sunucu'));
    fireEvent.click(await screen.findByRole('button', { name: "Discord'dan aktar" }));
    expect(screen.getByRole('dialog', { name: "Discord'dan aktar" })).toHaveClass('discord-pencere');
    expect(screen.queryByLabelText('Sunucu adı')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Discord ile bağlan' }));
    expect(await screen.findByText(/Tarayıcıda Discord açıldı/)).toBeInTheDocument();
    expect(fake.callsOf('discord_baglan')).toHaveLength(1);
  });

  it('openDiscordImport opens it; closing it through the host leaves nothing behind', async () => {
    renderWithSnapshot(<MainShell />, snapshot({}));
    act(() => openDiscordImport());
    expect(screen.getByRole('dialog', { name: "Discord'dan aktar" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Vazgeç' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
