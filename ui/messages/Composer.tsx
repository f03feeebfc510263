// The message field with its counter, shortcode suggestions and emoji picker.
// The field keeps its own text (it is not controlled), so the text survives
// channel changes and the friends page while the column stays mounted.
import { memo, useRef, useState, type KeyboardEvent } from 'react';
import { coreApi } from '../core/coreApi';
import { errorText } from '../core/errors';
import { EmojiPicker, useShortcodeSuggestions } from '../emoji';
import { t } from '../texts';
import { charactersLeft, MESSAGE_LIMIT } from './rules';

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
  // A send under way: the field is read-only until it is answered, so a failed
  // text can go back into the field without overwriting anything typed since.
  const [sending, setSending] = useState(false);
  const sendingNow = useRef(false);
  const disabled = !connected || timedOut;
  const left = charactersLeft(length);
  const placeholder = connected ? t('mesajYaz') : t('onceBaglan');

  const send = async () => {
    const field = input.current;
    if (!field || sendingNow.current) return;
    const text = field.value.trim();
    if (text === '') return;
    field.value = '';
    suggestions.close();
    setLength(0);
    onSendError(null);
    sendingNow.current = true;
    setSending(true);
    try {
      await coreApi.sendMessage(text);
    } catch (error) {
      field.value = text;
      setLength(text.length);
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
        onChange={(e) => {
          setLength(e.currentTarget.value.length);
          suggestions.update();
        }}
        onSelect={suggestions.update}
        onBlur={suggestions.close}
        onKeyDown={onKeyDown}
      />
      {left !== null && (
        <span className="mesaj-sayaci" data-sinirda={left <= 0 ? '' : undefined}>
          {left}
        </span>
      )}
      <EmojiPicker input={input} disabled={disabled} />
    </div>
  );
});
