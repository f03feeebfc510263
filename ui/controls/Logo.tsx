import { useId } from 'react';
import './logo.css';

export type LogoState = 'idle' | 'waiting' | 'offline' | 'awake';

export interface LogoProps {
  /** Width and height in px (default 32). */
  size?: number;
  state?: LogoState;
  /** When given, the mark is an image with this accessible name; otherwise it is decorative. */
  label?: string;
  className?: string;
}

interface Variant {
  dome: string;
  bulbs: ReadonlyArray<readonly [number, number, number]>;
  eyes: readonly [string, string];
  ripples: ReadonlyArray<{ x: number; y: number; width: number; height: number; radius: number }>;
}

// Below 32 px the details would blur, so the small variant draws a bigger
// head and one broad ripple.
const LARGE: Variant = {
  dome: 'M5 44 A27 25 0 0 1 59 44 Z',
  bulbs: [
    [18, 25, 10.5],
    [46, 25, 10.5],
  ],
  eyes: ['M10 26 Q18 23 26 26 Q18 30.5 10 26 Z', 'M38 26 Q46 23 54 26 Q46 30.5 38 26 Z'],
  ripples: [
    { x: 3, y: 50, width: 19, height: 3.4, radius: 1.7 },
    { x: 26.5, y: 50, width: 11, height: 3.4, radius: 1.7 },
    { x: 42, y: 50, width: 19, height: 3.4, radius: 1.7 },
  ],
};

const SMALL: Variant = {
  dome: 'M3 43 A29 27 0 0 1 61 43 Z',
  bulbs: [
    [18, 23, 11.5],
    [46, 23, 11.5],
  ],
  eyes: ['M9.5 24 Q18 21 26.5 24 Q18 29 9.5 24 Z', 'M37.5 24 Q46 21 54.5 24 Q46 29 37.5 24 Z'],
  ripples: [{ x: 3, y: 49, width: 58, height: 6, radius: 3 }],
};

/** The mascot's head above the water: the product's mark and the connection state. */
export function Logo({ size = 32, state = 'idle', label, className }: LogoProps) {
  // Clip path and mask ids must be unique per instance; useId's colons are not
  // safe inside url(#...).
  const id = 'marka' + useId().replace(/[^A-Za-z0-9_-]/g, '');
  const variant = size >= 32 ? LARGE : SMALL;
  const a11y = label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': true as const };
  return (
    <svg
      className={`marka marka--${state}${className ? ' ' + className : ''}`}
      width={size}
      height={size}
      viewBox="0 0 64 64"
      fill="currentColor"
      {...a11y}
    >
      <defs>
        <clipPath id={`${id}-su`}>
          <rect x="0" y="0" width="64" height="47" />
        </clipPath>
        <mask id={`${id}-gozler`} maskUnits="userSpaceOnUse" x="0" y="0" width="64" height="64">
          <rect x="0" y="0" width="64" height="64" fill="white" />
          {variant.eyes.map((d) => (
            <path key={d} className="marka-goz" d={d} fill="black" />
          ))}
        </mask>
      </defs>
      <g clipPath={`url(#${id}-su)`}>
        <g className="marka-bas" mask={`url(#${id}-gozler)`}>
          <path d={variant.dome} />
          {variant.bulbs.map(([cx, cy, r]) => (
            <circle key={cx} cx={cx} cy={cy} r={r} />
          ))}
        </g>
      </g>
      {variant.ripples.map((r) => (
        <rect
          key={r.x}
          className="marka-dalga"
          x={r.x}
          y={r.y}
          width={r.width}
          height={r.height}
          rx={r.radius}
        />
      ))}
    </svg>
  );
}
