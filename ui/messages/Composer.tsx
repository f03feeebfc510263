// The message field with its counter, shortcode suggestions and emoji picker.
// The field keeps its own text (it is not controlled), so the text survives
// channel changes and the friends page while the column stays mounted.
import { memo, useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import { coreApi } from '../core/coreApi';
import { errorText } from '../core/errors';
import { EmojiPicker, useShortcodeSuggestions } from '../emoji';
import { t } from '../texts';
import { charactersLeft, MESSAGE_LIMIT } from './rules';

/** How long a send may wait for its echo before the field says it is on its way. */
const SLOW_SEND_MS = 600;

export interface ComposerProps {
  readonly connected: boolean;
  readonly timedOut: boolean;
  /** The last send's failure text, or null when a send starts. */
  readonly onSendError: (text: string | null) => void;
}

/** Renders again only when its own props change, not for every message that arrives. */
export const Composer = memo(function Composer({ connected, timedOut, onSendError }: ComposerProps) {
  const input = useRef<HTMLInputElement>(null);
  const suggestions = useShortcodeSuggestions(input);
  const [length, setLength] = useState(0);
  // A send under way: the field keeps the text, read-only, until the core says
  // the server has the message (its echo came back) or that it was not sent;
  // only then is the field emptied, or the text left for another try.
  const [sending, setSending] = useState(false);
  const sendingNow = useRef(false);
  // An echo comes within moments; only a send that takes longer says so.
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    if (!sending) {
      setSlow(false);
      return;
    }
    const timer = setTimeout(() => setSlow(true), SLOW_SEND_MS);
    return () => clearTimeout(timer);
  }, [sending]);
  const disabled = !connected || timedOut;
  // A field disabled while it had the focus (the connection dropped under the
  // person's typing) takes it back when it is enabled again, unless the
  // person has gone elsewhere meanwhile.
  const refocus = useRef(false);
  useLayoutEffect(() => {
    const field = input.current;
    if (!field) return;
    if (disabled) {
      if (document.activeElement === field) refocus.current = true;
      return;
    }
    if (!refocus.current) return;
    refocus.current = false;
    const active = document.activeElement;
    if (!active || active === document.body) field.focus();
  }, [disabled]);
  const onBlur = (e: FocusEvent<HTMLInputElement>) => {
    if (e.currentTarget.disabled) refocus.current = true;
    suggestions.close();
  };
  const left = charactersLeft(length);
  const placeholder = connected ? t('mesajYaz') : t('onceBaglan');

  const send = async () => {
    const field = input.current;
    if (!field || sendingNow.current) return;
    const text = field.value.trim();
    if (text === '') return;
    field.value = text;
    setLength(text.length);
    suggestions.close();
    onSendError(null);
    sendingNow.current = true;
    setSending(true);
    try {
      await coreApi.sendMessage(text);
      field.value = '';
      setLength(0);
    } catch (error) {
      onSendError(errorText(error));
    } finally {
      sendingNow.current = false;
      setSending(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (suggestions.key(e)) return;
    // Enter while an input method composes a character belongs to the composition.
    if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
    e.preventDefault();
    void send();
  };

  return (
    <div className="mesaj-kutusu">
      {suggestions.list}
      <input
        ref={input}
        type="text"
        className="pm-girdi mesaj-girdisi"
        data-alan="mesaj"
        maxLength={MESSAGE_LIMIT}
        placeholder={placeholder}
        aria-label={placeholder}
        autoComplete="off"
        disabled={disabled}
        readOnly={sending}
        aria-busy={sending}
        data-gonderiliyor={slow ? '' : undefined}
        onChange={(e) => {
          setLength(e.currentTarget.value.length);
          suggestions.update();
        }}
        onSelect={suggestions.update}
        onBlur={onBlur}
        onKeyDown={onKeyDown}
      />
      {slow && (
        <span className="mesaj-yolda" role="status">
          {t('mesajGonderiliyor')}
        </span>
      )}
      {left !== null && (
        <span className="mesaj-sayaci" data-sinirda={left <= 0 ? '' : undefined}>
          {left}
        </span>
      )}
      <EmojiPicker input={input} disabled={disabled} />
    </div>
  );
});
