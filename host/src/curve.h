// The curve kinds of splines, evaluated on one segment read in place, and the chord table of
// its arc length. Internal to the host: the SDK layer reaches these through `SplineObject`,
// `SplineLengthData` and `SplineHelp`. Every position is in the spline's own space.
#pragma once

#include "kwhost/spline.h"

namespace kwhost::internal {

/// Chords per piece between two spline points when measuring arc length.
constexpr LONG kChordsPerPiece = 64;

/// One segment of a spline: `count` consecutive points (and the tangents that exist for them).
struct CurveSegment {
  const Vector* points = nullptr;
  const Tangent* tangents = nullptr;  // the first `tangentCount` points' records
  LONG count = 0;
  LONG tangentCount = 0;
  LONG type = SPLINETYPE_LINEAR;
  Bool closed = false;
};

/// Segment `index` of `spline` (see `SplineObject` for how records are read); false when it
/// does not exist.
Bool GetCurveSegment(const SplineObject& spline, LONG index, CurveSegment& segment);
/// How many segments `spline` has: 0 without points, else at least 1.
LONG CountCurveSegments(const SplineObject& spline);

/// Pieces between consecutive points: n − 1 when open, n when closed, 0 for a single point.
LONG PieceCount(const CurveSegment& segment);
/// One piece of a curve, from point i to point i + 1, with what it needs from the points around
/// it gathered once: evaluating many points of a piece reads the segment only once.
struct CurvePiece {
  LONG type = SPLINETYPE_LINEAR;
  Vector a, b, c, d;  // linear: the ends; Hermite kinds: p0, m0, p1, m1; else the four controls
};

/// Piece `piece` of the segment.
CurvePiece GetCurvePiece(const CurveSegment& segment, LONG piece);
/// The point at `t` in [0, 1] along the piece (t = 0 is the piece's start parameter). The curves
/// through the points give the points themselves exactly at t = 0 and t = 1.
Vector PiecePoint(const CurvePiece& piece, Real t);
/// The same for piece `piece` of the segment.
Vector PiecePoint(const CurveSegment& segment, LONG piece, Real t);
/// The point at the segment parameter u, clamped to [0, 1].
Vector CurvePoint(const CurveSegment& segment, Real u);

/// Fills `running` with the running chord lengths at the PieceCount · 64 + 1 chord ends.
void MeasureChords(const CurveSegment& segment, Real* running);
/// The chord holding the fraction `f` (clamped to [0, 1]) of the length in a table of `chords`
/// chords, and how far along it (0..1). A table of length 0 places f by parameter.
void LocateFraction(const Real* running, LONG chords, Real f, LONG& chord, Real& along);

}  // namespace kwhost::internal
