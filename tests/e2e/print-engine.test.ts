// The print writers through the WebAssembly module give the same bytes as
// the native engine: the fixtures below are built the same way by the
// native tests (engine/tests/print_test.cpp), which check the same SHA-256.
import { expect, test } from '@playwright/test';
import { createHash } from 'node:crypto';

import { openEditor } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

const sha256 = (bytes: number[]) => createHash('sha256').update(Buffer.from(bytes)).digest('hex');

test('PDF, TIFF and a screened film strip come out byte for byte as natively; numbers, paths and text as the native table', async ({ page }) => {
  await openEditor(page);
  const got = await page.evaluate(async () => {
    const e = await (window.trazalia as Any).engine();
    // A one-page PDF with a reserved object left null, a compressed content stream, an accented title and an /ID.
    const w = e.pdfWriter();
    const catalogue = w.reserve();
    const pages = w.reserve();
    w.reserve();
    const content = e.deflate(new TextEncoder().encode('q 0.5 g 0 0 m 100 0 l 100 50 l h f Q\n'));
    const stream = w.add(`<< /Length ${content.length} /Filter /FlateDecode >>`, content);
    const pg = w.add(`<< /Type /Page /Parent ${pages} 0 R /MediaBox [0 0 ${e.fm(850.3937)} ${e.f3(283.46456)}] /Contents ${stream} 0 R >>`);
    w.set(pages, `<< /Type /Pages /Kids [${pg} 0 R] /Count 1 >>`);
    w.set(catalogue, `<< /Type /Catalog /Pages ${pages} 0 R >>`);
    const info = w.add(`<< /Title ${e.pdfTextHex('Señal Ñandú €')} /Creator (Trazalia) >>`);
    const pdf = w.build(catalogue, info, Uint8Array.from({ length: 16 }, (_, i) => 0xa0 + i));
    let refused = '';
    try {
      w.set(99, '<< >>');
    } catch (err) {
      refused = (err as Error).message;
    }
    w.delete();

    // 5 × 3 CMYK pixels in strips of 2 rows with a stand-in profile of 131 bytes.
    const t = e.tiffBuilder();
    for (let s = 0; s < 2; s++) {
      const raw = Uint8Array.from({ length: 5 * 4 * (s === 0 ? 2 : 1) }, (_, i) => ((i + s * 40) * 37 + 11) & 255);
      t.addStrip(e.deflate(raw));
    }
    const tiff = t.build(5, 3, 300, 2, Uint8Array.from({ length: 131 }, (_, i) => (i * 7 + 3) & 255), false);
    t.delete();

    // Strips of 61 × 17 px from film row 1000: elliptical dots at 15°, round dots at 90°.
    const coverage = new Uint8Array(61 * 17);
    for (let y = 0; y < 17; y++) for (let x = 0; x < 61; x++) coverage[y * 61 + x] = (x * 7 + y * 13) & 255;
    const sc = e.screen('eliptico', 1200, 150);
    const round = e.screen('redondo', 1200, 150);
    const strip = [...sc.strip(coverage, 61, 17, 1000, 15), ...round.strip(coverage, 61, 17, 1000, 90)];
    round.delete();
    let short = '';
    try {
      sc.strip(coverage.subarray(0, 100), 61, 17, 0, 15);
    } catch (err) {
      short = (err as Error).message;
    }
    sc.delete();

    const codes = new TextEncoder().encode('MLZQ');
    return {
      pdf: [...pdf], tiff: [...tiff], strip, refused, short,
      numbers: [1.0005, -0.0005, 0.0225, 850.3937, 141732.28, 0.000123456789, 1e20].map((v) => [e.f3(v), e.fm(v)]),
      ops: e.pathOps(codes, new Float64Array([10, 10, 40, 10, 10, 40, 10, 70]), 0, 0),
      truncated: e.pathOps(new TextEncoder().encode('MLC'), new Float64Array([0, 0, 1, 1, 2, 2]), 0, 0),
      hex: e.pdfTextHex('€ (a)😀'),
      coverage: [...e.plateCoverage(new Uint8ClampedArray([0, 0, 0, 128, 128, 128, 128, 255, 255, 9, 9, 255]), new Uint8Array([0, 0, 101]))],
      planes: e.splitInks(new Uint8Array([10, 20, 30, 40, 0, 255, 128, 1]), true).map((p: Uint8Array) => [...p]),
    };
  });
  expect(sha256(got.pdf)).toBe('d0982f66149e2a066bcd84d7c7794be5dfd43f07c3b84446111ee6cbc8a824ef');
  expect(sha256(got.tiff)).toBe('f5b67fbf92a9eb7ffaac172d2104d9f0c0730eeebf7bc9a80605e876b84e9aa0');
  expect(sha256(got.strip)).toBe('e80af87176ace80bb1ee04a9bc2c4e7a6cbe6de8c52a9220ae1a6a19360c3325');
  expect(got.refused).toBe('El objeto PDF 99 no está reservado.');
  expect(got.short).toBe('La cobertura no tiene 61 × 17 píxeles.');
  expect(got.numbers).toEqual([
    ['1.001', '1.0005'], ['0', '-0.0005'], ['0.023', '0.0225'], ['850.394', '850.394'],
    ['141732.28', '141732.28'], ['0', '0.000123457'], ['100000000000000000000', '100000000000000000000'],
  ]);
  expect(got.ops).toBe('10 10 m\n40 10 l\nh\n10 30 10 50 10 70 c\n');
  expect(got.truncated).toBe('0 0 m\n1 1 l\n');
  expect(got.hex).toBe('<FEFF20AC0020002800610029D83DDE00>');
  expect(got.coverage).toEqual([128, 127, 255]);
  expect(got.planes).toEqual([[245, 255], [235, 0], [225, 127], [215, 254]]);
});
