// Roles page: create, recolour, rename, reorder and delete the server's roles.
import { useRef, useState } from 'react';
import type { RoleItem } from '../../codec';
import { coreApi } from '../../core/coreApi';
import { errorText } from '../../core/errors';
import { ConfirmDialog } from '../../dialogs/ConfirmDialog';
import { t } from '../../texts';
import { ErrorLine, useListFocus, useMounted, type ServerPageProps } from './common';

export const ROLE_LIMIT = 25;
export const ROLE_NAME_LIMIT = 32;
/** Hexadecimal 16B364. */
export const NEW_ROLE_COLOUR = 1487716;
/** What the picker shows for a role without a colour. */
export const NO_COLOUR = '#bcc4ad';

/** A picker colour as the 24-bit number the core takes; anything but "#" and six hex digits is 0. */
export function colourNumber(colour: string): number {
  const match = /^#([0-9a-f]{6})$/i.exec(colour);
  return match ? parseInt(match[1]!, 16) : 0;
}

const MOVES = [
  { up: true, eylem: 'rol-yukari', label: 'rolYukari', glyph: '↑' },
  { up: false, eylem: 'rol-asagi', label: 'rolAsagi', glyph: '↓' },
] as const;

export function RolesPage({ snapshot }: ServerPageProps) {
  const roles = snapshot.roles;
  const mounted = useMounted();
  const [error, setError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<RoleItem | null>(null);
  const full = roles.length >= ROLE_LIMIT;
  const page = useRef<HTMLDivElement>(null);
  useListFocus(page, '.rol-satiri');

  function perform(action: Promise<unknown>) {
    action.then(
      () => {
        if (mounted()) setError(null);
      },
      (err: unknown) => {
        if (mounted()) setError(errorText(err));
      },
    );
  }

  return (
    <div ref={page} className="sunucu-ayar-sayfasi" data-sunucu-sayfasi="roller">
      <div className="sunucu-ayar-eylemler">
        <button
          type="button"
          className="pm-birincil sunucu-ayar-dugmesi"
          disabled={full}
          title={full ? t('rolSiniri') : undefined}
          onClick={() => perform(coreApi.rolAc(t('yeniRolAdi'), NEW_ROLE_COLOUR))}
        >
          {t('yeniRol')}
        </button>
      </div>
      <ErrorLine text={error} />
      {roles.length === 0 ? (
        <p className="sunucu-ayar-bilgi">{t('rolYok')}</p>
      ) : (
        <ul className="sunucu-ayar-liste">
          {roles.map((role, i) => (
            <li key={role.id} className="rol-satiri" data-rol={role.id}>
              {/* Keyed by the server's values, so a change from the server starts them afresh. */}
              <ColourPicker key={`renk:${role.color}`} role={role} perform={perform} />
              <NameField key={`ad:${role.name}`} role={role} perform={perform} />
              {MOVES.map((move) => (
                <button
                  key={move.eylem}
                  type="button"
                  className="pm-ikon rol-tasi"
                  data-eylem={move.eylem}
                  title={t(move.label)}
                  aria-label={t(move.label)}
                  disabled={move.up ? i === 0 : i === roles.length - 1}
                  onClick={() => perform(coreApi.rolTasi(role.id, move.up))}
                >
                  {move.glyph}
                </button>
              ))}
              <button type="button" className="pencere-tehlike-metin" onClick={() => setDeleting(role)}>
                {t('rolSil')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {deleting && (
        <ConfirmDialog
          title={t('rolSilBaslik', { ad: deleting.name })}
          description={t('rolSilAciklama')}
          confirmText={t('rolSil')}
          reasonMode="yok"
          action={async () => {
            await coreApi.rolSil(deleting.id);
            if (mounted()) setError(null);
          }}
          onClose={() => setDeleting(null)}
          pencere="rol-sil"
        />
      )}
    </div>
  );
}

interface RowProps {
  readonly role: RoleItem;
  readonly perform: (action: Promise<unknown>) => void;
}

/** Picking changes only the picker; leaving it with another colour sends the change. */
function ColourPicker({ role, perform }: RowProps) {
  // Pickers report lower-case digits, so the starting colour is compared that way.
  const start = (role.color || NO_COLOUR).toLowerCase();
  const [picked, setPicked] = useState(start);
  return (
    <input
      type="color"
      className="rol-renk"
      data-alan="rol-renk"
      aria-label={t('rolRengi')}
      value={picked}
      onChange={(e) => setPicked(e.target.value)}
      onBlur={() => {
        if (picked.toLowerCase() !== start) perform(coreApi.rolDuzenle(role.id, { name: null, color: colourNumber(picked) }));
      }}
    />
  );
}

/** Enter leaves the field; leaving it sends a real new name or puts the current one back. */
function NameField({ role, perform }: RowProps) {
  const [text, setText] = useState(role.name);
  return (
    <input
      className="pm-girdi rol-adi"
      data-alan="rol-adi"
      aria-label={t('rolAdi')}
      maxLength={ROLE_NAME_LIMIT}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          e.currentTarget.blur();
        }
      }}
      onBlur={() => {
        const trimmed = text.trim();
        if (trimmed !== '' && trimmed !== role.name) perform(coreApi.rolDuzenle(role.id, { name: trimmed, color: null }));
        else setText(role.name);
      }}
    />
  );
}
