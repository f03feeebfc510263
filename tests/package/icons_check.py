#!/usr/bin/env python3
"""The program's icons against the logo drawing they come from.

  icons_check.py <icons-dir>

The scalable icon is the interface's logo component rendered to SVG; the geometry of its parts
(head, eye cut-outs, waterline, ripples) gives points that must be filled with the logo's colour
or transparent in every PNG, and the extent the filled pixels must cover.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

from PIL import Image  # Debian's python3-pil

APP_ID = "dev.pelmaris.core"
SVG_NS = "{http://www.w3.org/2000/svg}"
PNG_SIZES = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}
OPAQUE = 200
CLEAR = 55
failures = []


def numbers(text):
    return [float(n) for n in re.findall(r"-?\d+(?:\.\d+)?", text)]


def drawing(svg_path):
    root = ET.parse(svg_path).getroot()
    if root.tag != SVG_NS + "svg" or "marka" not in root.get("class", "").split():
        raise SystemExit(f"FAIL: {svg_path} is not the logo drawing")
    if numbers(root.get("viewBox", "")) != [0, 0, 64, 64]:
        raise SystemExit("FAIL: the drawing's view box is not 64 by 64 units")
    fill = root.get("fill", "")
    if not re.fullmatch(r"#[0-9a-fA-F]{6}", fill):
        raise SystemExit(f"FAIL: the drawing's fill is {fill!r}, not a fixed colour")
    clip = root.find(f".//{SVG_NS}clipPath/{SVG_NS}rect")
    waterline = float(clip.get("y")) + float(clip.get("height"))
    head = root.find(f".//{SVG_NS}g[@mask]")
    dome = numbers(head.find(f"{SVG_NS}path").get("d"))  # M x0 y A rx ry rot large sweep x1 y Z
    bulbs = [tuple(float(c.get(k)) for k in ("cx", "cy", "r")) for c in head.iter(SVG_NS + "circle")]
    eyes = [numbers(p.get("d")) for p in root.iter(SVG_NS + "path") if p.get("fill") == "black"]
    ripples = [tuple(float(r.get(k)) for k in ("x", "y", "width", "height"))
               for r in root.iter(SVG_NS + "rect") if "marka-dalga" in r.get("class", "")]
    if not (bulbs and len(eyes) == 2 and ripples):
        raise SystemExit("FAIL: the drawing lacks bulbs, eyes or ripples")
    return fill, waterline, dome, bulbs, eyes, ripples


def expectations(waterline, dome, bulbs, eyes, ripples):
    """(filled, clear) points in drawing units, and the filled extent (x0, y0, x1, y1)."""
    x0, base, ry, x1 = dome[0], dome[1], dome[3], dome[7]
    filled = [((x0 + x1) / 2, base - ry / 2)]
    filled += [(cx, cy - r / 2) for cx, cy, r in bulbs]
    filled += [(x + w / 2, y + h / 2) for x, y, w, h in ripples]
    # Each eye: M left y Q cx top right y Q cx bottom left y; its middle is cut out.
    clear = [((e[0] + e[4]) / 2, (e[3] + e[7]) / 4 + e[1] / 2) for e in eyes]
    top_of_ripples = min(y for _, y, _, _ in ripples)
    clear.append(((x0 + x1) / 2, (waterline + top_of_ripples) / 2))
    ordered = sorted(ripples)
    clear += [((a[0] + a[2] + b[0]) / 2, a[1] + a[3] / 2) for a, b in zip(ordered, ordered[1:])]
    clear += [(0.5, 0.5), (63.5, 0.5), (0.5, 63.5), (63.5, 63.5)]
    extent = (min([x0] + [x for x, _, _, _ in ripples]),
              min(cy - r for _, cy, r in bulbs),
              max([x1] + [x + w for x, _, w, _ in ripples]),
              max(y + h for _, y, _, h in ripples))
    return filled, clear, extent


def check_png(path, size, fill, filled, clear, extent):
    name = os.path.basename(path)
    with Image.open(path) as image:
        if image.size != (size, size):
            failures.append(f"{name}: {image.size}, expected {size}x{size}")
            return
        if image.mode != "RGBA":
            failures.append(f"{name}: mode {image.mode}, expected RGBA (transparent background)")
            return
        pixels = image.load()
    scale = size / 64
    colour = tuple(int(fill[i:i + 2], 16) for i in (1, 3, 5))

    def pixel(point):
        return pixels[min(size - 1, int(point[0] * scale)), min(size - 1, int(point[1] * scale))]

    for point in filled:
        r, g, b, a = pixel(point)
        if a < OPAQUE or max(abs(r - colour[0]), abs(g - colour[1]), abs(b - colour[2])) > 3:
            failures.append(f"{name}: drawing point {point} is {(r, g, b, a)}, expected {fill}")
    for point in clear:
        if pixel(point)[3] > CLEAR:
            failures.append(f"{name}: point {point} should be transparent, is {pixel(point)}")
    xs = [x for y in range(size) for x in range(size) if pixels[x, y][3] > 0]
    ys = [y for y in range(size) for x in range(size) if pixels[x, y][3] > 0]
    found = (min(xs), min(ys), max(xs) + 1, max(ys) + 1)
    wanted = tuple(v * scale for v in extent)
    if any(abs(f - w) > 1.01 for f, w in zip(found, wanted)):
        failures.append(f"{name}: filled extent {found} px, the drawing's is {wanted} px")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    directory = sys.argv[1]
    fill, *geometry = drawing(os.path.join(directory, f"{APP_ID}.svg"))
    filled, clear, extent = expectations(*geometry)
    for name, size in PNG_SIZES.items():
        check_png(os.path.join(directory, name), size, fill, filled, clear, extent)
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"icons match the drawing: {len(filled)} filled and {len(clear)} clear points, "
              f"extent {extent} units, sizes {sorted(PNG_SIZES.values())}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
