import { useState } from 'react';
import { imageAddress } from '../platform';
import './dialogs.css';

export type AvatarSize = 20 | 28 | 34 | 56 | 72;

export interface AvatarProps {
  size: AvatarSize;
  /** The letter shown when there is no image (or it fails to load). */
  initial: string;
  /** Image address; empty or absent shows the initial only. */
  src?: string | null;
  /** The user's own avatar, drawn in the accent colour. */
  mine?: boolean;
  className?: string;
  title?: string;
}

/** A round user picture with the initial underneath. */
export function Avatar({ size, initial, src, mine, className, title }: AvatarProps) {
  // Remembering which address failed (rather than a flag) makes a new address try again.
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  const showImage = !!src && src !== failedSrc;
  return (
    <span
      className={className ? `avatar ${className}` : 'avatar'}
      data-boyut={size}
      data-ben={mine ? '' : undefined}
      title={title}
    >
      <span className="avatar-harf" aria-hidden="true">
        {initial}
      </span>
      {showImage && <img src={imageAddress(src)} alt="" draggable={false} onError={() => setFailedSrc(src)} />}
    </span>
  );
}
