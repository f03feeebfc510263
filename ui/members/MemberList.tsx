// The member list of the shown server, in the core's order: group headings
// (only when the server has roles) and one row per member.
import { memo, type MouseEvent } from 'react';
import type { MemberItem, StateMirror } from '../codec';
import { VirtualList } from '../controls/VirtualList';
import { Avatar } from '../dialogs/Avatar';
import { openContextMenu } from '../dialogs/ContextMenu';
import { isolated, roleLabel, t } from '../texts';
import { openProfileCard } from './cardControl';
import { memberMenu } from './memberMenu';
import './members.css';

const flag = (on: boolean) => (on ? '' : undefined);

export type MemberListEntry =
  | { readonly kind: 'grup'; readonly group: string; readonly count: number; readonly key: string }
  | { readonly kind: 'uye'; readonly member: MemberItem };

/** One pass over the members: a heading wherever the group changes, counting the whole list's group. */
export function memberListEntries(members: readonly MemberItem[], hasRoles: boolean): MemberListEntry[] {
  const counts = new Map<string, number>();
  for (const m of members) counts.set(m.group, (counts.get(m.group) ?? 0) + 1);
  const out: MemberListEntry[] = [];
  const headed = new Map<string, number>();
  members.forEach((member, i) => {
    if (hasRoles && (i === 0 || members[i - 1]!.group !== member.group)) {
      // Known by its group, wherever members come or go before it; a group seen again gets its own.
      const seen = headed.get(member.group) ?? 0;
      headed.set(member.group, seen + 1);
      const key = seen === 0 ? `g:${member.group}` : `g:${member.group}:${seen}`;
      out.push({ kind: 'grup', group: member.group, count: counts.get(member.group) ?? 0, key });
    }
    out.push({ kind: 'uye', member });
  });
  return out;
}

const entryKey = (entry: MemberListEntry) => (entry.kind === 'grup' ? entry.key : entry.member.id);
const entrySize = (entry: MemberListEntry) => (entry.kind === 'grup' ? 34 : 44);

function renderEntry(entry: MemberListEntry) {
  return entry.kind === 'grup' ? (
    <h3 className="uye-grubu" data-grup={entry.group}>
      {`${isolated(entry.group || t('uyelerGrubu'))} — ${entry.count}`}
    </h3>
  ) : (
    <MemberRow member={entry.member} />
  );
}

/** The snapshot fields the list draws from. */
export const MEMBER_LIST_FIELDS = ['members', 'roles'] as const;

type MemberListSnapshot = Pick<StateMirror, (typeof MEMBER_LIST_FIELDS)[number]>;

function MemberListView({ snapshot }: { snapshot: MemberListSnapshot }) {
  const entries = memberListEntries(snapshot.members, snapshot.roles.length > 0);
  return (
    <VirtualList
      className="panel-govde uye-listesi"
      data-yuva="uye-listesi"
      items={entries}
      itemKey={entryKey}
      estimateSize={entrySize}
      renderItem={renderEntry}
    />
  );
}

/** Renders again only when the members, or whether the server has roles, change. */
export const MemberList = memo(
  MemberListView,
  (before, after) =>
    before.snapshot.members === after.snapshot.members &&
    (before.snapshot.roles.length > 0) === (after.snapshot.roles.length > 0),
);

const MemberRow = memo(function MemberRow({ member }: { member: MemberItem }) {
  const open = (el: HTMLElement) => openProfileCard(member.id, el);
  const menu = (e: MouseEvent<HTMLElement>) => {
    if (member.isMe) {
      e.preventDefault();
      return;
    }
    openContextMenu(e, memberMenu(member));
  };
  return (
    <div
      className="uye-satiri"
      role="button"
      tabIndex={0}
      data-uye={member.id}
      data-ben={flag(member.isMe)}
      data-engelli={flag(member.blocked)}
      data-profil-capa=""
      onClick={(e) => open(e.currentTarget)}
      onKeyDown={(e) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        open(e.currentTarget);
      }}
      onContextMenu={menu}
    >
      <Avatar size={28} initial={member.initial} src={member.avatar} mine={member.isMe} />
      <span className="uye-metni">
        <span className={member.isMe ? 'uye-adi uye-adi-ben' : 'uye-adi'}>
          {/* Isolated twice over: an isolate the name leaves open would take the element's own end. */}
          <bdi style={member.color ? { color: member.color } : undefined}>{isolated(member.username)}</bdi>
          {member.isMe && <span className="uye-sen">{t('sen')}</span>}
        </span>
        <span className="uye-rolu">
          {roleLabel(member.roleLabel)}
          {member.isGuest && t('misafirEki')}
        </span>
      </span>
    </div>
  );
});
