#!/usr/bin/env python3
"""Writes examples/meshes/ball_arc.pc2: the points of examples/meshes/ball.obj thrown along an
arc and spinning, 49 frames from frame 0, as another application would export an animated mesh
(examples/pc2-smear.json plays it). Standard library only; run from the repository's root."""
import math
import struct

FRAMES = 49


def read_points(path):
    points = []
    with open(path) as obj:
        for line in obj:
            if line.startswith("v "):
                points.append(tuple(float(c) for c in line.split()[1:4]))
    return points


def frame_points(points, f):
    u = f / (FRAMES - 1)
    angle = -2.0 * math.pi * u  # one turn about Z over the arc
    c, s = math.cos(angle), math.sin(angle)
    off = (-360.0 + 720.0 * u, 220.0 * math.sin(math.pi * u), 0.0)
    return [(c * x - s * y + off[0], s * x + c * y + off[1], z + off[2]) for x, y, z in points]


def main():
    points = read_points("examples/meshes/ball.obj")
    with open("examples/meshes/ball_arc.pc2", "wb") as out:
        # Signature, version 1, point count, start frame, frames per sample, sample count.
        out.write(b"POINTCACHE2\0" + struct.pack("<iiffi", 1, len(points), 0.0, 1.0, FRAMES))
        for f in range(FRAMES):
            for p in frame_points(points, f):
                out.write(struct.pack("<3f", *p))


if __name__ == "__main__":
    main()
