"""DXF files written by ezdxf (Debian's python3-ezdxf) for the import tests,
and ezdxf's own geometry of them to compare the import against.

  dxf_ezdxf.py make DIR    writes the fixture files into DIR and prints a JSON
                           list of {"file", "insunits", "mm"} (mm per unit)
  dxf_ezdxf.py compare     reads {"file", "paths": [[[x, y], ...], ...]} on
                           standard input (the imported paths flattened, page
                           millimetres) and prints the distances between them
                           and ezdxf's geometry, both ways, in millimetres

ezdxf's geometry: every model-space entity on a visible layer, INSERTs (and
their arrays) broken down into their entities by ezdxf itself; lines as they
are, arcs, circles and ellipses sampled on the exact curve, polylines through
ezdxf's own lines and arcs, splines through ezdxf's B-spline (its CAD-like
interpolation for fit points). Sampled 0.0002 mm from the true curves; scaled
to millimetres, Y flipped, and placed with the box centred where the import
centres it (the page centre given)."""
import json
import math
import os
import sys

import ezdxf
from ezdxf.disassemble import recursive_decompose
from scipy.spatial import cKDTree
import numpy as np

UNITS_MM = {0: 1.0, 1: 25.4, 4: 1.0, 5: 10.0, 6: 1000.0}
SUPPORTED = {"LINE", "LWPOLYLINE", "POLYLINE", "CIRCLE", "ARC", "ELLIPSE", "SPLINE"}


def layers(doc):
    doc.layers.add("Corte", color=1)
    doc.layers.add("Grabado", color=5)
    verdadera = doc.layers.add("Verdadero", color=3)
    verdadera.rgb = (18, 52, 86)
    doc.layers.add("Oculta", color=2).off()
    doc.layers.add("Congelada", color=4).freeze()


def blocks(doc):
    # A mark: a square with a rounded corner, a circle and a spline, base point off the origin.
    marca = doc.blocks.new("MARCA", base_point=(5, 5))
    marca.add_lwpolyline([(0, 0, 0), (10, 0, 0.4), (10, 10, 0), (0, 10, 0)], format="xyb", close=True)
    marca.add_circle((5, 5), 2.5, dxfattribs={"color": 0})  # BYBLOCK
    marca.add_open_spline([(0, 12), (3, 16), (7, 11), (10, 14)], degree=3)
    # Nested: a frame that holds two marks.
    marco = doc.blocks.new("MARCO", base_point=(0, 0))
    marco.add_line((0, 0), (40, 0), dxfattribs={"layer": "Grabado"})
    marco.add_blockref("MARCA", (5, 5), dxfattribs={"rotation": 15})
    marco.add_blockref("MARCA", (30, 5), dxfattribs={"xscale": -1, "yscale": 0.5})


