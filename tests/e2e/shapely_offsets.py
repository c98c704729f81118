"""How far each traced contour lies from the exact offset of its design,
computed by Shapely (the 1.8 series Debian ships). Reads a JSON list of cases {"design": [rings of each
object], "contour": rings, "px": distance in page pixels} on standard input
(rings are lists of [x, y]; an object's rings combine by the even-odd rule,
the objects by union) and writes a JSON list of the Hausdorff distances, in
page pixels, between the contour's outline and the outline of the design
buffered by the distance (round joins); with "outerOnly" the buffered
design's holes are filled first. As the tracing does, outlines (holes
included) smaller in area than "minArea" are left out of the exact offset.
Both outlines are sampled every 0.1 page pixel, so the distance is measured
along them, not only at vertices."""
import json
import sys
from functools import reduce

from shapely.geometry import MultiPoint, MultiPolygon, Polygon
from shapely.ops import unary_union
from shapely.validation import make_valid


def samples(geometry, step=0.1):
    lines = getattr(geometry, "geoms", [geometry])
    pts = []
    for line in lines:
        n = max(2, int(line.length / step))
        pts.extend(line.interpolate(i / n, normalized=True) for i in range(n + 1))
    return MultiPoint(pts)


def hausdorff(a, b):
    return max(max(p.distance(b) for p in samples(a).geoms), max(p.distance(a) for p in samples(b).geoms))


def without_small(geometry, min_area):
    parts = getattr(geometry, "geoms", [geometry])
    kept = []
    for p in parts:
        if not isinstance(p, Polygon) or abs(Polygon(p.exterior).area) < min_area:
            continue
        holes = [h for h in p.interiors if Polygon(h).area >= min_area]
        kept.append(Polygon(p.exterior, holes))
    return MultiPolygon(kept)


def even_odd(rings):
    polys = [make_valid(Polygon(r)) for r in rings if len(r) >= 3]
    return reduce(lambda a, b: a.symmetric_difference(b), polys)


out = []
for case in json.load(sys.stdin):
    design = unary_union([even_odd(obj) for obj in case["design"]])
    exact = design.buffer(case["px"], resolution=64, join_style=1) if case["px"] else design
    exact = without_small(exact, case["minArea"])
    if case.get("outerOnly"):
        exact = MultiPolygon([Polygon(p.exterior) for p in exact.geoms])
    traced = even_odd(case["contour"])
    out.append(hausdorff(traced.boundary, exact.boundary))
json.dump(out, sys.stdout)
