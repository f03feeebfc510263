// The `kanallar` panel: the server head, the channel list with categories
// (or the direct messages in the home view), and the voice bar. A long list
// renders only the rows in view.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { CategoryItem, ChannelItem, ServerItem, StateMirror, VoiceParticipant } from '../../codec';
import {
  IconCamera,
  IconChevronDown,
  IconHash,
  IconHeadphonesOff,
  IconMicOff,
  IconPlus,
  IconSettings,
  IconSpeaker,
  IconUserPlus,
} from '../../controls/icons';
import { VirtualList, VIRTUAL_FROM } from '../../controls/VirtualList';
import { Avatar } from '../../dialogs/Avatar';
import { openContextMenu } from '../../dialogs/ContextMenu';
import { openDialog } from '../../dialogs/DialogHost';
import { Panel, provideWholeOrder, type OrderEntry } from '../../layout';
import { kapaliKategoriler, kapaliKategorilerYaz } from '../../prefs';
import { useSnapshotSelector, useSnapshotStore } from '../../state/store';
import { t } from '../../texts';
import { upperCased } from '../../texts/locale';
import { goHome, selectChannel } from './commands';
import { buttonLike } from './keys';
import { workArea } from './layout';
import { channelMenu } from './menus';
import { activeServer, channelRows, initialOf, sameDrawnChannels, type ListRow } from './rows';
import { CountBadge } from './ServerRail';
import { FriendsRowSlot, openProfileCard, SettingsCategoriesSlot, type SettingsMode } from './slots';
import { VoiceBar } from './VoiceBar';
import { useWorkAreaFlags } from './WorkArea';

const flag = (on: boolean) => (on ? '' : undefined);

/** The collapsed category ids, read once and stored after every toggle. */
function useCollapsedCategories() {
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(kapaliKategoriler);
  const current = useRef(collapsed);
  // Stable, so that memoised headers do not render again for every snapshot.
  const toggle = useCallback((id: string) => {
    const next = new Set(current.current);
    if (!next.delete(id)) next.add(id);
    current.current = next;
    kapaliKategorilerYaz(next);
    setCollapsed(next);
  }, []);
  return { collapsed, toggle };
}

const isHiddenRow = (row: ListRow) => row.type === 'kanal' && row.hidden;

const rowKey = (row: ListRow) => (row.type === 'kategori' ? 'k' + row.category.id : 'c' + row.channel.id);

/** A row's height before it is measured: a header, or a channel with the voice members under it. */
const estimateRow = (row: ListRow) => (row.type === 'kategori' ? 30 : 31 + 27 * row.channel.voiceMembers.length);

/** While the list renders only part of its rows, the reordering gets its whole order from here. */
function useWholeOrder(rows: readonly ListRow[], long: boolean) {
  const latest = useRef(rows);
  latest.current = rows;
  useEffect(() => {
    if (!long) return undefined;
    return provideWholeOrder(() =>
      latest.current.flatMap((row): OrderEntry[] => {
        if (row.type === 'kategori') return [{ kategori: row.category.id }];
        return row.channel.kind === 'dm' ? [] : [{ kanal: row.channel.id }];
      }),
    );
  }, [long]);
}

export interface ChannelPanelProps {
  readonly settingsMode: SettingsMode | null;
  readonly onServerSettings: () => void;
}

const NO_CATEGORIES: readonly CategoryItem[] = [];

/** What the panel draws from: the active server's record, not the whole server list. */
function channelPanelPart(snapshot: StateMirror | null): ChannelPanelPart {
  if (!snapshot) throw new Error('The channel panel needs a snapshot.');
  return {
    home: snapshot.homeActive,
    server: activeServer(snapshot),
    hasServers: snapshot.servers.length > 0,
    categories: snapshot.homeActive ? NO_CATEGORIES : snapshot.categories,
    channels: snapshot.channels,
    room: snapshot.activeVoiceRoomId,
  };
}

interface ChannelPanelPart {
  readonly home: boolean;
  readonly server: ServerItem | null;
  readonly hasServers: boolean;
  readonly categories: readonly CategoryItem[];
  readonly channels: readonly ChannelItem[];
  readonly room: string;
}

const samePanelPart = (a: ChannelPanelPart, b: ChannelPanelPart) =>
  a.home === b.home &&
  a.server === b.server &&
  a.hasServers === b.hasServers &&
  a.categories === b.categories &&
  a.room === b.room &&
  sameDrawnChannels(a.channels, b.channels);

