// The curve kinds of splines on one segment, and the chord table of its arc length.
//
// Every kind evaluates piece i (from point i to point i + 1, the last piece of a closed segment
// back to point 0) at a local t in [0, 1]. Open segments are extended past their ends by
// reflection, closed ones wrap, so each kind needs no special case at the ends.
#include "curve.h"

#include <algorithm>
#include <cmath>

namespace kwhost::internal {

namespace {

// A segment parameter within this many ulps-ish of a point's parameter lands on the point.
constexpr Real kSnap = 1e-12;

/// Point k of the segment for k in [−1, n]: wrapped when closed; reflected past the ends when
/// open (P₋₁ = 2P₀ − P₁, Pₙ = 2Pₙ₋₁ − Pₙ₋₂), which keeps equally spaced points uniform.
Vector At(const CurveSegment& s, LONG k) {
  const LONG n = s.count;
  if (s.closed) return s.points[((k % n) + n) % n];
  if (k < 0) return s.points[0] * 2.0 - s.points[1];
  if (k >= n) return s.points[n - 1] * 2.0 - s.points[n - 2];
  return s.points[k];
}

/// The tangent record of point k (wrapped when closed); zero where the spline holds none.
Tangent TangentAt(const CurveSegment& s, LONG k) {
  if (s.closed) k = ((k % s.count) + s.count) % s.count;
  return k >= 0 && k < s.tangentCount ? s.tangents[k] : Tangent();
}

/// The chord slope Pₖ₊₁ − Pₖ for Akima. Open segments extend their slopes parabolically
/// (m₋₁ = 2m₀ − m₁, m₋₂ = 2m₋₁ − m₀, and the same at the end); a two-point segment has one
/// slope everywhere.
Vector AkimaSlope(const CurveSegment& s, LONG k) {
  const LONG n = s.count;
  if (s.closed) return At(s, k + 1) - At(s, k);
  const LONG last = n - 2;  // the last real slope
  auto raw = [&](LONG i) { return s.points[i + 1] - s.points[i]; };
  if (n == 2) return raw(0);
  if (k < 0) {
    const Vector before = raw(0) * 2.0 - raw(1);
    return k == -1 ? before : before * 2.0 - raw(0);
  }
  if (k > last) {
    const Vector after = raw(last) * 2.0 - raw(last - 1);
    return k == last + 1 ? after : after * 2.0 - raw(last);
  }
  return raw(k);
}

/// Akima's derivative at point i: the neighbouring slopes weighted by how much the slopes on
/// the far side change (vector lengths, so the curve turns with the points); the plain average
/// where neither side changes.
Vector AkimaTangent(const CurveSegment& s, LONG i) {
  const Vector m1 = AkimaSlope(s, i - 2), m2 = AkimaSlope(s, i - 1);
  const Vector m3 = AkimaSlope(s, i), m4 = AkimaSlope(s, i + 1);
  const Real w1 = Len(m4 - m3), w2 = Len(m2 - m1);
  if (!(w1 + w2 > 0.0)) return (m2 + m3) * 0.5;
  return (m2 * w1 + m3 * w2) / (w1 + w2);
}

}  // namespace

Bool GetCurveSegment(const SplineObject& spline, LONG index, CurveSegment& segment) {
  const LONG n = spline.GetPointCount();
  if (n == 0 || index < 0) return false;
  const LONG records = spline.GetSegmentCount();
  const Segment* record = spline.GetSegmentR();
  LLONG sum = 0;
  Bool usable = records > 0;
  for (LONG i = 0; usable && i < records; ++i) {
    usable = record[i].cnt >= 1;
    sum += record[i].cnt;
  }
  usable = usable && sum == n;
  LONG first = 0, count = n;
  if (usable) {
    if (index >= records) return false;
    for (LONG i = 0; i < index; ++i) first += record[i].cnt;
    count = record[index].cnt;
  } else if (index > 0) {
    return false;
  }
  segment.points = spline.GetPointR() + first;
  segment.count = count;
  segment.tangentCount = std::clamp(spline.GetTangentCount() - first, 0, count);
  segment.tangents = segment.tangentCount > 0 ? spline.GetTangentR() + first : nullptr;
  segment.type = spline.GetInterpolationType();
  segment.closed = spline.IsClosed();
  return true;
}

LONG CountCurveSegments(const SplineObject& spline) {
  CurveSegment unused;
  if (!GetCurveSegment(spline, 0, unused)) return 0;
  if (unused.count == spline.GetPointCount()) return 1;
  return spline.GetSegmentCount();
}

LONG PieceCount(const CurveSegment& segment) {
  if (segment.count < 2) return 0;
  return segment.closed ? segment.count : segment.count - 1;
}

CurvePiece GetCurvePiece(const CurveSegment& s, LONG i) {
  CurvePiece piece;
  piece.type = s.type;
  switch (s.type) {
    case SPLINETYPE_CUBIC:
      // Uniform Catmull-Rom: the derivative at a point is half the step between its neighbours.
      piece.a = At(s, i);
      piece.b = (At(s, i + 1) - At(s, i - 1)) * 0.5;
      piece.c = At(s, i + 1);
      piece.d = (At(s, i + 2) - At(s, i)) * 0.5;
      break;
    case SPLINETYPE_AKIMA:
      piece.a = At(s, i);
      piece.b = AkimaTangent(s, i);
      piece.c = At(s, i + 1);
      piece.d = AkimaTangent(s, i + 1);
      break;
    case SPLINETYPE_BSPLINE:
      piece.a = At(s, i - 1);
      piece.b = At(s, i);
      piece.c = At(s, i + 1);
      piece.d = At(s, i + 2);
      break;
    case SPLINETYPE_BEZIER:
      piece.a = At(s, i);
      piece.b = piece.a + TangentAt(s, i).vr;
      piece.d = At(s, i + 1);
      piece.c = piece.d + TangentAt(s, i + 1).vl;
      break;
    default:
      piece.type = SPLINETYPE_LINEAR;
      piece.a = At(s, i);
      piece.b = At(s, i + 1);
      break;
  }
  return piece;
}

Vector PiecePoint(const CurvePiece& piece, Real t) {
  const Real u = 1.0 - t, t2 = t * t, t3 = t2 * t;
  switch (piece.type) {
    case SPLINETYPE_CUBIC:
    case SPLINETYPE_AKIMA:
      // Cubic Hermite: exactly p0 at t = 0 and p1 at t = 1 (the other weights are then zeros).
      return piece.a * (2 * t3 - 3 * t2 + 1) + piece.b * (t3 - 2 * t2 + t) +
             piece.c * (-2 * t3 + 3 * t2) + piece.d * (t3 - t2);
    case SPLINETYPE_BSPLINE:
      // Uniform cubic B-spline over the four points around the piece; it approximates the
      // inner points and, with the reflected ends, starts and ends at the end points.
      return (piece.a * (u * u * u) + piece.b * (3 * t3 - 6 * t2 + 4) +
              piece.c * (-3 * t3 + 3 * t2 + 3 * t + 1) + piece.d * t3) /
             6.0;
    case SPLINETYPE_BEZIER:
      return piece.a * (u * u * u) + piece.b * (3 * u * u * t) + piece.c * (3 * u * t2) +
             piece.d * t3;
    default:
      return piece.a * u + piece.b * t;
  }
}

Vector PiecePoint(const CurveSegment& segment, LONG piece, Real t) {
  return PiecePoint(GetCurvePiece(segment, piece), t);
}

Vector CurvePoint(const CurveSegment& segment, Real u) {
  if (segment.count == 0) return Vector();
  const LONG pieces = PieceCount(segment);
  if (pieces == 0) return segment.points[0];
  u = std::isnan(u) ? 0.0 : std::clamp(u, 0.0, 1.0);
  Real s = u * pieces;
  // k / (n − 1) · (n − 1) need not give k back exactly; a point's own parameter gives the point.
  const Real whole = std::nearbyint(s);
  if (std::fabs(s - whole) <= kSnap * std::fmax(1.0, whole)) s = whole;
  const LONG piece = std::min(static_cast<LONG>(s), pieces - 1);
  return PiecePoint(segment, piece, s - piece);
}

void MeasureChords(const CurveSegment& segment, Real* running) {
  running[0] = 0.0;
  const LONG pieces = PieceCount(segment);
  if (pieces == 0) return;
  Vector previous = PiecePoint(segment, 0, 0.0);
  LONG j = 0;
  for (LONG i = 0; i < pieces; ++i) {
    const CurvePiece piece = GetCurvePiece(segment, i);
    for (LONG step = 1; step <= kChordsPerPiece; ++step) {
      const Vector next = PiecePoint(piece, static_cast<Real>(step) / kChordsPerPiece);
      running[j + 1] = running[j] + Len(next - previous);
      previous = next;
      ++j;
    }
  }
}

void LocateFraction(const Real* running, LONG chords, Real f, LONG& chord, Real& along) {
  chord = 0;
  along = 0.0;
  if (chords <= 0) return;
  f = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
  const Real total = running[chords];
  if (!(total > 0.0)) {
    // Nothing to measure by: spread the fraction over the parameter.
    const Real x = f * chords;
    chord = std::min(static_cast<LONG>(x), chords - 1);
    along = x - chord;
    return;
  }
  const Real target = f * total;
  if (target <= 0.0) return;
  // The first chord whose end reaches the target; its start lies strictly before it, so the
  // chord has a length and the division below is safe.
  const Real* end = std::lower_bound(running + 1, running + chords + 1, target);
  if (end == running + chords + 1) end = running + chords;
  chord = static_cast<LONG>(end - running) - 1;
  along = std::min(1.0, (target - running[chord]) / (running[chord + 1] - running[chord]));
}

}  // namespace kwhost::internal
