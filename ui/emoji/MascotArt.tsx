// The sixteen mascot pictures. Each is a 64 x 64 symbol: a mascot-green square
// seen through a mask that holds the head of the small logo (raised 1.25 units,
// clipped at the waterline) with the eyes and mouth cut out; coloured details
// sit on top. The definitions go on the page once; pictures refer to them.
import type { ReactNode } from 'react';
import { MASCOTS, shortcode, type Mascot } from './mascots';
import './emoji.css';

const GREEN = '#a6b96f';
const BLUE = '#5ac8fa';
const DARK = '#262b22';
const PALE = '#bed69e';
const CLIP_ID = 'pe-kirp';

/** Mask strokes: black cuts, white adds. */
const cut = {
  fill: 'none',
  stroke: 'black',
  strokeWidth: 3.4,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
} as const;

const LEFT = 18;
const RIGHT = 46;

const lensEye = (cx: number) => (
  <path d={`M${cx - 8.5} 24 Q${cx} 21 ${cx + 8.5} 24 Q${cx} 29 ${cx - 8.5} 24 Z`} fill="black" />
);
const lensEyes = (
  <>
    {lensEye(LEFT)}
    {lensEye(RIGHT)}
  </>
);
/** Happy closed eye, an upward arch. */
const archUp = (cx: number) => <path d={`M${cx - 7} 26 Q${cx} 17 ${cx + 7} 26`} {...cut} />;
const archesUp = (
  <>
    {archUp(LEFT)}
    {archUp(RIGHT)}
  </>
);
const smile = <path d="M22 32.5 Q32 40.5 42 32.5" {...cut} />;
const frown = <path d="M23 38.5 Q32 31 41 38.5" {...cut} />;

/** A drop hanging from its tip at (cx, top). */
function drop(cx: number, top: number, r: number, fill: string, opacity?: number) {
  const bottom = top + 2.4 * r;
  return (
    <path
      d={`M${cx} ${top} Q${cx - r} ${top + 1.6 * r} ${cx - r} ${bottom} A${r} ${r} 0 0 0 ${cx + r} ${bottom} Q${cx + r} ${top + 1.6 * r} ${cx} ${top} Z`}
      fill={fill}
      opacity={opacity}
    />
  );
}

function heart(cx: number, cy: number) {
  return (
    <path
      d={`M${cx} ${cy + 6.5} C${cx - 9} ${cy} ${cx - 7} ${cy - 7.5} ${cx - 3} ${cy - 6} C${cx - 1.5} ${cy - 5.3} ${cx - 0.5} ${cy - 4.5} ${cx} ${cy - 3} C${cx + 0.5} ${cy - 4.5} ${cx + 1.5} ${cy - 5.3} ${cx + 3} ${cy - 6} C${cx + 7} ${cy - 7.5} ${cx + 9} ${cy} ${cx} ${cy + 6.5} Z`}
      fill="#ff4d6d"
    />
  );
}

interface Picture {
  /** Inside the mask, moved with the head: black cut-outs and white additions. */
  readonly face: ReactNode;
  /** Inside the mask at the waterline, not raised. */
  readonly water?: ReactNode;
  /** Coloured details above the masked square, moved with the head. */
  readonly over?: ReactNode;
}