export function ChannelPanel({ settingsMode, onServerSettings }: ChannelPanelProps) {
  const { home, server, hasServers, categories, channels, room } = useSnapshotSelector(channelPanelPart, samePanelPart);
  const store = useSnapshotStore();
  const { collapsed, toggle } = useCollapsedCategories();
  const { settingsOpen } = useWorkAreaFlags();
  const manager = server?.canManage ?? false;
  const rows = useMemo(() => channelRows(channels, categories, collapsed, room), [channels, categories, collapsed, room]);

  // Stable, reading the newest snapshot when clicked, so that memoised rows do
  // not render again for every snapshot.
  const clickChannel = useCallback((channel: ChannelItem) => {
    const latest = store.get();
    const room = latest?.activeVoiceRoomId ?? '';
    const open = () => {
      if (workArea.openChannelByClick(channel.kind, channel.isActive, room !== '' && channel.id === room)) {
        selectChannel(channel.id);
      }
    };
    if (channel.kind === 'voice' && room !== '' && room !== channel.id) {
      const current = latest?.channels.find((c) => c.id === room);
      openDialog({ sesGecisi: { eskiAd: current ? current.name : null, yeniAd: channel.name, gec: open } });
    } else {
      open();
    }
  }, [store]);

  const renderRow = (row: ListRow) =>
    row.type === 'kategori' ? (
      <CategoryHeader category={row.category} collapsed={row.collapsed} manager={manager} onToggle={toggle} />
    ) : (
      <ChannelRow
        channel={row.channel}
        hidden={row.hidden}
        inMyRoom={room !== '' && row.channel.id === room}
        manager={manager}
        serverMuted={server?.muted ?? false}
        onOpen={clickChannel}
      />
    );

  // A long list renders only the rows in view; rows of collapsed categories
  // are left out of it altogether.
  const long = rows.length >= VIRTUAL_FROM;
  useWholeOrder(rows, long);
  const shownRows = useMemo(() => rows.filter((row) => row.type === 'kategori' || !row.hidden), [rows]);
  const friendsRow = home && <FriendsRowSlot openFriends={goHome} />;
  // A short list keeps the rows of collapsed categories in the page, out of
  // the layout, where the reordering finds them.
  const list =
    rows.length === 0 ? (
      <div className="panel-govde kanal-listesi" hidden={settingsOpen}>
        {friendsRow}
        <p className="bos-liste">{home ? t('dmYok') : !hasServers ? t('bosSunucuYok') : t('kanalYok')}</p>
      </div>
    ) : (
      <VirtualList
        className="panel-govde kanal-listesi"
        hidden={settingsOpen}
        gap={1}
        lead={friendsRow}
        items={long ? shownRows : rows}
        itemKey={rowKey}
        estimateSize={estimateRow}
        renderItem={renderRow}
        rowHidden={isHiddenRow}
      />
    );

  return (
    <Panel panel="kanallar" as="aside" className="kanallar" data-siralanabilir={flag(manager)}>
      <header className="panel-basi" hidden={settingsOpen}>
        {manager && server ? (
          <button
            type="button"
            className="pm-hayalet sunucu-basligi"
            data-sunucu-ayarlari=""
            title={t('sunucuAyarlariAc', { ad: server.name })}
            onClick={onServerSettings}
          >
            <span className="panel-baslik">{server.name}</span>
            <IconSettings />
          </button>
        ) : (
          <h2 className="panel-baslik">
            {home ? t('anaSayfa') : server ? server.name : t('kanallar', { n: channels.length })}
          </h2>
        )}
        {hasServers && !home && (
          <div className="panel-eylemleri">
            <button
              type="button"
              className="pm-ikon"
              data-eylem="kanal-ac"
              title={t('kanalAc')}
              aria-label={t('kanalAc')}
              onClick={() => openDialog('kanal')}
            >
              <IconPlus />
            </button>
            <button
              type="button"
              className="pm-ikon"
              data-eylem="davet-kodu"
              title={t('davetKoduUret')}
              aria-label={t('davetKoduUret')}
              onClick={() => openDialog('davet')}
            >
              <IconUserPlus />
            </button>
          </div>
        )}
      </header>
      {list}
      {settingsOpen && <SettingsCategoriesSlot mode={settingsMode} />}
      <VoiceBar />
    </Panel>
  );
}

interface CategoryHeaderProps {
  readonly category: CategoryItem;
  readonly collapsed: boolean;
  readonly manager: boolean;
  readonly onToggle: (categoryId: string) => void;
}

