// Makes the program's icons from the interface's own mascot logo: the Logo component is rendered
// to static SVG markup (still, in its idle state, filled with the default accent colour) and
// rasterised with rsvg-convert.
//
//   node tools/make-icons.mjs <out-dir>
//
// writes <out-dir>/dev.pelmaris.core.svg (scalable) and 32x32.png, 128x128.png and
// 128x128@2x.png (256 px), each drawn by the component at that size.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const IDENTIFIER = 'dev.pelmaris.core';
const PNG_SIZES = [
  ['32x32.png', 32],
  ['128x128.png', 128],
  ['128x128@2x.png', 256],
];

// The component and the palette, bundled for Node (the stylesheet only animates the mark).
async function loadDrawing(workDir) {
  const entry = `
    import { createElement } from 'react';
    import { renderToStaticMarkup } from 'react-dom/server';
    import { Logo } from './controls/Logo';
    import { DEFAULT_APPEARANCE } from './appearance/engine';
    import { paletteFor } from './appearance/tokens';
    export const colour = paletteFor(DEFAULT_APPEARANCE.tema, DEFAULT_APPEARANCE.vurgu).pelm500;
    export function markup(size) {
      return renderToStaticMarkup(createElement(Logo, { size, state: 'idle', label: 'Pelmaris' }));
    }`;
  const result = await build({
    stdin: { contents: entry, resolveDir: uiDir, loader: 'tsx', sourcefile: 'icons-entry.tsx' },
    bundle: true,
    platform: 'node',
    format: 'cjs',
    jsx: 'automatic',
    loader: { '.css': 'empty' },
    define: { 'process.env.NODE_ENV': '"production"' },
    write: false,
    logLevel: 'error',
  });
  const bundle = join(workDir, 'drawing.cjs');
  writeFileSync(bundle, result.outputFiles[0].text);
  try {
    return createRequire(import.meta.url)(bundle);
  } finally {
    rmSync(bundle);
  }
}

// A standalone SVG document: the namespace React leaves out, and a fixed colour for currentColor.
function standaloneSvg(markup, colour) {
  if (!/^<svg [^>]*fill="currentColor"/.test(markup)) {
    throw new Error('the logo no longer draws an <svg> filled with currentColor: ' + markup.slice(0, 120));
  }
  return markup
    .replace(/^<svg /, '<svg xmlns="http://www.w3.org/2000/svg" ')
    .replace(/^(<svg [^>]*)fill="currentColor"/, `$1fill="${colour}"`);
}

function rasterise(svg, size, file) {
  execFileSync('rsvg-convert', ['--width', String(size), '--height', String(size), '--format', 'png', '--output', file], {
    input: svg,
    stdio: ['pipe', 'inherit', 'inherit'],
  });
}

async function main() {
  const outDir = process.argv[2];
  if (!outDir) {
    console.error('usage: node tools/make-icons.mjs <out-dir>');
    process.exit(2);
  }
  mkdirSync(outDir, { recursive: true });
  const drawing = await loadDrawing(outDir);
  writeFileSync(join(outDir, `${IDENTIFIER}.svg`), standaloneSvg(drawing.markup(256), drawing.colour) + '\n');
  for (const [name, size] of PNG_SIZES) {
    rasterise(standaloneSvg(drawing.markup(size), drawing.colour), size, join(outDir, name));
  }
}

main().catch((error) => {
  console.error('make-icons:', error.message ?? error);
  process.exit(1);
});