const PICTURES: Readonly<Record<string, Picture>> = {
  tavlora: {
    face: lensEyes,
    water: <rect x="3" y="49" width="58" height="6" rx="3" fill="white" />,
  },
  virak: {
    face: archesUp,
    water: (
      <>
        <rect x="3" y="49" width="14" height="6" rx="3" fill="white" />
        <rect x="47" y="49" width="14" height="6" rx="3" fill="white" />
      </>
    ),
    over: (
      <>
        <circle cx="32" cy="52" r="9.5" fill="white" />
        <circle cx="35.5" cy="49" r="1.8" fill={DARK} />
      </>
    ),
  },
  mutlu: {
    face: (
      <>
        <path d={`M${LEFT - 8} 26 Q${LEFT} 16.5 ${LEFT + 8} 26 Q${LEFT} 21.5 ${LEFT - 8} 26 Z`} fill="black" />
        <path d={`M${RIGHT - 8} 26 Q${RIGHT} 16.5 ${RIGHT + 8} 26 Q${RIGHT} 21.5 ${RIGHT - 8} 26 Z`} fill="black" />
        <path d="M19 31 Q32 45 45 31 Q32 37 19 31 Z" fill="black" />
      </>
    ),
  },
  gulme: {
    face: (
      <>
        {archesUp}
        <path d="M19.5 30 H44.5 Q43.5 42 32 42 Q20.5 42 19.5 30 Z" fill="black" />
      </>
    ),
    over: (
      <>
        {drop(4.5, 21, 3, BLUE)}
        {drop(59.5, 21, 3, BLUE)}
      </>
    ),
  },
  aglama: {
    face: (
      <>
        <path d="M10 26 Q17 20.5 26 22 Q19 28.5 10 26 Z" fill="black" />
        <path d="M54 26 Q47 20.5 38 22 Q45 28.5 54 26 Z" fill="black" />
        {frown}
      </>
    ),
    over: (
      <>
        <path d="M14 27 C12.5 32 12 36 13 40 A2.6 2.6 0 0 0 18 39.5 C18 36 17.5 31 17 27 Z" fill={BLUE} />
        <path d="M47 27 C46.5 31 46 36 46 39.5 A2.6 2.6 0 0 0 51 40 C52 36 51.5 32 50 27 Z" fill={BLUE} />
        {drop(8, 43, 2, BLUE, 0.7)}
        {drop(56, 43, 2, BLUE, 0.7)}
      </>
    ),
  },
  sinirli: {
    face: (
      <>
        <path d="M10 21.5 Q19 21 26 26 Q16 29.5 10 21.5 Z" fill="black" />
        <path d="M54 21.5 Q45 21 38 26 Q48 29.5 54 21.5 Z" fill="black" />
        {frown}
      </>
    ),
    over: (
      <path
        d="M51 4.5 l3.5 3.5 M62 5.5 l-4 3 M60.5 13.5 l-4.5 -2"
        fill="none"
        stroke="#ff4d4d"
        strokeWidth="2.6"
        strokeLinecap="round"
      />
    ),
  },
  ask: {
    face: smile,
    over: (
      <>
        {heart(LEFT, 24)}
        {heart(RIGHT, 24)}
      </>
    ),
  },
  saskin: {
    face: (
      <>
        <circle cx={LEFT} cy="24" r="6.5" fill="black" />
        <circle cx={RIGHT} cy="24" r="6.5" fill="black" />
        <circle cx="32" cy="35.5" r="3.6" fill="black" />
      </>
    ),
    over: (
      <>
        <circle cx={LEFT} cy="24" r="2.6" fill="#f4f6ea" />
        <circle cx={RIGHT} cy="24" r="2.6" fill="#f4f6ea" />
      </>
    ),
  },
  dusunen: {
    face: (
      <>
        {lensEye(LEFT)}
        <path d={`M${RIGHT - 7} 24.5 Q${RIGHT} 22.5 ${RIGHT + 7} 24.5`} {...cut} />
        <path d="M35 35.5 H42" {...cut} />
      </>
    ),
    over: (
      <g fill={GREEN} opacity="0.75">
        <circle cx="56" cy="9.5" r="3.4" />
        <circle cx="61" cy="3.8" r="2" />
      </g>
    ),
  },
  uyuyan: {
    face: (
      <>
        <path d={`M${LEFT - 7} 22 Q${LEFT} 30 ${LEFT + 7} 22`} {...cut} />
        <path d={`M${RIGHT - 7} 22 Q${RIGHT} 30 ${RIGHT + 7} 22`} {...cut} />
        <ellipse cx="32" cy="35.5" rx="2.6" ry="2" fill="black" />
      </>
    ),
    over: (
      <path
        d="M48 9 h6 l-6 6.5 h6 M56 3 h4.5 l-4.5 5 h4.5"
        fill="none"
        stroke={PALE}
        strokeWidth="1.8"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    ),
  },
  havali: {
    face: <path d="M25 37 Q34 39.5 41 33" {...cut} />,
    over: (
      <>
        <path
          d="M7 18 H57 V21.5 Q57 31 47.5 31 Q39.5 31 38.5 23 H25.5 Q24.5 31 16.5 31 Q7 31 7 21.5 Z"
          fill={DARK}
        />
        <path
          d="M11.5 23 L15 20.5 M40.5 23 L44 20.5"
          stroke="white"
          strokeWidth="1.8"
          strokeLinecap="round"
          opacity="0.7"
        />
      </>
    ),
  },
  gg: {
    face: (
      <>
        {archesUp}
        <rect x="14" y="27.5" width="36" height="16" rx="5" fill="black" />
        <rect x="16" y="29.5" width="32" height="12" rx="3" fill="white" />
        <text
          x="32"
          y="40.2"
          textAnchor="middle"
          fontSize="13"
          fontWeight="900"
          fontFamily="system-ui, sans-serif"
          fill="black"
        >
          GG
        </text>
      </>
    ),
  },
  ok: {
    face: (
      <>
        {lensEyes}
        <path d="M23 34 L29 39.5 L41 29" {...cut} strokeWidth={3.6} />
      </>
    ),
  },
  hayir: {
    face: (
      <>
        <rect x={LEFT - 7} y="22.5" width="14" height="3.6" rx="1.8" fill="black" />
        <rect x={RIGHT - 7} y="22.5" width="14" height="3.6" rx="1.8" fill="black" />
        <path d="M27 30.5 L37 39.5 M37 30.5 L27 39.5" {...cut} strokeWidth={3.6} />
      </>
    ),
  },
  selam: {
    face: (
      <>
        {archUp(LEFT)}
        {lensEye(RIGHT)}
        {smile}
        <circle cx="53.5" cy="8" r="4.8" fill="white" />
      </>
    ),
    over: (
      <path
        d="M60 4 Q61.6 8 60 12 M62.2 2.5 Q63.8 8 62.2 13.5"
        fill="none"
        stroke={PALE}
        strokeWidth="1.8"
        strokeLinecap="round"
      />
    ),
  },
  nilufer: {
    face: lensEyes,
    over: (
      <>
        <ellipse cx="32" cy="49" rx="30" ry="9" fill="#828c51" />
        <path d="M32 49 L54 45" stroke={GREEN} strokeWidth="1.6" strokeLinecap="round" opacity="0.6" />
        <g fill="#ff8fb1">
          {[0, 72, 144, 216, 288].map((angle) => {
            const radians = ((angle - 90) * Math.PI) / 180;
            return (
              <circle
                key={angle}
                cx={(14 + 3.2 * Math.cos(radians)).toFixed(2)}
                cy={(46 + 3.2 * Math.sin(radians)).toFixed(2)}
                r="3.2"
              />
            );
          })}
        </g>
        <circle cx="14" cy="46" r="2.2" fill="#ffe08a" />
      </>
    ),
  },
};

