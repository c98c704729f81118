"""Areas of the union, intersection, difference and symmetric difference of
two outlines, computed by Shapely from the same flattened rings the editor
drew. Reads a JSON list of {"A": rings, "B": rings} on standard input (each
ring a list of [x, y]) and writes a JSON list of {"A", "B", "weld",
"intersect", "trim", "exclude"} areas. An outline's rings combine by the
even-odd rule, which for these outlines is the same as non-zero."""
import json
import sys
from functools import reduce

from shapely.geometry import Polygon
from shapely.validation import make_valid


def outline(rings):
    polys = [make_valid(Polygon(r)) for r in rings if len(r) >= 3]
    return reduce(lambda a, b: a.symmetric_difference(b), polys)


out = []
for case in json.load(sys.stdin):
    a, b = outline(case["A"]), outline(case["B"])
    out.append({
        "A": a.area,
        "B": b.area,
        "weld": a.union(b).area,
        "intersect": a.intersection(b).area,
        "trim": a.difference(b).area,
        "exclude": a.symmetric_difference(b).area,
    })
json.dump(out, sys.stdout)
