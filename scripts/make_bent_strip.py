#!/usr/bin/env python3
"""Writes an OBJ strip that is already bent, the way Rebend describes a bend.

The strip runs along -Z: a straight lead-in from z = +lead down to the origin, then a bend
of the given angle and arc length about an axis parallel to X (it starts at the origin
heading along -Z and curves towards +Y about (0, r, 0), r = length / angle), then a
straight tail that goes on from the bend's end in the direction the bend ends in. Across
the strip, X runs from -width/2 to width/2.

Standard library only; the output is the same byte for byte on every run:

    python3 scripts/make_bent_strip.py --out examples/meshes/bent_strip.obj
    python3 scripts/make_bent_strip.py --step 20 --width 40 --lead 40 --tail 40 \\
        --out tests/scenes/meshes/bent_strip.obj
"""

import argparse
import math


def centre_line(s, angle, length):
    """The point at arc length s along the strip's centre line, as (y, z)."""
    radius = length / angle
    if s <= 0.0:
        return 0.0, -s + 0.0  # + 0.0: the start row gets z = 0, not -0
    if s <= length:
        phi = s / radius
        return radius * (1.0 - math.cos(phi)), -radius * math.sin(phi)
    end_y, end_z = radius * (1.0 - math.cos(angle)), -radius * math.sin(angle)
    beyond = s - length
    return end_y + beyond * math.sin(angle), end_z - beyond * math.cos(angle)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--angle", type=float, default=math.pi / 2, help="bend angle (radians)")
    parser.add_argument("--length", type=float, default=200.0, help="arc length of the bend")
    parser.add_argument("--lead", type=float, default=60.0, help="straight part before the bend")
    parser.add_argument("--tail", type=float, default=60.0, help="straight part after the bend")
    parser.add_argument("--width", type=float, default=80.0, help="width across X")
    parser.add_argument("--across", type=int, default=4, help="quads across the strip")
    parser.add_argument("--step", type=float, default=10.0, help="length of a row of quads")
    parser.add_argument("--out", required=True, help="the OBJ file to write")
    args = parser.parse_args()

    total = args.lead + args.length + args.tail
    rows = max(1, round(total / args.step))
    lines = [
        "# A strip along -Z bent by %.17g radians over %.17g units about the X axis," % (
            args.angle, args.length),
        "# %.17g straight before and %.17g after; written by scripts/make_bent_strip.py."
        % (args.lead, args.tail),
        "o Strip",
    ]
    for row in range(rows + 1):
        y, z = centre_line(-args.lead + total * row / rows, args.angle, args.length)
        for column in range(args.across + 1):
            x = -args.width / 2 + args.width * column / args.across
            lines.append("v %.17g %.17g %.17g" % (x, y, z))
    columns = args.across + 1
    for row in range(rows):
        for column in range(args.across):
            a = row * columns + column + 1  # OBJ indices start at 1
            lines.append("f %d %d %d %d" % (a, a + 1, a + columns + 1, a + columns))
    with open(args.out, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