def everything(doc, msp, s=1.0):
    """Every supported entity, with sizes divided by `s` so each unit's drawing stays page sized."""
    k = 1.0 / s
    msp.add_line((0, 0), (60 * k, 5 * k), dxfattribs={"layer": "Corte"})
    msp.add_lwpolyline([(0, 20 * k, 0.5), (30 * k, 20 * k, 0), (30 * k, 40 * k, -1), (0, 40 * k, 0)],
                       format="xyb", close=True, dxfattribs={"layer": "Corte", "const_width": 0.8 * k})
    msp.add_lwpolyline([(40 * k, 20 * k), (50 * k, 30 * k), (60 * k, 20 * k), (70 * k, 30 * k)], format="xy",
                       dxfattribs={"layer": "Grabado", "color": 6})
    msp.add_polyline2d([(80 * k, 0, 0.3), (100 * k, 0, 0), (100 * k, 15 * k, 0), (80 * k, 15 * k, -0.6)], format="xyb",
                       close=True, dxfattribs={"layer": "Verdadero"})
    msp.add_polyline3d([(80 * k, 20 * k, 3), (95 * k, 25 * k, 8), (110 * k, 20 * k, -4)], dxfattribs={"layer": "Grabado"})
    msp.add_circle((120 * k, 10 * k), 8 * k, dxfattribs={"layer": "Corte", "true_color": ezdxf.colors.rgb2int((200, 100, 50))})
    msp.add_arc((120 * k, 35 * k), 9 * k, 30, 250, dxfattribs={"layer": "Grabado"})
    # Extrusion (0, 0, −1): X mirrored.
    msp.add_arc((-140 * k, 35 * k), 6 * k, 10, 120, dxfattribs={"extrusion": (0, 0, -1)})
    msp.add_circle((-145 * k, 10 * k), 4 * k, dxfattribs={"extrusion": (0, 0, -1)})
    msp.add_ellipse((160 * k, 15 * k), major_axis=(15 * k, 5 * k), ratio=0.4)
    msp.add_ellipse((160 * k, 40 * k), major_axis=(0, 10 * k), ratio=0.6, start_param=0.5, end_param=4.0,
                    dxfattribs={"layer": "Corte"})
    msp.add_ellipse((185 * k, 40 * k), major_axis=(8 * k, -3 * k), ratio=0.5, start_param=1.0, end_param=5.5,
                    dxfattribs={"extrusion": (0, 0, -1)})
    msp.add_open_spline([(0, 50 * k), (10 * k, 70 * k), (25 * k, 45 * k), (40 * k, 65 * k), (55 * k, 50 * k)], degree=3)
    msp.add_open_spline([(60 * k, 50 * k), (70 * k, 70 * k), (85 * k, 45 * k), (95 * k, 60 * k)], degree=2,
                        dxfattribs={"layer": "Grabado"})
    w = math.sqrt(0.5)
    r = 8 * k
    ring = [(110 * k + x * r, 60 * k + y * r) for x, y in [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1), (1, 0)]]
    msp.add_rational_spline(ring, [1, w, 1, w, 1, w, 1, w, 1], degree=2, knots=[0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4])
    msp.add_open_spline([(130 * k, 50 * k), (135 * k, 70 * k), (140 * k, 45 * k), (150 * k, 68 * k), (158 * k, 48 * k),
                         (165 * k, 66 * k), (172 * k, 52 * k)], degree=5)
    fit = [(180 * k, 50 * k), (188 * k, 62 * k), (196 * k, 52 * k), (205 * k, 66 * k), (214 * k, 55 * k)]
    msp.add_spline(fit)  # fit points only
    spline = msp.add_spline([(x, y - 20 * k) for x, y in fit])
    spline.dxf.start_tangent = (0, 1, 0)
    spline.dxf.end_tangent = (1, -1, 0)
    # Blocks: scaled, mirrored, rotated, nested, in a rotated array.
    msp.add_blockref("MARCA", (0, -30 * k), dxfattribs={"xscale": 1.5 * k, "yscale": 1.5 * k, "rotation": 30,
                                                         "layer": "Corte", "color": 3})
    msp.add_blockref("MARCA", (40 * k, -30 * k), dxfattribs={"xscale": -1 * k, "yscale": 1 * k, "layer": "Grabado"})
    msp.add_blockref("MARCO", (70 * k, -40 * k), dxfattribs={"xscale": k, "yscale": k, "zscale": k, "rotation": -10})
    arr = msp.add_blockref("MARCA", (130 * k, -60 * k), dxfattribs={"xscale": 0.8 * k, "yscale": 0.8 * k, "rotation": 20})
    arr.grid(size=(2, 3), spacing=(18 * k, 14 * k))  # 2 rows, 3 columns
    # What is not drawn: counted.
    msp.add_text("Letrero", dxfattribs={"height": 5 * k, "insert": (0, 80 * k)})
    hatch = msp.add_hatch(color=2)
    hatch.paths.add_polyline_path([(0, 90 * k), (10 * k, 90 * k), (10 * k, 95 * k)], is_closed=True)
    msp.add_line((0, 100 * k), (50 * k, 100 * k), dxfattribs={"layer": "Oculta"})
    msp.add_line((0, 105 * k), (50 * k, 105 * k), dxfattribs={"layer": "Congelada"})


def make(folder):
    os.makedirs(folder, exist_ok=True)
    made = []
    for name, insunits, scale in [("entidades.dxf", 4, 1.0), ("pulgadas.dxf", 1, 25.4), ("centimetros.dxf", 5, 10.0),
                                  ("metros.dxf", 6, 1000.0), ("sin-unidades.dxf", 0, 1.0)]:
        doc = ezdxf.new("R2018", setup=False)
        doc.header["$INSUNITS"] = insunits
        layers(doc)
        blocks(doc)
        everything(doc, doc.modelspace(), scale)
        doc.saveas(os.path.join(folder, name))
        made.append({"file": name, "insunits": insunits, "mm": UNITS_MM[insunits]})
    # R12: old-style polylines, no LWPOLYLINE, ELLIPSE or SPLINE; Windows-1252 layer names.
    doc = ezdxf.new("R12")
    doc.header["$INSUNITS"] = 4
    doc.layers.add("Señal", color=1)
    msp = doc.modelspace()
    msp.add_polyline2d([(0, 0, 0.4), (40, 0, 0), (40, 25, 0), (0, 25, 0)], format="xyb", close=True,
                       dxfattribs={"layer": "Señal"})
    msp.add_circle((20, 12.5), 6, dxfattribs={"layer": "Señal"})
    msp.add_arc((60, 10), 10, 200, 20)
    doc.saveas(os.path.join(folder, "r12.dxf"))
    made.append({"file": "r12.dxf", "insunits": 4, "mm": 1.0})
    # Written by the binary writer: refused with a message.
    doc.saveas(os.path.join(folder, "binario.dxf"), fmt="bin")
    print(json.dumps(made))


