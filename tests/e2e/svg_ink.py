"""How closely two drawings of the same SVG put their ink in the same places,
measured with NumPy and SciPy.

    svg_ink.py OURS.png REFERENCE.png [TOLERANCE_PX]

Both pictures have the same size. Ink is every pixel that is mostly opaque
(alpha >= 128) or, laid on white, clearly not white (a channel more than 48
levels below 255). For each drawing, the share of its ink that lies within
TOLERANCE_PX pixels (default 2) of the other drawing's ink, by a Euclidean
distance transform of the other drawing's non-ink. Prints JSON:
{"ours": share of our ink near theirs, "reference": share of their ink near
ours, "ink_ours": pixels, "ink_reference": pixels}.
"""
import json
import sys

import numpy as np
from PIL import Image
from scipy import ndimage


def ink(path):
    rgba = np.asarray(Image.open(path).convert("RGBA")).astype(np.float64)
    alpha = rgba[:, :, 3] / 255.0
    on_white = rgba[:, :, :3] * alpha[:, :, None] + 255.0 * (1.0 - alpha[:, :, None])
    return (rgba[:, :, 3] >= 128) | (on_white.min(axis=2) < 255 - 48)


def near_share(mine, theirs, tolerance):
    if not mine.any():
        return 1.0 if not theirs.any() else 0.0
    if not theirs.any():
        return 0.0
    distance = ndimage.distance_transform_edt(~theirs)
    return float((distance[mine] <= tolerance).sum() / mine.sum())


ours_file, reference_file = sys.argv[1], sys.argv[2]
tolerance = float(sys.argv[3]) if len(sys.argv) > 3 else 2.0
ours, reference = ink(ours_file), ink(reference_file)
if ours.shape != reference.shape:
    sys.exit(f"sizes differ: {ours.shape} and {reference.shape}")
print(json.dumps({
    "ours": near_share(ours, reference, tolerance),
    "reference": near_share(reference, ours, tolerance),
    "ink_ours": int(ours.sum()),
    "ink_reference": int(reference.sum()),
}))
