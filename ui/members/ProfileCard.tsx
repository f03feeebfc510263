// The profile card popover: drawn while the snapshot carries `profileCard`,
// placed beside the element it was opened on, closed by Escape or a press
// outside. Its actions send role, rank and unblock commands or open the
// moderation dialogs; the core decides which the user may take.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { ProfileCard as Card, RoleItem, StateMirror } from '../codec';
import { focusOriginOf } from '../controls/focusReturn';
import { useFocusAfterRemoval } from '../controls/useFocusAfterRemoval';
import { focusFirstItem, useMenu } from '../controls/useMenu';
import { coreApi } from '../core/coreApi';
import { Avatar } from '../dialogs/Avatar';
import { showError } from '../dialogs/DialogHost';
import { openModeration, type UserKind } from '../moderation';
import { imageAddress } from '../platform';
import { hasTextKey, roleLabel, t } from '../texts';
import { formatCalendarDay, formatMoment } from '../texts/locale';
import { cardAnchor, closeProfileCard, registerShownCard } from './cardControl';
import { unblock } from './memberMenu';
import { placeCard } from './placement';
import './members.css';

/** The snapshot fields the popover draws from. */
export const PROFILE_CARD_FIELDS = ['profileCard', 'roles'] as const;

export interface ProfileCardPopoverProps {
  readonly snapshot: Pick<StateMirror, (typeof PROFILE_CARD_FIELDS)[number]>;
  /** Acts like the rail's settings button (personal settings on or off). */
  readonly onEditProfile: () => void;
}

export function ProfileCardPopover({ snapshot, onEditProfile }: ProfileCardPopoverProps) {
  const card = snapshot.profileCard;
  if (!card) return null;
  // A new user's card is a new popover: placed, focused and listened for afresh.
  return <CardView key={card.userId} card={card} serverRoles={snapshot.roles} onEditProfile={onEditProfile} />;
}

const RANK_ORDER = ['owner', 'admin', 'moderator', 'member'];

/** The current rank and the offered ones, once each: unknown values first, then owner to member. */
export function rankChoices(rank: string, options: readonly string[]): string[] {
  const all = [...new Set([rank, ...options])].filter((v) => v !== '');
  const place = (v: string) => RANK_ORDER.indexOf(v);
  return [...all.filter((v) => place(v) < 0), ...RANK_ORDER.filter((v) => all.includes(v))];
}

function rankText(value: string): string {
  const key = `rutbe_${value}`;
  return hasTextKey(key) ? t(key) : value;
}

function useCardPlacement(ref: RefObject<HTMLElement>) {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const place = () => {
      const a = cardAnchor();
      const { x, y } = placeCard(
        a ? a.getBoundingClientRect() : null,
        el.getBoundingClientRect().height,
        { width: window.innerWidth, height: window.innerHeight },
      );
      el.style.left = `${x}px`;
      el.style.top = `${y}px`;
    };
    place();
    el.focus();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [ref]);
}

function useCardClosing(ref: RefObject<HTMLElement>) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // A menu open inside the card closes first.
      if (e.key !== 'Escape' || ref.current?.querySelector('[role="menu"]')) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      closeProfileCard();
    };
    const onPointer = (e: Event) => {
      const target = e.target;
      if (target instanceof Node && ref.current?.contains(target)) return;
      // A press on an anchor is that anchor's click: it toggles or switches the card.
      if (target instanceof Element && target.closest('[data-profil-capa]')) return;
      closeProfileCard(false);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointerdown', onPointer, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onPointer, true);
    };
  }, [ref]);
}

