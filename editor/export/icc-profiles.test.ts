// The ICC profiles shipped in resources/icc: their headers read byte by byte
// and by ArgyllCMS's iccdump, and their licence note.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const dir = resolve(__dirname, '../../resources/icc');
const ascii = (b: Buffer, at: number, n: number) => b.toString('latin1', at, at + n);

/** The header fields and the profile description of an ICC file. */
function header(file: string) {
  const b = readFileSync(resolve(dir, file));
  const tags = b.readUInt32BE(128);
  let description = '';
  for (let i = 0; i < tags; i++) {
    const at = 132 + i * 12;
    if (ascii(b, at, 4) !== 'desc') continue;
    const offset = b.readUInt32BE(at + 4);
    // Version 2 'desc' type: signature, reserved, ASCII length, ASCII text with its NUL.
    const length = b.readUInt32BE(offset + 8);
    description = ascii(b, offset + 12, length).replace(/\0+$/, '');
  }
  return { size: b.readUInt32BE(0), bytes: b.length, major: b[8], cls: ascii(b, 12, 4), space: ascii(b, 16, 4), pcs: ascii(b, 20, 4), magic: ascii(b, 36, 4), description };
}

describe('packaged ICC profiles', () => {
  it('FOGRA39L Coated is a version 2 CMYK output profile to Lab; sRGB a version 2 RGB display profile', () => {
    const fogra = header('FOGRA39L_coated.icc');
    expect(fogra).toMatchObject({ major: 2, cls: 'prtr', space: 'CMYK', pcs: 'Lab ', magic: 'acsp', description: 'FOGRA39L Coated' });
    expect(fogra.size).toBe(fogra.bytes);
    const srgb = header('sRGB.icc');
    expect(srgb).toMatchObject({ major: 2, cls: 'mntr', space: 'RGB ', magic: 'acsp' });
    expect(srgb.size).toBe(srgb.bytes);
  });

  it('ArgyllCMS reads the CMYK profile as the same kind of profile', () => {
    const dump = execFileSync('iccdump', ['-v', '1', resolve(dir, 'FOGRA39L_coated.icc')], { encoding: 'utf8' });
    expect(dump).toMatch(/Version\s+= 2\.\d/);
    expect(dump).toMatch(/Device Class = Output/);
    expect(dump).toMatch(/Color Space\s+= CMYK/);
    expect(dump).toMatch(/Conn\. Space\s+= Lab/);
  });

  it('the licence note names both profiles, the data source and the zlib licence', () => {
    const note = readFileSync(resolve(dir, 'LICENCIAS-perfiles.txt'), 'utf8');
    for (const text of ['sRGB.icc', 'FOGRA39L_coated.icc', 'FOGRA39L.ti3', 'icc-profiles-free', 'Licencia zlib', 'no el\n  archivo «ISO Coated v2»'])
      expect(note).toContain(text);
  });
});
