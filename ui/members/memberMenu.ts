// The member context menu: moderation by the flags the core set on the
// member, and blocking, which every member but oneself offers.
import type { MemberItem } from '../codec';
import { coreApi } from '../core/coreApi';
import type { ContextMenuItem } from '../dialogs/ContextMenu';
import { showError } from '../dialogs/DialogHost';
import { openModeration, type UserKind } from '../moderation';
import { t } from '../texts';

/** Unblocks at once; a failure opens the error dialog. */
export function unblock(userId: string): void {
  coreApi.engelle(userId, false).catch(showError);
}

export function memberMenu(member: MemberItem): ContextMenuItem[] {
  if (member.isMe) return [];
  const dialog = (kind: UserKind) => () => openModeration({ kind, userId: member.id, ad: member.username });
  const items: ContextMenuItem[] = [];
  if (member.canKick) {
    items.push({ code: 'zaman', label: t('modZamanAsimi'), danger: true, action: dialog('zaman') });
    items.push({ code: 'at', label: t('modAt'), danger: true, action: dialog('at') });
  }
  if (member.canBan) {
    items.push({ code: 'yasakla', label: t('modYasakla'), danger: true, action: dialog('yasakla') });
  }
  items.push(
    member.blocked
      ? { code: 'engel-kaldir', label: t('engelKaldir'), action: () => unblock(member.id) }
      : { code: 'engelle', label: t('engelle'), action: dialog('engelle') },
  );
  return items;
}
