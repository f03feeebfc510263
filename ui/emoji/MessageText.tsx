import { useMemo } from 'react';
import { MascotEmoji } from './MascotArt';
import { isEmojiOnly, parseMessageText } from './message';
import './emoji.css';

export interface MessageTextProps {
  text: string;
}

/**
 * A message's text with mascot shortcodes drawn as pictures. Text stays text
 * nodes; messages of one to ten emoji and nothing else are enlarged.
 */
export function MessageText({ text }: MessageTextProps) {
  const pieces = useMemo(() => parseMessageText(text), [text]);
  const enlarged = useMemo(() => isEmojiOnly(pieces), [pieces]);
  return (
    <div className="mesaj-icerik" data-buyuk-emoji={enlarged ? '' : undefined}>
      {pieces.map((piece, index) =>
        piece.kind === 'text' ? piece.text : <MascotEmoji key={index} mascot={piece.mascot} />,
      )}
    </div>
  );
}
