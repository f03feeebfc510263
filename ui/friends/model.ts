// What the friends page, the friends row and the active-now panel show,
// drawn from the snapshot's lists in snapshot order.
import type { ActiveNowItem, FriendItem } from '../codec';

export type FriendsTab = 'cevrimici' | 'tumu' | 'bekleyen';

export const TABS: readonly FriendsTab[] = ['cevrimici', 'tumu', 'bekleyen'];

const isFriend = (f: FriendItem) => f.relation === 'friend';

/** Requests made to the user: the friends row's badge. */
export function incomingCount(friends: readonly FriendItem[]): number {
  return friends.filter((f) => f.relation === 'incoming').length;
}

/** Entries that are not friendships yet, in either direction: the pending tab's badge. */
export function pendingCount(friends: readonly FriendItem[]): number {
  return friends.filter((f) => !isFriend(f)).length;
}

/** The entries one tab lists. */
export function entriesOf(friends: readonly FriendItem[], tab: FriendsTab): FriendItem[] {
  switch (tab) {
    case 'bekleyen':
      return friends.filter((f) => !isFriend(f));
    case 'tumu':
      return friends.filter(isFriend);
    case 'cevrimici':
      return friends.filter((f) => isFriend(f) && f.online);
  }
}

/** Online friends who are not already listed as being in a voice room. */
export function onlineOutsideVoice(
  friends: readonly FriendItem[],
  activeNow: readonly ActiveNowItem[],
): FriendItem[] {
  const inVoice = new Set(activeNow.map((a) => a.userId));
  return friends.filter((f) => isFriend(f) && f.online && !inVoice.has(f.userId));
}

/**
 * One React key per active-now entry. A user may stand in two rooms at once (a
 * leave that never came), so the user alone does not name a row; the room does,
 * and a repeated pair still gets a key of its own.
 */
export function activeNowKeys(activeNow: readonly ActiveNowItem[]): string[] {
  const seen = new Map<string, number>();
  return activeNow.map((entry) => {
    const pair = `${entry.userId}\u0000${entry.channelId}`;
    const count = seen.get(pair) ?? 0;
    seen.set(pair, count + 1);
    return count === 0 ? pair : `${pair}\u0000${count}`;
  });
}
