// Arc length of spline segments (`SplineLengthData`) and positions by length along a spline
// (`SplineHelp`).
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "curve.h"
#include "kwhost/memory.h"
#include "kwhost/spline.h"

using kwhost::internal::CurveSegment;
using kwhost::internal::kChordsPerPiece;

namespace {

constexpr const char* kLengthTag = "host\\splinelength";
constexpr const char* kHelpTag = "host\\splinehelp";

// A NaN becomes 0, and anything else is held to [0, 1].
Real ClampFraction(Real f) {
  return std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SplineLengthData

SplineLengthData::~SplineLengthData() {
  GeFree(lengths_);
}

SplineLengthData* SplineLengthData::Alloc() {
  return NewObj<SplineLengthData>(kLengthTag, __LINE__);
}

void SplineLengthData::Free(SplineLengthData*& data) {
  DeleteObj(data);
}

// The table has chords + 1 entries, and the last one is read as the segment's total length. The
// buffer is reused when capacity_ is large enough. A failed allocation returns before the old
// table is freed, so the previous measurement stays usable. The limit check keeps chords + 1
// within LONG for capacity_.
Bool SplineLengthData::Init(const SplineObject* spline, LONG segment) {
  CurveSegment curve;
  if (!spline || !kwhost::internal::GetCurveSegment(*spline, segment, curve)) return false;
  const LLONG chords = static_cast<LLONG>(kwhost::internal::PieceCount(curve)) * kChordsPerPiece;
  if (chords >= std::numeric_limits<LONG>::max()) return false;
  if (chords + 1 > capacity_) {
    Real* table = GeAllocArray<Real>(chords + 1, kLengthTag, __LINE__);
    if (!table) return false;
    GeFree(lengths_);
    lengths_ = table;
    capacity_ = static_cast<LONG>(chords + 1);
  }
  kwhost::internal::MeasureChords(curve, lengths_);
  chords_ = static_cast<LONG>(chords);
  length_ = lengths_[chords_];
  return true;
}

void SplineLengthData::Locate(Real f, LONG& chord, Real& along) const {
  kwhost::internal::LocateFraction(lengths_, chords_, f, chord, along);
}

// Maps a fraction of arc length to a fraction of chord index. With chords_ = 16, where Locate
// gives chord 5 and along 0.5, the result is 5.5 / 16 = 0.34375. A segment with no chords returns
// the clamped input.
Real SplineLengthData::UniformToNatural(Real f) const {
  if (chords_ == 0) return ClampFraction(f);
  LONG chord = 0;
  Real along = 0.0;
  Locate(f, chord, along);
  return (chord + along) / chords_;
}

// ---------------------------------------------------------------------------------------------
// SplineHelp

SplineHelp::~SplineHelp() {
  FreeSpline();
}

SplineHelp* SplineHelp::Alloc() {
  return NewObj<SplineHelp>(kHelpTag, __LINE__);
}

void SplineHelp::Free(SplineHelp*& helper) {
  DeleteObj(helper);
}

// The tables were built with placement new in raw GeAllocArray memory, so each one needs an
// explicit destructor call before GeFree. The loop runs over segmentCount_ entries only. Resetting
// that count to 0 makes a second call free nothing.
void SplineHelp::FreeSpline() {
  if (lengths_) {
    for (LONG i = 0; i < segmentCount_; ++i) lengths_[i].~SplineLengthData();
    GeFree(lengths_);
  }
  SplineObject::Free(spline_);
  segmentCount_ = 0;
  matrix_ = Matrix();
}

Bool SplineHelp::InitSpline(BaseObject* op, const Vector& /*upVector*/, BaseObject* /*rail*/,
                            Bool /*targetRail*/, Bool useDeformedPoints, Bool /*forceUpdate*/,
                            Bool useGlobalSpace) {
  // Any earlier spline is dropped first, so every failure below leaves the helper empty, and
  // GetPosition and GetSegmentLength then return defaults.
  FreeSpline();
  SplineObject* source = op ? op->GetRealSpline() : nullptr;
  if (!source) return false;
  if (BaseObject* deformed = source->GetDeformCache();
      useDeformedPoints && deformed && deformed->IsInstanceOf(Ospline)) {
    source = static_cast<SplineObject*>(deformed);
  }
  const LONG segments = kwhost::internal::CountCurveSegments(*source);
  if (segments == 0) return false;

  // A copy, so that a source freed or changed later never reaches the helper.
  auto* copy = static_cast<SplineObject*>(source->GetClone(COPYFLAGS_NO_HIERARCHY));
  if (!copy) return false;
  auto* tables = GeAllocArray<SplineLengthData>(segments, kHelpTag, __LINE__);
  if (!tables) {
    SplineObject::Free(copy);
    return false;
  }
  LONG made = 0;
  Bool measured = true;
  // The increment runs after a failed Init too, so made also counts the failed table, which was
  // constructed and must be destroyed with the rest.
  for (; measured && made < segments; ++made) {
    new (&tables[made]) SplineLengthData();
    measured = tables[made].Init(copy, made);
  }
  if (!measured) {
    for (LONG i = 0; i < made; ++i) tables[i].~SplineLengthData();
    GeFree(tables);
    SplineObject::Free(copy);
    return false;
  }
  spline_ = copy;
  lengths_ = tables;
  segmentCount_ = segments;
  // Without global space the positions stay in the spline's own coordinates under a
  // default-constructed matrix.
  matrix_ = useGlobalSpace ? op->GetMg() : Matrix();
  return true;
}

Real SplineHelp::GetSegmentLength(LONG segment) const {
  if (!spline_ || segment < 0 || segment >= segmentCount_) return 0.0;
  return lengths_[segment].GetLength();
}

// With realOffset, offset is a length, and it is divided by the segment length to get a fraction.
// With smooth, the curve is evaluated at the natural parameter. Otherwise the point is
// interpolated linearly between the ends of the located chord.
Vector SplineHelp::GetPosition(Real offset, LONG segment, Bool smooth, Bool realOffset) const {
  CurveSegment curve;
  if (!spline_ || segment < 0 || segment >= segmentCount_ ||
      !kwhost::internal::GetCurveSegment(*spline_, segment, curve)) {
    return Vector();
  }
  const SplineLengthData& table = lengths_[segment];
  Real f = offset;
  // A zero-length segment maps every length offset to fraction 0.
  if (realOffset) f = table.GetLength() > 0.0 ? offset / table.GetLength() : 0.0;
  Vector local = curve.points[0];
  // A segment with no chords returns its first point, moved by matrix_.
  if (table.chords_ > 0) {
    LONG chord = 0;
    Real along = 0.0;
    table.Locate(f, chord, along);
    if (smooth) {
      local = kwhost::internal::CurvePoint(curve, (chord + along) / table.chords_);
    } else {
      const LONG piece = chord / kChordsPerPiece, step = chord % kChordsPerPiece;
      const Vector a = kwhost::internal::PiecePoint(curve, piece, Real(step) / kChordsPerPiece);
      const Vector b = kwhost::internal::PiecePoint(curve, piece, Real(step + 1) / kChordsPerPiece);
      local = a + (b - a) * along;
    }
  }
  return matrix_ * local;
}
