// Fuzz target: Impact's outline from whatever spline a scene links (segment records that do not
// add up, empty or one-point segments, repeated points, points at infinity or not numbers), its
// normals, the nearest outline point by the scan and by the spatial index, which must agree bit
// for bit, and the per-point rule with the point found.
//
// Input layout: a byte of segment records (up to 4), a byte per record of its point count (up
// to 63); a byte of the outline's turn; per outline point three bytes, each picking a coordinate
// (see kwfuzz::Coordinate); a byte of switches (flip, slope scale, lean); then pairs of bytes,
// each the x and z of a position to look up.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "deformers/quillform/kwimpact.h"
#include "kwhost/c4d.h"
#include "tests/fuzz/fuzz_reader.h"

namespace {

using kwfuzz::Coordinate;
using kwfuzz::Reader;

/// Whether two values hold the same bits (so that NaNs compare too).
template <class T>
bool Same(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

void ExpectSame(const ImpactNearestVertex& a, const ImpactNearestVertex& b) {
  if (a.index != b.index || a.segmentFirst != b.segmentFirst || a.segmentCount != b.segmentCount ||
      !Same(a.squaredDistance, b.squaredDistance)) {
    std::abort();
  }
}

void ExpectSame(const ImpactNearestPoint& a, const ImpactNearestPoint& b) {
  if (a.found != b.found || !Same(a.position, b.position) || !Same(a.normal, b.normal) ||
      !Same(a.distance, b.distance)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  std::vector<Segment> segments(in.Byte() % 5);
  LONG pointCount = 0;
  for (Segment& s : segments) {
    s.cnt = in.Byte() % 64;
    s.closed = true;
    pointCount += s.cnt;
  }
  // A record may claim points the polyline does not have: then the outline has none.
  if (in.Byte() % 4 == 0 && pointCount > 0) --pointCount;
  const Real turn = 0.1 * in.Byte();
  std::vector<Vector> points;
  for (LONG i = 0; i < pointCount; ++i) {
    const Real x = Coordinate(in.Byte()), y = Coordinate(in.Byte()), z = Coordinate(in.Byte());
    points.emplace_back(x, y, z);
  }
  const std::uint8_t switches = in.Byte();

  ImpactOutline outline;
  outline.points = points.data();
  outline.pointCount = pointCount;
  outline.segments = segments.data();
  outline.segmentCount =
      ImpactUsableSegments(segments.data(), static_cast<LONG>(segments.size()), pointCount);
  outline.toDeformer = HPBToMatrix(Vector(turn, 0.5 * turn, 0));
  outline.toDeformer.off = Vector(3, 0, -2);
  outline.fromDeformer = MatrixInvert(outline.toDeformer);
  std::vector<Vector> normals(points.size());
  ImpactOutlineNormals(outline, (switches & 1) != 0, normals.data());
  outline.normals = normals.data();

  ImpactOutlineIndex index;
  Bool indexed = true;
  for (const Vector& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) indexed = false;
  }
  if (indexed && !index.Build(outline)) std::abort();  // nothing here runs out of memory

  ImpactSettings settings;
  settings.count = 3;
  settings.progress = 0.5;
  settings.flip = (switches & 1) != 0;
  settings.slopeScale = (switches & 2) != 0;
  settings.lean = (switches & 4) != 0 ? 0.5 : 0.0;
  std::vector<ImpactWave> waves;
  ForEachImpactWave(settings, [&](Real start, Real end, Real height) {
    if (ImpactWaveActs(start, end, settings.reach)) waves.push_back({start, end, height});
  });
  const Vector tilted(0.6, 0.8, 0);

  while (in.More()) {
    const Vector flat(Coordinate(in.Byte()) * 40.0, 0, Coordinate(in.Byte()) * 40.0);
    const ImpactNearestPoint nearest = ImpactNearestScan(outline, flat);
    if (indexed) {
      ExpectSame(ImpactNearestVertexScan(outline, outline.fromDeformer * flat),
                 index.NearestVertex(outline.fromDeformer * flat));
      ExpectSame(nearest, index.Nearest(flat));
    }
    static_cast<void>(ImpactPoint(flat + Vector(0, 1, 0), tilted, nearest, waves.data(),
                                  static_cast<LONG>(waves.size()), 1.0, 0.5, settings));
  }
  return 0;
}
