// The member list and the card inside the main shell: the members panel's
// body, the voice members as anchors, and the own card's edit button acting
// like the rail's settings button.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { StateMirror } from '../codec';
import { ack } from '../dialogs/test-envelopes';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { workArea } from '../shell/main/layout';
import { MainShell } from '../shell/main/MainShell';
import { snapshot } from '../shell/main/test-snapshot';
import { giveWorkAreaSize } from '../testing/work-area';
import { resetCardControl } from './cardControl';
import { memberSnapshot, type MemberSnapshotSpec } from './test-snapshot';
import { renderWithSnapshot } from '../testing/snapshot-store';

let fake: FakeBridge;

beforeEach(() => {
  resetCardControl();
  fake = new FakeBridge().answer('discord_durum', false);
  for (const c of ['profil_ac', 'profil_kapat']) fake.answer(c, ack());
  installBridge(fake);
  giveWorkAreaSize();
  workArea.closeSettings();
  workArea.reset();
});

afterEach(() => installBridge(null));

function shot(spec: MemberSnapshotSpec): StateMirror {
  const members = memberSnapshot(spec);
  return {
    ...snapshot({
      servers: [{ id: 's1', name: 'Gölet', initial: 'G', isActive: true }],
      channels: [{ id: 'v1', name: 'Oda', kind: 'voice', voiceMembers: [{ userId: 'k', username: 'Kurbağa' }] }],
    }),
    members: members.members,
    roles: members.roles,
    profileCard: members.profileCard,
  };
}

const MEMBERS = [{ id: 'a', username: 'ali', isMe: true }, { id: 'k', username: 'Kurbağa' }];

function show(spec: MemberSnapshotSpec) {
  const view = renderWithSnapshot(<MainShell />, shot(spec));
  return { user: userEvent.setup(), update: (next: MemberSnapshotSpec) => view.update(shot(next)) };
}

describe('in the main shell', () => {
  it('the members panel lists the members; rows and voice members open the card', async () => {
    const s = show({ members: MEMBERS });
    const panel = document.querySelector('[data-panel="uyeler"]')!;
    expect(panel.querySelectorAll('[data-uye]')).toHaveLength(2);
    await s.user.click(panel.querySelector<HTMLElement>('[data-uye="k"]')!);
    await s.user.click(document.querySelector<HTMLElement>('[data-ses-uye="k"]')!);
    await waitFor(() => expect(fake.callsOf('profil_ac').map((c) => c.args)).toEqual([{ userId: 'k' }, { userId: 'k' }]));

    s.update({ members: MEMBERS, card: { userId: 'k', username: 'Kurbağa' } });
    expect(screen.getByRole('dialog', { name: 'Kurbağa' })).toHaveFocus();
  });

  it('"Profili düzenle" closes the card and opens the personal settings, or closes them when open', async () => {
    const own = { userId: 'a', username: 'ali', isMe: true };
    const s = show({ members: MEMBERS, card: own });
    const overlay = document.querySelector('[data-panel="ayarlar"]')!;
    await s.user.click(screen.getByRole('button', { name: 'Profili düzenle' }));
    await waitFor(() => expect(overlay).toHaveAttribute('data-kip', 'kisisel'));
    expect(fake.commandNames().filter((c) => c.startsWith('profil'))).toEqual(['profil_kapat']);

    s.update({ members: MEMBERS });
    s.update({ members: MEMBERS, card: own });
    await s.user.click(screen.getByRole('button', { name: 'Profili düzenle' }));
    await waitFor(() => expect(overlay).not.toHaveAttribute('data-kip'));
    expect(fake.callsOf('profil_kapat')).toHaveLength(2);
  });
});
