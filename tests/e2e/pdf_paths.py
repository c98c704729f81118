"""How far imported outlines lie from the source geometry they were drawn
from. Reads JSON on standard input: {"height": page height in points,
"offset": [dx, dy] in mm, "pairs": [{"source": {"ops": [...], "matrix":
[a, b, c, d, e, f] or null}, "imported": [[[x, y], ...], ...]}]}; source
commands are in points with y up (m, l, c, z as PostScript draws them),
imported subpaths are dense point lists in page millimetres (y down). Writes
a JSON list with, for each pair, the largest distance in mm either way (every
imported point to the source outline and every source point to the imported
outline)."""
import json
import sys

import numpy as np

MM_PER_PT = 25.4 / 72


def source_polylines(ops, matrix, height, offset):
    a, b, c, d, e, f = matrix or [1, 0, 0, 1, 0, 0]

    def page(x, y):
        px, py = a * x + c * y + e, b * x + d * y + f
        return [px * MM_PER_PT + offset[0], (height - py) * MM_PER_PT + offset[1]]

    lines, cur, start, pos = [], [], None, None
    t = np.linspace(0, 1, 400)
    for op in ops:
        if op[0] == "m":
            if len(cur) > 1:
                lines.append(cur)
            pos = start = (op[1], op[2])
            cur = [page(*pos)]
        elif op[0] == "l":
            pos = (op[1], op[2])
            cur.append(page(*pos))
        elif op[0] == "c":
            p0, p1, p2, p3 = np.array(pos), np.array(op[1:3]), np.array(op[3:5]), np.array(op[5:7])
            pts = ((1 - t) ** 3)[:, None] * p0 + (3 * (1 - t) ** 2 * t)[:, None] * p1 + (3 * (1 - t) * t ** 2)[:, None] * p2 + (t ** 3)[:, None] * p3
            cur.extend(page(x, y) for x, y in pts[1:])
            pos = (op[5], op[6])
        elif op[0] == "z":
            cur.append(page(*start))
            pos = start
    if len(cur) > 1:
        lines.append(cur)
    return [np.array(l, dtype=float) for l in lines]


def distance_to(points, polylines):
    """Distance of each point to the nearest segment of any polyline."""
    best = np.full(len(points), np.inf)
    for line in polylines:
        a, b = line[:-1], line[1:]
        ab = b - a
        denom = np.maximum((ab ** 2).sum(axis=1), 1e-18)
        for i in range(0, len(points), 512):
            p = points[i:i + 512, None, :]
            t = np.clip(((p - a) * ab).sum(axis=2) / denom, 0, 1)
            closest = a + t[..., None] * ab
            best[i:i + 512] = np.minimum(best[i:i + 512], np.sqrt(((p - closest) ** 2).sum(axis=2)).min(axis=1))
    return best


def main():
    data = json.load(sys.stdin)
    out = []
    for pair in data["pairs"]:
        src = source_polylines(pair["source"]["ops"], pair["source"].get("matrix"), data["height"], data["offset"])
        imp = [np.array(l, dtype=float) for l in pair["imported"] if len(l) > 1]
        if not imp:
            out.append(None)
            continue
        there = distance_to(np.concatenate(imp), src).max()
        back = distance_to(np.concatenate(src), imp).max()
        out.append(float(max(there, back)))
    json.dump(out, sys.stdout)


main()
