// Which parts of the main shell render again when a snapshot arrives: only
// those whose own data changed. Snapshots are decoded by the store against the
// one before, as pushes are, so unchanged records and lists keep their objects.
import { act, render } from '@testing-library/react';
import { Profiler, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installBridge } from '../../platform';
import { FakeBridge } from '../../platform/fake-bridge';
import { createSnapshotStore, SnapshotStoreProvider, type SnapshotStore } from '../../state/store';
import { giveListSize } from '../../testing/list-size';
import { build, message, str, varint, type Part } from '../../testing/protobuf';
import { ChannelPanel } from './ChannelPanel';
import { ServerRail } from './ServerRail';
import { ModerationSlot, ProfileCardSlot, SettingsPagesSlot } from './slots';
import { MembersPanel, MessagesPanel, VoicePanel } from './WorkPanels';

interface State {
  readonly messages: number;
  readonly otherChannelUnread: boolean;
  readonly memberGroup: string;
  readonly otherServerUnread: boolean;
  readonly friendOnline: boolean;
  readonly selfMute: boolean;
  readonly card: boolean;
  readonly notice: boolean;
  readonly seq: number;
}

const BASE: State = {
  messages: 3, otherChannelUnread: false, memberGroup: 'Çevrimiçi', otherServerUnread: false,
  friendOnline: false, selfMute: false, card: false, notice: false, seq: 1,
};

/** A logged-in user in server s1, channel c1, in voice room v1; bytes as the core writes them. */
function bytesOf(s: State): Uint8Array {
  const me = [str(1, 'u1'), str(2, 'ali'), varint(3, s.selfMute), varint(5, true)];
  const parts: Part[] = [
    str(1, 'c1'), varint(2, true), str(4, 'v1'), str(5, 'ali'), varint(9, s.seq), varint(13, s.messages),
    varint(16, true),
    message(14, str(1, 's1'), str(2, 'Gölet'), varint(3, true), str(4, 'G'), varint(5, 3)),
    message(14, str(1, 's2'), str(2, 'Sazlık'), str(4, 'S'), varint(5, 1), varint(9, s.otherServerUnread)),
    message(11, str(1, 'c1'), str(2, 'genel'), varint(3, true), varint(4, s.messages), str(5, 'text'), str(9, 'k1')),
    message(11, str(1, 'c2'), str(2, 'sohbet'), str(5, 'text'), str(9, 'k1'), varint(10, s.otherChannelUnread)),
    message(11, str(1, 'v1'), str(2, 'oda'), str(5, 'voice'), message(6, ...me), str(9, 'k1')),
    message(28, str(1, 'k1'), str(2, 'Kanallar')),
    message(18, ...me),
    message(15, str(1, 'u1'), str(2, 'ali'), str(5, 'A'), varint(6, true), str(9, 'Çevrimiçi')),
    message(15, str(1, 'u2'), str(2, 'berk'), str(5, 'B'), str(9, s.memberGroup)),
    message(24, str(1, 'u3'), str(2, 'Ceren'), str(5, 'C'), varint(6, s.friendOnline), str(7, 'friend')),
    message(27, str(1, 'r1'), str(2, 'Kurbağalar')),
  ];
  for (let i = 0; i < s.messages; i++) {
    parts.push(message(12, str(1, `m${i}`), str(2, 'berk'), str(3, `mesaj ${i}`), str(5, 'B'), str(8, 'u2')));
  }
  if (s.card) parts.push(message(19, str(1, 'u2'), str(2, 'berk'), str(9, 'B')));
  if (s.notice) parts.push(message(21, str(1, 'n1'), str(2, 'uyari'), str(3, 'Kurallara uy')));
  return build(...parts);
}

const noop = () => {};

/** Each part as the shell mounts it, under a profiler that counts its renders. */
const PARTS: Record<string, ReactNode> = {
  rail: <ServerRail onSettings={noop} />,
  channels: <ChannelPanel settingsMode={null} onServerSettings={noop} />,
  messages: <MessagesPanel />,
  members: <MembersPanel />,
  voice: <VoicePanel />,
  card: <ProfileCardSlot onEditProfile={noop} />,
  settings: <SettingsPagesSlot mode={null} />,
  notices: <ModerationSlot />,
};

function mount(store: SnapshotStore) {
  const renders = new Map<string, number>();
  render(
    <SnapshotStoreProvider value={store}>
      {Object.entries(PARTS).map(([name, part]) => (
        <Profiler key={name} id={name} onRender={(id) => renders.set(id, (renders.get(id) ?? 0) + 1)}>
          {part}
        </Profiler>
      ))}
    </SnapshotStoreProvider>,
  );
  return {
    push(state: State) {
      renders.clear();
      act(() => {
        store.apply(bytesOf(state));
      });
      return [...renders.keys()].sort();
    },
  };
}

beforeEach(() => {
  installBridge(new FakeBridge().answer('discord_durum', false));
  giveListSize(440, 44);
});
afterEach(() => installBridge(null));

describe('a snapshot renders only the parts whose data changed', () => {
  const CASES: [string, Partial<State>, string[]][] = [
    // The viewed channel's message count changes too; the channel list does not draw it.
    ['a message in the viewed channel', { messages: 4 }, ['messages']],
    ["another channel's unread mark", { otherChannelUnread: true }, ['channels']],
    ["a member's presence moving them to another group", { memberGroup: 'Çevrimdışı' }, ['members']],
    ["another server's unread mark", { otherServerUnread: true }, ['rail', 'settings']],
    ['a friend coming online, while a server is shown', { friendOnline: true }, []],
    ['muting oneself in the voice room', { selfMute: true }, ['channels', 'voice']],
    ["a member's profile card opening", { card: true }, ['card']],
    ['a moderation notice', { notice: true }, ['notices']],
    ['only counters that nothing shows', { seq: 2 }, []],
  ];

  it.each(CASES)('%s', (_, change, expected) => {
    const store = createSnapshotStore();
    store.apply(bytesOf(BASE));
    const shell = mount(store);
    expect(shell.push({ ...BASE, ...change })).toEqual(expected);
    // And back: the parts that changed render again, the others still do not.
    expect(shell.push({ ...BASE, seq: 3 })).toEqual(expected);
  });

  it('the rendered parts show the new data', () => {
    const store = createSnapshotStore();
    store.apply(bytesOf(BASE));
    const shell = mount(store);
    shell.push({ ...BASE, messages: 4, otherChannelUnread: true });
    expect(document.querySelector('[data-mesaj-id="m3"]')).toHaveTextContent('mesaj 3');
    expect(document.querySelector('[data-kanal="c2"]')).toHaveAttribute('data-okunmamis');
  });
});
