import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { imageSize } from './image-size';

describe('declared size of a bitmap file', () => {
  it('reads the size every format declares, as Pillow wrote it', () => {
    const dir = mkdtempSync(join(tmpdir(), 'tamano-'));
    const formats = [['png', 'RGBA'], ['jpeg', 'RGB'], ['gif', 'P'], ['bmp', 'RGB'], ['webp', 'RGB'], ['webp', 'RGBA']];
    const script = formats
      .map(([f, mode], i) => `Image.new('${mode}', (${37 + i}, ${23 + 2 * i})).save('${dir}/${i}.${f}', '${f.toUpperCase()}'${f === 'webp' && mode === 'RGB' ? ', lossless=False' : f === 'webp' ? ', lossless=True' : ''})`)
      .join('\n');
    execFileSync('/usr/bin/python3', ['-c', `from PIL import Image\n${script}`]);
    formats.forEach(([f], i) => {
      expect(imageSize(new Uint8Array(readFileSync(join(dir, `${i}.${f}`)))), f).toEqual({ w: 37 + i, h: 23 + 2 * i });
    });
  });

  it('takes a header at its word (a huge claim is refused before decoding) and knows nothing of other bytes', () => {
    const png = new Uint8Array(33);
    png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 1, 0x86, 0xa0, 0, 1, 0x86, 0xa0]);
    expect(imageSize(png)).toEqual({ w: 100000, h: 100000 });
    expect(imageSize(new TextEncoder().encode('esto no es una imagen, solo texto'))).toBeNull();
    expect(imageSize(png.subarray(0, 12))).toBeNull();
    expect(imageSize(new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 16]))).toBeNull();
  });
});