const CategoryHeader = memo(function CategoryHeader({ category, collapsed, manager, onToggle }: CategoryHeaderProps) {
  const target = { id: category.id, ad: category.name };
  const edit = () => openDialog({ kategoriDuzenle: target });
  return (
    <div
      className="kategori-basligi"
      data-kategori-basligi={category.id}
      data-ad={category.name}
      data-kapali={flag(collapsed)}
      onContextMenu={
        manager
          ? (e) => {
              e.preventDefault();
              edit();
            }
          : undefined
      }
    >
      <button
        type="button"
        className="kategori-katla"
        aria-expanded={!collapsed}
        aria-label={t('kategoriKatla', { ad: category.name })}
        onClick={() => onToggle(category.id)}
      >
        <IconChevronDown size={12} className="kategori-ok" />
        <span>{upperCased(category.name)}</span>
      </button>
      {manager && (
        <>
          <button
            type="button"
            className="pm-ikon kategori-eylem"
            data-eylem="kategoriye-kanal"
            title={t('kategoriyeKanalAc', { ad: category.name })}
            aria-label={t('kategoriyeKanalAc', { ad: category.name })}
            onClick={() => openDialog({ kategoriyeKanal: target })}
          >
            <IconPlus size={14} />
          </button>
          <button
            type="button"
            className="pm-ikon kategori-eylem"
            data-eylem="kategori-duzenle"
            title={`${t('kategoriDuzenle')}: ${category.name}`}
            aria-label={`${t('kategoriDuzenle')}: ${category.name}`}
            onClick={edit}
          >
            <IconSettings size={14} />
          </button>
        </>
      )}
    </div>
  );
});

interface ChannelRowProps {
  readonly channel: ChannelItem;
  readonly hidden: boolean;
  readonly inMyRoom: boolean;
  readonly manager: boolean;
  readonly serverMuted: boolean;
  readonly onOpen: (channel: ChannelItem) => void;
}

const ChannelRow = memo(function ChannelRow({ channel, hidden, inMyRoom, manager, serverMuted, onOpen }: ChannelRowProps) {
  const direct = channel.kind === 'dm';
  return (
    <>
      <button
        type="button"
        className="pm-liste kanal-satiri"
        data-kanal={channel.id}
        data-ad={channel.name}
        data-tur={channel.kind}
        data-kategori={channel.categoryId}
        data-secili={flag(channel.isActive)}
        data-okunmamis={flag(channel.unread)}
        data-sessiz={flag(channel.muted)}
        data-odada={flag(inMyRoom)}
        hidden={hidden}
        title={manager && !direct ? t('kanalIpucuYonetici') : t('kanalIpucu')}
        onClick={() => onOpen(channel)}
        onContextMenu={(e) => openContextMenu(e, channelMenu(channel, { serverMuted, manager }))}
      >
        {direct ? (
          <span className="dm-avatar">
            <Avatar size={20} initial={initialOf(channel.name)} src={channel.avatar} />
            <span className="cevrimici-nokta" data-cevrimici={flag(channel.online)} />
          </span>
        ) : channel.kind === 'voice' ? (
          <IconSpeaker />
        ) : (
          <IconHash />
        )}
        <span className="kanal-adi">{channel.name}</span>
        {direct && channel.unreadCount > 0 && <CountBadge n={channel.unreadCount} />}
      </button>
      {channel.kind === 'voice' && channel.voiceMembers.length > 0 && (
        <div className="ses-uyeleri" hidden={hidden}>
          {channel.voiceMembers.map((member) => (
            <VoiceMember key={member.userId} member={member} />
          ))}
        </div>
      )}
    </>
  );
});

function VoiceMember({ member }: { member: VoiceParticipant }) {
  return (
    <div
      className="ses-uyesi"
      data-ses-uye={member.userId}
      data-ben={flag(member.isMe)}
      data-profil-capa=""
      {...buttonLike((anchor) => openProfileCard(member.userId, anchor))}
    >
      <Avatar size={20} initial={initialOf(member.username)} src={member.avatar} mine={member.isMe} />
      <span className="ses-uyesi-adi">{member.username}</span>
      {member.selfStream && <span className="canli-rozeti">{t('canli')}</span>}
      {member.selfVideo && (
        <span role="img" aria-label={t('kameraAc')} title={t('kameraAc')}>
          <IconCamera size={14} />
        </span>
      )}
      {member.selfDeaf ? (
        <span role="img" aria-label={t('sesSagir')} title={t('sesSagir')}>
          <IconHeadphonesOff size={14} />
        </span>
      ) : (
        member.selfMute && (
          <span role="img" aria-label={t('sesSusturulmus')} title={t('sesSusturulmus')}>
            <IconMicOff size={14} />
          </span>
        )
      )}
    </div>
  );
}
