// The colour engine in the browser (Little CMS in the WebAssembly module) on
// the packaged profiles served under /icc/, against Little CMS's own
// command-line tool on the same files.
import { expect, test } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { openEditor } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const ICC = resolve(dirname(fileURLToPath(import.meta.url)), '../../resources/icc');
const COLOURS = [
  [255, 0, 0], [0, 255, 0], [0, 0, 255], [0, 255, 255], [255, 0, 255], [255, 255, 0], [255, 255, 255], [0, 0, 0],
  [128, 128, 128], [64, 64, 64], [224, 172, 138], [141, 85, 54], [0, 60, 255], [30, 0, 200],
];

/** transicc's CMYK for the colours, one row each. */
function transicc(intent: number): number[][] {
  const out = execFileSync('transicc', ['-n', '-b', '-t', String(intent), '-i', join(ICC, 'sRGB.icc'), '-o', join(ICC, 'FOGRA39L_coated.icc')], {
    input: COLOURS.map((c) => c.join(' ')).join('\n') + '\n',
    encoding: 'utf8',
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  return out.trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
}

test('RGB to CMYK in the browser agrees with transicc; pure black is K only; a device link is refused; plates and the soft proof', async ({ page }) => {
  await openEditor(page);
  const dir = mkdtempSync(join(tmpdir(), 'trazalia-icc-'));
  execFileSync('linkicc', ['-o', join(dir, 'enlace.icc'), join(ICC, 'sRGB.icc'), join(ICC, 'FOGRA39L_coated.icc')], { stdio: 'ignore' });
  const link = [...readFileSync(join(dir, 'enlace.icc'))];
  const got = await page.evaluate(async ({ colours, link }) => {
    const engine = await (window.trazalia as Any).engine();
    const bytes = async (name: string) => new Uint8Array(await (await fetch(`/icc/${name}`)).arrayBuffer());
    const c = engine.colourEngine();
    const working = c.setWorkingSpace(await bytes('sRGB.icc'));
    c.addProfile('fogra39', await bytes('FOGRA39L_coated.icc'));
    const rgb = new Uint8Array(colours.flat());
    const cmyk = [0, 1].map((intent) => [...c.rgbToCmyk('fogra39', { intent, bpc: true, pureBlack: false }, rgb)]);
    const black = [...c.rgbToCmyk('fogra39', { intent: 0, bpc: true, pureBlack: true }, new Uint8Array([0, 0, 0]))];
    let refused = '';
    try {
      c.addProfile('u1', new Uint8Array(link));
    } catch (err) {
      refused = (err as Error).message;
    }
    // A pure-cyan pixel is ink on the cyan plate only; the soft proof keeps alpha and dulls a saturated blue.
    const plates = [...c.imageToCmyk('fogra39', { intent: 1, bpc: true, pureBlack: false }, new Uint8Array([0, 174, 239, 255]))];
    const pixels = new Uint8ClampedArray([0, 60, 255, 77, 255, 255, 255, 255]);
    c.softProof('fogra39', { intent: 0, bpc: true, pureBlack: false }, pixels);
    return { working, description: c.description('fogra39'), cmyk, black, refused, listed: c.has('u1'), plates, proof: [...pixels] };
  }, { colours: COLOURS, link });
  expect(got.working).toBe(true);
  expect(got.description).toBe('FOGRA39L Coated');
  for (const intent of [0, 1]) {
    const want = transicc(intent);
    COLOURS.forEach((colour, i) => {
      for (let k = 0; k < 4; k++) expect(Math.abs(got.cmyk[intent][i * 4 + k] - want[i][k]), `${colour} intent ${intent}`).toBeLessThanOrEqual(1);
    });
  }
  expect(got.black).toEqual([0, 0, 0, 100]);
  expect(got.refused).toBe('Es un perfil de enlace entre dispositivos; hace falta un perfil de salida CMYK.');
  expect(got.listed).toBe(false);
  expect(got.plates[0]).toBeGreaterThan(150);
  expect(got.plates[0]).toBe(Math.max(...got.plates));
  expect(Math.max(got.plates[2], got.plates[3])).toBeLessThan(40);
  expect(got.proof[3]).toBe(77);
  expect(got.proof[2]).toBeLessThan(255);
  expect(got.proof.slice(4)).toEqual([255, 255, 255, 255]);
});