const RAISE = 'translate(0 -1.25)';

/** The clip path and the sixteen symbols; the main shell places this once. */
export function MascotDefinitions() {
  return (
    <svg
      className="tavlora-tanimlari"
      width="0"
      height="0"
      aria-hidden="true"
      focusable="false"
      style={{ position: 'absolute', overflow: 'hidden' }}
    >
      <defs>
        <clipPath id={CLIP_ID}>
          <rect x="0" y="0" width="64" height="47" />
        </clipPath>
        {MASCOTS.map(({ ad }) => {
          const picture = PICTURES[ad];
          return (
            <mask key={ad} id={`pe-m-${ad}`} maskUnits="userSpaceOnUse" x="0" y="0" width="64" height="64">
              <g clipPath={`url(#${CLIP_ID})`}>
                <g transform={RAISE}>
                  <path d="M3 43 A29 27 0 0 1 61 43 Z" fill="white" />
                  <circle cx={LEFT} cy="23" r="11.5" fill="white" />
                  <circle cx={RIGHT} cy="23" r="11.5" fill="white" />
                </g>
              </g>
              <g transform={RAISE}>{picture?.face}</g>
              {picture?.water}
            </mask>
          );
        })}
      </defs>
      {MASCOTS.map(({ ad }) => {
        const over = PICTURES[ad]?.over;
        return (
          <symbol key={ad} id={`pe-${ad}`} viewBox="0 0 64 64">
            <rect x="0" y="0" width="64" height="64" fill={GREEN} mask={`url(#pe-m-${ad})`} />
            {over ? <g transform={RAISE}>{over}</g> : null}
          </symbol>
        );
      })}
    </svg>
  );
}

export interface MascotEmojiProps {
  mascot: Mascot;
  /** Square size in px; without one it follows the text (1.45 em, sitting on the line). */
  size?: number;
}

/** One mascot picture, named by its shortcode. */
export function MascotEmoji({ mascot, size }: MascotEmojiProps) {
  const name = shortcode(mascot);
  return (
    <svg
      className="tavlora-emoji"
      viewBox="0 0 64 64"
      role="img"
      aria-label={name}
      data-tavlora={mascot.ad}
      width={size}
      height={size}
      style={size === undefined ? undefined : { width: size, height: size }}
    >
      <title>{name}</title>
      <use href={`#pe-${mascot.ad}`} />
    </svg>
  );
}
