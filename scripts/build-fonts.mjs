// The included font families: copies each style's latin WOFF 1.0 file from its
// @fontsource package to build/web/fonts/{slug}-{weight}.woff and writes the
// catalogue build/web/fonts/fonts.json that the editor reads at start-up.
// Files already up to date are left alone.
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

/** The catalogue, in the order the font lists show it. */
export const INCLUDED_FONTS = [
  { family: 'Roboto', slug: 'roboto', weights: [400, 700] },
  { family: 'Open Sans', slug: 'open-sans', weights: [400, 700] },
  { family: 'Montserrat', slug: 'montserrat', weights: [400, 700] },
  { family: 'Oswald', slug: 'oswald', weights: [400, 700] },
  { family: 'Bebas Neue', slug: 'bebas-neue', weights: [400] },
  { family: 'Anton', slug: 'anton', weights: [400] },
  { family: 'Lobster', slug: 'lobster', weights: [400] },
  { family: 'Pacifico', slug: 'pacifico', weights: [400] },
  { family: 'Playfair Display', slug: 'playfair-display', weights: [400, 700] },
  { family: 'Dancing Script', slug: 'dancing-script', weights: [400, 700] },
  { family: 'Great Vibes', slug: 'great-vibes', weights: [400] },
  { family: 'Permanent Marker', slug: 'permanent-marker', weights: [400] },
  { family: 'Bangers', slug: 'bangers', weights: [400] },
  { family: 'Righteous', slug: 'righteous', weights: [400] },
  { family: 'Orbitron', slug: 'orbitron', weights: [400, 700] },
];

/**
 * Copies the missing or stale font files into `out` (default build/web/fonts)
 * and writes fonts.json when its text changed. Returns the number of files
 * copied.
 */
export function buildFonts({ out = resolve(root, 'build/web/fonts'), modules = resolve(root, 'node_modules') } = {}) {
  mkdirSync(out, { recursive: true });
  let copied = 0;
  for (const { slug, weights } of INCLUDED_FONTS) {
    for (const weight of weights) {
      const from = resolve(modules, `@fontsource/${slug}/files/${slug}-latin-${weight}-normal.woff`);
      const to = resolve(out, `${slug}-${weight}.woff`);
      if (!existsSync(from)) {
        throw new Error(`falta ${from}: instala los paquetes de fuentes con npm install`);
      }
      if (!existsSync(to) || statSync(to).mtimeMs < statSync(from).mtimeMs) {
        copyFileSync(from, to);
        copied++;
      }
    }
  }
  const catalogue = `${JSON.stringify(INCLUDED_FONTS, null, 2)}\n`;
  const listFile = resolve(out, 'fonts.json');
  if (!existsSync(listFile) || readFileSync(listFile, 'utf8') !== catalogue) writeFileSync(listFile, catalogue);
  return copied;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  buildFonts();
}
