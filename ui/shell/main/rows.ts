// What the channel list draws, derived from the snapshot alone.
import type { CategoryItem, ChannelItem, ServerItem, StateMirror } from '../../codec';

export type ListRow =
  | { readonly type: 'kategori'; readonly category: CategoryItem; readonly collapsed: boolean }
  | { readonly type: 'kanal'; readonly channel: ChannelItem; readonly hidden: boolean };

/**
 * Channels outside every listed category first, then each category's header
 * and its channels, all in snapshot order. A collapsed category hides its
 * channels except the active channel and the voice room the user is in.
 */
export function channelRows(
  channels: readonly ChannelItem[],
  categories: readonly CategoryItem[],
  collapsed: ReadonlySet<string>,
  voiceRoomId: string,
): ListRow[] {
  const listed = new Set(categories.map((c) => c.id));
  const rows: ListRow[] = channels
    .filter((c) => !listed.has(c.categoryId))
    .map((channel) => ({ type: 'kanal', channel, hidden: false }));
  for (const category of categories) {
    const isCollapsed = collapsed.has(category.id);
    rows.push({ type: 'kategori', category, collapsed: isCollapsed });
    for (const channel of channels) {
      if (channel.categoryId !== category.id) continue;
      const keep = channel.isActive || (voiceRoomId !== '' && channel.id === voiceRoomId);
      rows.push({ type: 'kanal', channel, hidden: isCollapsed && !keep });
    }
  }
  return rows;
}

/** Whether two records hold the same values, nested lists of records compared record by record. */
function sameRecord(a: object, b: object, skip: string): boolean {
  if (a === b) return true;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  for (const key of Object.keys(x)) {
    if (key === skip) continue;
    const u = x[key];
    const v = y[key];
    if (Array.isArray(u) && Array.isArray(v)) {
      if (u.length !== v.length) return false;
      for (let i = 0; i < u.length; i++) if (!sameRecord(u[i] as object, v[i] as object, '')) return false;
    } else if (!Object.is(u, v)) {
      return false;
    }
  }
  return true;
}

/**
 * Whether two channel lists draw the same rows. A channel's message count is
 * not drawn, and it changes with every message in the active channel, which
 * must not render the whole channel list again. Asked on every snapshot: a
 * plain loop, most records being the same objects.
 */
export function sameDrawnChannels(a: readonly ChannelItem[], b: readonly ChannelItem[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!sameRecord(a[i]!, b[i]!, 'messageCount')) return false;
  return true;
}

/** None in the home view, otherwise the first server marked active. */
export function activeServer(snapshot: Pick<StateMirror, 'homeActive' | 'servers'>): ServerItem | null {
  if (snapshot.homeActive) return null;
  return snapshot.servers.find((s) => s.isActive) ?? null;
}

/** A count as a badge shows it. */
export function badgeCount(n: number): string {
  return n > 99 ? '99+' : String(n);
}

// Invisible format characters a name may start with (direction controls, joiners): none of them
// is a letter a person would recognise the name by. The core picks its initials the same way.
const leadingFormatCharacters = /^\p{Cf}+/u;

/** The first letter of a name, upper-cased, for an avatar without a picture. */
export function initialOf(name: string): string {
  const first = Array.from(name.replace(leadingFormatCharacters, ''))[0];
  return first ? first.toUpperCase() : '?';
}
