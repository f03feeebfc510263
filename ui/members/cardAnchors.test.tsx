// Every element that opens a profile card is an anchor: a press on it while
// another card is shown must not close that card first, or the switch sends
// open, close, open and the card flickers.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ActiveNow } from '../friends/ActiveNow';
import { friendsSnapshot } from '../friends/test-snapshot';
import { ChatColumn } from '../messages/ChatColumn';
import { chatSnapshot } from '../messages/test-snapshot';
import { ack } from '../dialogs/test-envelopes';
import { installBridge } from '../platform';
import { FakeBridge } from '../platform/fake-bridge';
import { ChannelPanel } from '../shell/main/ChannelPanel';
import { snapshot } from '../shell/main/test-snapshot';
import type { StageVideo } from '../voice/sharing';
import { VoiceStage } from '../voice/stage/VoiceStage';
import { openProfileCard, resetCardControl } from './cardControl';
import { MemberList } from './MemberList';
import { ProfileCardPopover } from './ProfileCard';
import { memberSnapshot } from './test-snapshot';
import { SnapshotStoreProvider } from '../state/store';
import { storeWith } from '../testing/snapshot-store';

let fake: FakeBridge;

beforeEach(() => {
  resetCardControl();
  fake = new FakeBridge().answer('profil_ac', ack()).answer('profil_kapat', ack());
  installBridge(fake);
});

afterEach(() => installBridge(null));

const noVideo = { kamera: null, ekran: null, uzak: new Map(), izlenen: null };
const stillVideo: StageVideo = {
  snapshot: () => noVideo,
  subscribe: () => () => {},
  startCamera: async () => {},
  stopCamera: async () => {},
  startScreen: async () => false,
  stopScreen: async () => {},
  watch: () => {},
};

const voiceRoom = snapshot({
  activeVoiceRoomId: 'v1',
  channels: [{ id: 'v1', name: 'Oda', kind: 'voice', voiceMembers: [{ userId: 'b', username: 'berk' }] }],
  voiceParticipants: [{ userId: 'b', username: 'berk' }],
});
const friends = friendsSnapshot({
  friends: [{ userId: 'b', displayName: 'Berk', initial: 'B', online: true }],
  activeNow: [{ userId: 'b', displayName: 'Berk', initial: 'B', channelId: 'v1', channelName: 'Oda', serverName: 'Gölet', roomSize: 1 }],
});

// Where a card opens from, what draws it, and the opener for user "b".
const OPENERS: [string, () => JSX.Element, string][] = [
  [
    "a message author's picture",
    () => <ChatColumn snapshot={chatSnapshot({ messages: [{ id: 'm1', authorId: 'b', authorLabel: 'berk', initial: 'B', content: 'selam' }] })} hidden={false} onOpenProfile={openProfileCard} />,
    '.mesaj-avatar-dugmesi',
  ],
  [
    "a message author's name",
    () => <ChatColumn snapshot={chatSnapshot({ messages: [{ id: 'm1', authorId: 'b', authorLabel: 'berk', initial: 'B', content: 'selam' }] })} hidden={false} onOpenProfile={openProfileCard} />,
    'button.mesaj-yazari',
  ],
  ['a member row', () => <MemberList snapshot={memberSnapshot({ members: [{ id: 'b', username: 'berk' }] })} />, '[data-uye="b"]'],
  [
    'a voice member under its channel',
    () => (
      <SnapshotStoreProvider value={storeWith(voiceRoom)}>
        <ChannelPanel settingsMode={null} onServerSettings={() => {}} />
      </SnapshotStoreProvider>
    ),
    '[data-ses-uye="b"]',
  ],
  ['a voice stage tile', () => <VoiceStage snapshot={voiceRoom} video={stillVideo} onOpenProfile={openProfileCard} />, '.ses-kutu[data-kullanici="b"]'],
  [
    'the avatar of someone in voice',
    () => <ActiveNow activeNow={friends.activeNow} friends={[]} activeVoiceRoomId="" openProfileCard={openProfileCard} />,
    '[data-aktif-kisi="b"] .aktif-avatar',
  ],
  [
    'an online friend',
    () => <ActiveNow activeNow={[]} friends={friends.friends} activeVoiceRoomId="" openProfileCard={openProfileCard} />,
    '[data-aktif-cevrimici="b"]',
  ],
];

describe('profile card openers', () => {
  it.each(OPENERS)('%s switches the shown card without closing it first', async (_, opener, selector) => {
    const shown = memberSnapshot({ card: { userId: 'k', username: 'Kurbağa' } });
    render(
      <>
        {opener()}
        <ProfileCardPopover snapshot={shown} onEditProfile={() => {}} />
      </>,
    );
    const element = document.querySelector<HTMLElement>(selector);
    expect(element).not.toBeNull();

    await userEvent.setup().click(element!);
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual([['profil_ac', { userId: 'b' }]]);
    expect(element).toHaveAttribute('data-profil-capa');
  });
});
