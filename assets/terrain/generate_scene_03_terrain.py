#!/usr/bin/env python3
"""Height field of the hunting map "Scene_03_Terrain".

Writes Scene_03_Terrain.pgm beside this script: a binary 16-bit greyscale PGM of N x N samples,
row by row along z (the engine's Terrain reads it through its "heightmap" field). The terrain
object in assets/scenes/GamePlay/10-map.json sits at (-150, 0, -150) with size (300, 40, 300),
so sample (i, j) is the point x = -150 + 300 i / (N - 1), z = -150 + 300 j / (N - 1), and a
sample value v stands v / 65535 * 40 metres high.

The shape: a gently rolling playfield (a metre or two of relief) with a level pad for the house
at the centre and the hunting stand to the north-east, rising into hills along the edge so that
the map closes on itself. The same seed gives the same file, byte for byte.

  generate_scene_03_terrain.py                 # write the file
  generate_scene_03_terrain.py --height-at X Z # print the ground height (m) at world x, z
"""

import argparse
import math
import os
import random
import struct

N = 129            # samples per side
ORIGIN = -150.0    # world x and z of sample 0
SIZE = 300.0       # metres across
HEIGHT = 40.0      # metres for a full sample
SEED = 303

BASE = 2.0         # metres: the playfield's mean height
RELIEF = 1.2       # metres: playfield undulation (either way)
RIM_START = 105.0  # metres from the centre where the hills begin
RIM_HEIGHT = 24.0  # metres the hills add at the edge
PADS = [           # level pads: (x, z, radius, blend) in metres
    (0.0, 0.0, 16.0, 10.0),    # the house
    (60.0, 55.0, 8.0, 6.0),    # the hunting stand (safe zone)
]


def lattice(seed):
    rng = random.Random(seed)
    return [[rng.random() for _ in range(17)] for _ in range(17)]


def smooth(t):
    return t * t * (3 - 2 * t)


def value_noise(grid, u, v):
    """Smoothed lattice noise in 0..1 for u, v in 0..16."""
    i, j = int(u), int(v)
    i, j = min(i, 15), min(j, 15)
    fu, fv = smooth(u - i), smooth(v - j)
    a = grid[j][i] * (1 - fu) + grid[j][i + 1] * fu
    b = grid[j + 1][i] * (1 - fu) + grid[j + 1][i + 1] * fu
    return a * (1 - fv) + b * fv


def height_at(x, z, grids):
    """Ground height in metres at world x, z."""
    u, v = (x - ORIGIN) / SIZE, (z - ORIGIN) / SIZE
    n = 0.0
    for octave, grid in enumerate(grids):
        f = 4 * (2 ** octave)
        n += (value_noise(grid, u * min(f, 16), v * min(f, 16)) - 0.5) / (2 ** octave)
    h = BASE + RELIEF * 2 * n
    for px, pz, radius, blend in PADS:
        d = math.hypot(x - px, z - pz)
        if d < radius + blend:
            w = 1.0 if d <= radius else 1 - smooth((d - radius) / blend)
            h = h * (1 - w) + BASE * w
    r = max(abs(x), abs(z)) * 0.6 + math.hypot(x, z) * 0.4
    if r > RIM_START:
        t = min((r - RIM_START) / (SIZE / 2 - RIM_START), 1.0)
        h += RIM_HEIGHT * smooth(t) * (0.8 + 0.4 * value_noise(grids[0], u * 16, v * 16))
    return max(0.0, min(h, HEIGHT))


def sample(i, j, grids):
    """The stored sample at grid point (i, j), in metres (as the engine reads it back)."""
    x, z = ORIGIN + SIZE * i / (N - 1), ORIGIN + SIZE * j / (N - 1)
    return round(height_at(x, z, grids) / HEIGHT * 65535) / 65535 * HEIGHT


def ground_at(x, z, grids):
    """The terrain surface at world x, z as the engine computes it: bilinear between samples."""
    cells = N - 1
    fx = min(max((x - ORIGIN) / SIZE * cells, 0.0), cells)
    fz = min(max((z - ORIGIN) / SIZE * cells, 0.0), cells)
    i, j = min(int(fx), cells - 1), min(int(fz), cells - 1)
    u, v = fx - i, fz - j
    h00, h10 = sample(i, j, grids), sample(i + 1, j, grids)
    h01, h11 = sample(i, j + 1, grids), sample(i + 1, j + 1, grids)
    return (h00 * (1 - u) + h10 * u) * (1 - v) + (h01 * (1 - u) + h11 * u) * v


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--height-at", nargs=2, type=float, metavar=("X", "Z"))
    args = parser.parse_args()
    grids = [lattice(SEED + k) for k in range(3)]
    if args.height_at:
        print(f"{ground_at(args.height_at[0], args.height_at[1], grids):.3f}")
        return
    samples = bytearray()
    for j in range(N):
        z = ORIGIN + SIZE * j / (N - 1)
        for i in range(N):
            x = ORIGIN + SIZE * i / (N - 1)
            v = round(height_at(x, z, grids) / HEIGHT * 65535)
            samples += struct.pack(">H", v)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Scene_03_Terrain.pgm")
    with open(path, "wb") as f:
        f.write(b"P5\n# Scene_03_Terrain: see generate_scene_03_terrain.py\n%d %d\n65535\n" % (N, N))
        f.write(samples)
    print(f"wrote {path} ({N} x {N})")


if __name__ == "__main__":
    main()