def visible(doc, e):
    layer = doc.layers.get(e.dxf.layer) if doc.layers.has_entry(e.dxf.layer) else None
    return layer is None or (layer.is_on() and not layer.is_frozen())


def flatten(e, d):
    kind = e.dxftype()
    if kind == "LINE":
        return [[e.dxf.start, e.dxf.end]]
    if kind in ("ARC", "CIRCLE"):
        return [list(e.flattening(sagitta=d))]
    if kind == "ELLIPSE":
        return [list(e.construction_tool().flattening(distance=d))]
    if kind == "SPLINE":
        return [list(e.construction_tool().flattening(distance=d, segments=8))]
    if kind in ("LWPOLYLINE", "POLYLINE"):
        out = []
        for sub in e.virtual_entities():
            out.extend(flatten(sub, d))
        return out
    return []


def reference(path):
    doc = ezdxf.readfile(path)
    mm = UNITS_MM.get(doc.header.get("$INSUNITS", 0), 1.0)
    d = 0.0002 / mm
    lines = []
    for e in recursive_decompose(doc.modelspace()):
        if e.dxftype() in SUPPORTED and visible(doc, e):
            for pts in flatten(e, d):
                lines.append([(p[0] * mm, -p[1] * mm) for p in pts])
    return lines


def segments(lines, longest=0.25):
    """Every segment, split into pieces no longer than `longest` so that the
    nearest piece of a point is among the pieces with the nearest middles."""
    a, b = [], []
    for pts in lines:
        for p, q in zip(pts, pts[1:]):
            n = max(1, math.ceil(math.dist(p, q) / longest))
            for i in range(n):
                a.append((p[0] + (q[0] - p[0]) * i / n, p[1] + (q[1] - p[1]) * i / n))
                b.append((p[0] + (q[0] - p[0]) * (i + 1) / n, p[1] + (q[1] - p[1]) * (i + 1) / n))
    return np.array(a, dtype=float), np.array(b, dtype=float)


def distances(points, lines):
    """Distance from each point to the nearest segment of the polylines."""
    a, b = segments(lines)
    mids = (a + b) / 2
    tree = cKDTree(mids)
    k = min(24, len(mids))
    _, idx = tree.query(points, k=k)
    idx = idx.reshape(len(points), k)
    pa, pb = a[idx], b[idx]
    ab = pb - pa
    ap = points[:, None, :] - pa
    len2 = (ab * ab).sum(axis=2)
    t = np.clip(np.where(len2 > 0, (ap * ab).sum(axis=2) / np.where(len2 > 0, len2, 1), 0), 0, 1)
    near = pa + t[..., None] * ab
    return np.sqrt(((points[:, None, :] - near) ** 2).sum(axis=2)).min(axis=1)


def compare(request):
    ref = reference(request["file"])
    ours = [[tuple(p) for p in pts] for pts in request["paths"] if len(pts) >= 2]
    ref_pts = np.array([p for pts in ref for p in pts], dtype=float)
    our_pts = np.array([p for pts in ours for p in pts], dtype=float)
    # The import centres the drawing's box on the page: place ezdxf's the same way.
    lo, hi = ref_pts.min(axis=0), ref_pts.max(axis=0)
    shift = np.array(request["centre"]) - (lo + hi) / 2
    ref = [[(x + shift[0], y + shift[1]) for x, y in pts] for pts in ref]
    ref_pts = ref_pts + shift
    olo, ohi = our_pts.min(axis=0), our_pts.max(axis=0)
    return {
        "oursToEzdxf": float(distances(our_pts, ref).max()),
        "ezdxfToOurs": float(distances(ref_pts, ours).max()),
        "sizeEzdxf": (hi - lo).tolist(),
        "sizeOurs": (ohi - olo).tolist(),
        "centreOurs": ((olo + ohi) / 2).tolist(),
        "ezdxfPolylines": len(ref),
    }


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        json.dump(compare(json.load(sys.stdin)), sys.stdout)
