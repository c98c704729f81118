"""Fidelity of a trace, measured independently of the editor with
rsvg-convert, NumPy and SciPy.

    trace_fidelity.py RASTER.png TRACE.svg

RASTER.png is the raster that was traced, TRACE.svg the tracer's document
for it. The palette is the set of fill colours of the document; the
quantised image maps every raster pixel to its nearest palette colour.
The document is rendered by rsvg-convert at the raster's size and compared
with the quantised image on the pixels farther than two pixels from any
colour boundary. Prints JSON: the share of those pixels whose rendered
colour matches (every channel within 8 levels), and, per palette colour,
the paths of that colour and the connected regions of that colour in the
quantised image (4-connected, as the tracer keeps diagonal pixels apart).
"""
import json
import re
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image
from scipy import ndimage

raster_file, svg_file = sys.argv[1], sys.argv[2]
raster = np.asarray(Image.open(raster_file).convert("RGB")).astype(np.int32)
h, w, _ = raster.shape
svg = open(svg_file, encoding="utf-8").read()

fills = re.findall(r'<path[^>]*\sfill="rgb\((\d+),(\d+),(\d+)\)"', svg)
palette = sorted({tuple(int(v) for v in f) for f in fills})
pal = np.array(palette, dtype=np.int32)
dist = ((raster[:, :, None, :] - pal[None, None, :, :]) ** 2).sum(axis=3)
labels = dist.argmin(axis=2)
quantised = pal[labels]

with tempfile.TemporaryDirectory() as tmp:
    subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-b", "white", "-o", f"{tmp}/r.png", svg_file], check=True)
    rendered = np.asarray(Image.open(f"{tmp}/r.png").convert("RGB")).astype(np.int32)

# Colour boundaries: pixels with a 4-neighbour of another colour, grown by two pixels.
edge = np.zeros((h, w), dtype=bool)
edge[:, 1:] |= labels[:, 1:] != labels[:, :-1]
edge[:, :-1] |= labels[:, 1:] != labels[:, :-1]
edge[1:, :] |= labels[1:, :] != labels[:-1, :]
edge[:-1, :] |= labels[1:, :] != labels[:-1, :]
near = ndimage.binary_dilation(edge, iterations=2)
inner = ~near
match = (np.abs(rendered - quantised).max(axis=2) <= 8) & inner

four = ndimage.generate_binary_structure(2, 1)
per_colour = []
for k, colour in enumerate(palette):
    _, regions = ndimage.label(labels == k, structure=four)
    paths = sum(1 for f in fills if tuple(int(v) for v in f) == colour)
    per_colour.append({"colour": list(colour), "paths": paths, "regions": int(regions)})

print(json.dumps({
    "agreement": float(match.sum() / max(1, inner.sum())),
    "inner": int(inner.sum()),
    "colours": per_colour,
}))
