// Fuzz target: Seam's paths and surface maps built from whatever mesh and edge selection a
// scene holds (corners outside the points, repeated corners, edges of missing polygons, points
// at infinity or not numbers), then the offsets and the per-point rule over every point.
//
// Input layout: a byte of points and a byte of polygons; four bytes of corners per polygon
// (signed, so some fall outside the points); per point three bytes, each picking a coordinate
// (small integers, 0.1 steps, a huge value, an infinity or a NaN); then pairs of bytes, each an
// edge index of either selection (the high bit of the first byte picks row B).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "deformers/vexwarp/kwseam.h"
#include "kwhost/c4d.h"
#include "tests/fuzz/fuzz_reader.h"

namespace {

using kwfuzz::Coordinate;
using kwfuzz::Reader;

/// Aborts unless every vertex names a point and every owner a vertex.
void Check(const SeamPathVertex* path, LONG count, const SeamMapEntry* map, LONG pointCount) {
  for (LONG i = 0; i < count; ++i) {
    if (path[i].point < 0 || path[i].point >= pointCount) std::abort();
  }
  if (!map) return;
  for (LONG p = 0; p < pointCount; ++p) {
    if (map[p].owner < 0 || map[p].owner >= count) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const LONG pointCount = 1 + in.Byte() % 64;
  const LONG polygonCount = 1 + in.Byte() % 32;
  std::vector<CPolygon> polygons;
  for (LONG p = 0; p < polygonCount; ++p) {
    LONG corners[4];
    for (LONG& c : corners) c = static_cast<LONG>(static_cast<std::int8_t>(in.Byte())) % 70;
    polygons.emplace_back(corners[0], corners[1], corners[2], corners[3]);
  }
  std::vector<Vector> points;
  for (LONG i = 0; i < pointCount; ++i) {
    const Real x = Coordinate(in.Byte()), y = Coordinate(in.Byte()), z = Coordinate(in.Byte());
    points.emplace_back(x, y, z);
  }
  BaseSelect rows[2];
  while (in.More()) {
    const std::uint8_t high = in.Byte();
    const LONG edge = ((high & 0x7f) << 8) | in.Byte();
    rows[high >> 7].Select(edge % (4 * polygonCount + 8));
  }

  Neighbor neighbor;
  if (!neighbor.Init(pointCount, polygons.data(), polygonCount)) return 0;
  SeamPathVertex* paths[2] = {nullptr, nullptr};
  LONG counts[2] = {0, 0};
  std::vector<SeamMapEntry> maps[2];
  for (LONG side = 0; side < 2; ++side) {
    if (!BuildSeamPath(rows[side], polygons.data(), polygonCount, points.data(), pointCount,
                       side == 1, &paths[side], &counts[side])) {
      continue;
    }
    if (counts[side] == 0) continue;
    maps[side].resize(static_cast<std::size_t>(pointCount));
    if (!BuildSeamSurfaceMap(points.data(), pointCount, polygons.data(), neighbor, paths[side],
                             counts[side], maps[side].data())) {
      std::abort();  // nothing here runs out of memory
    }
    Check(paths[side], counts[side], maps[side].data(), pointCount);
  }

  if (counts[0] > 0 && counts[1] > 0) {
    std::vector<Vector> positions[2], offsets[2];
    for (LONG side = 0; side < 2; ++side) {
      for (LONG i = 0; i < counts[side]; ++i)
        positions[side].push_back(points[paths[side][i].point]);
      offsets[side].resize(positions[side].size());
    }
    const SeamPathView a{paths[0], positions[0].data(), counts[0]};
    const SeamPathView b{paths[1], positions[1].data(), counts[1]};
    const SplineData curve({{0, 1}, {0.5, -2}, {1, 0}});
    SeamOffsets(a, b, SeamOffsetSettings{true, 0.5, 1.0, &curve}, offsets[0].data());
    SeamOffsets(b, a, SeamOffsetSettings{false, 0.5, 1.0, nullptr}, offsets[1].data());
    for (const Real radius : {0.0, 3.0, std::numeric_limits<Real>::infinity()}) {
      const SeamFollowSettings follow{radius, nullptr, offsets[0].data(), offsets[1].data()};
      for (LONG p = 0; p < pointCount; ++p) {
        const Vector target = SeamTarget(points[p], maps[0][p], maps[1][p], follow);
        static_cast<void>(SeamBlend(points[p], target, 0.5, 1.0));
      }
    }
  }
  GeFree(paths[0]);
  GeFree(paths[1]);
  return 0;
}