function CardView({
  card,
  serverRoles,
  onEditProfile,
}: {
  card: Card;
  serverRoles: readonly RoleItem[];
  onEditProfile: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => registerShownCard(card.userId), [card.userId]);
  useCardPlacement(ref);
  useCardClosing(ref);
  // A role taken away (or the last one given) takes its control with it.
  useFocusAfterRemoval(ref, '.rol-rozeti');

  const now = Date.now();
  const timedOut = card.timeoutUntilMs > now;
  const dialog = (kind: UserKind) => () => {
    closeProfileCard();
    openModeration({ kind, userId: card.userId, ad: card.username });
  };
  const send = (command: () => Promise<void>) => {
    command().catch(showError);
  };
  const ranks = rankChoices(card.rank, card.rankOptions);
  const actions = !card.isMe || card.canReport || card.canKick || card.canBan || card.canTimeout || card.canTransfer;

  return (
    <div ref={ref} className="profil-karti" role="dialog" aria-label={card.username} tabIndex={-1}>
      <div className="profil-afis" data-afis="" data-bos={card.banner ? undefined : ''}>
        {card.banner && <img src={imageAddress(card.banner)} alt="" draggable={false} />}
      </div>
      <div className="profil-govde">
        <Avatar size={72} initial={card.initial} src={card.avatar} mine={card.isMe} className="profil-avatar" />
        <div className="profil-adi">{card.username}</div>
        {card.handle && <div className="profil-kulp">@{card.handle}</div>}
        {card.roleLabel && <div className="profil-rolu">{roleLabel(card.roleLabel)}</div>}

        {(card.roles.length > 0 || card.canAssignRoles) && (
          <RoleBadges card={card} serverRoles={serverRoles} send={send} />
        )}

        {card.bio && <p className="profil-bio">{card.bio}</p>}
        {card.joined && <div className="profil-bilgi">{t('katildi', { tarih: formatCalendarDay(card.joined) })}</div>}
        {timedOut && (
          <div className="profil-bilgi" data-zaman-asimi="">
            {t('zamanAsiminda', { zaman: formatMoment(card.timeoutUntilMs) })}
          </div>
        )}

        {card.isMe && (
          <button
            type="button"
            className="pm-hayalet"
            data-eylem="profil-duzenle"
            onClick={() => {
              closeProfileCard();
              onEditProfile();
            }}
          >
            {t('profilDuzenle')}
          </button>
        )}

        {card.rankOptions.length > 0 && (
          <label className="profil-rutbe">
            <span>{t('rutbe')}</span>
            <select
              className="pm-girdi"
              data-alan="rutbe"
              value={card.rank}
              onChange={(e) => {
                const rank = e.target.value;
                if (rank !== card.rank) send(() => coreApi.uyeRutbe(card.userId, rank));
              }}
            >
              {ranks.map((value) => (
                <option key={value} value={value}>
                  {rankText(value)}
                </option>
              ))}
            </select>
          </label>
        )}

        {actions && (
          <div className="profil-eylemleri">
            {!card.isMe &&
              (card.blocked ? (
                <button type="button" className="pm-hayalet" data-eylem="engel-kaldir" onClick={() => unblock(card.userId)}>
                  {t('engelKaldir')}
                </button>
              ) : (
                <button type="button" className="pm-hayalet" data-eylem="engelle" data-tehlike="" onClick={dialog('engelle')}>
                  {t('engelle')}
                </button>
              ))}
            {card.canReport && (
              <button type="button" className="pm-hayalet" data-eylem="profil-bildir" onClick={dialog('profil')}>
                {t('modProfiliBildir')}
              </button>
            )}
            {card.canTimeout &&
              (timedOut ? (
                <button type="button" className="pm-hayalet" data-eylem="zaman-kaldir" onClick={dialog('zamanKaldir')}>
                  {t('modZamanAsimiKaldir')}
                </button>
              ) : (
                <button type="button" className="pm-hayalet" data-eylem="zaman" data-tehlike="" onClick={dialog('zaman')}>
                  {t('modZamanAsimi')}
                </button>
              ))}
            {card.canKick && (
              <button type="button" className="pm-hayalet" data-eylem="at" data-tehlike="" onClick={dialog('at')}>
                {t('modAt')}
              </button>
            )}
            {card.canTransfer && (
              <button type="button" className="pm-hayalet" data-eylem="devret" data-tehlike="" onClick={dialog('devret')}>
                {t('modSahiplikDevret')}
              </button>
            )}
            {card.canBan && (
              <button type="button" className="pm-hayalet" data-eylem="yasakla" data-tehlike="" onClick={dialog('yasakla')}>
                {t('modYasakla')}
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

function RoleBadges({
  card,
  serverRoles,
  send,
}: {
  card: Card;
  serverRoles: readonly RoleItem[];
  send: (command: () => Promise<void>) => void;
}) {
  const [menuOpen, setMenuOpen] = useState(false);
  const addButton = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLSpanElement>(null);
  useMenu(menu, menuOpen ? { close: () => setMenuOpen(false), origin: focusOriginOf(addButton.current), keepOpenOn: addButton } : null);
  useEffect(() => {
    if (menuOpen) focusFirstItem(menu.current);
  }, [menuOpen]);
  const held = new Set(card.roles.map((r) => r.id));
  const missing = serverRoles.filter((r) => !held.has(r.id));
  return (
    <div className="profil-rolleri">
      {card.roles.map((role) => (
        <span key={role.id} className="rol-rozeti" data-rol={role.id} style={{ borderColor: role.color || undefined }}>
          <span className="rol-noktasi" style={{ background: role.color || undefined }} />
          {role.name}
          {card.canAssignRoles && (
            <button
              type="button"
              className="rol-al"
              data-eylem="rol-al"
              aria-label={t('rolAl', { ad: role.name })}
              title={t('rolAl', { ad: role.name })}
              onClick={() => send(() => coreApi.uyeRol(card.userId, role.id, false))}
            >
              ×
            </button>
          )}
        </span>
      ))}
      {card.canAssignRoles && missing.length > 0 && (
        <span className="rol-ekle-kabi">
          <button
            ref={addButton}
            type="button"
            className="rol-rozeti rol-ekle"
            data-eylem="rol-ekle"
            title={t('rollerEkle')}
            aria-label={t('rollerEkle')}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((open) => !open)}
          >
            +
          </button>
          {menuOpen && (
            <span ref={menu} className="rol-menusu pm-liste" role="menu" aria-label={t('rollerEkle')}>
              {missing.map((role) => (
                <button
                  key={role.id}
                  type="button"
                  role="menuitem"
                  data-rol-ver={role.id}
                  onClick={() => {
                    setMenuOpen(false);
                    addButton.current?.focus();
                    send(() => coreApi.uyeRol(card.userId, role.id, true));
                  }}
                >
                  <span className="rol-noktasi" style={{ background: role.color || undefined }} />
                  {role.name}
                </button>
              ))}
            </span>
          )}
        </span>
      )}
    </div>
  );
}
