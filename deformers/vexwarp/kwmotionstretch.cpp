#include "deformers/vexwarp/kwmotionstretch.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr const char* kSourceTag = "vexwarp\\source\\kwmotionstretch";
constexpr Real kTwoPi = 2.0 * std::numbers::pi;

// Bytes a cached point takes (three doubles), and the bytes of a megabyte (2^20).
constexpr Real kBytesPerPoint = 24.0;
constexpr Real kBytesPerMegabyte = 1048576.0;

// While caching, every evaluation marks the deformer dirty with these flags (matrix, data and
// cache, 2 | 4 | 16, and the host's 64), so that each pass of the command reaches the capture.
constexpr LONG kCachingDirtyFlags = 86;

constexpr const char* kStatusStart = "Precaching for Ridado Reruvod Deformer: ";
constexpr const char* kStatusEnd = "% complete. Press ESC to cancel.";
constexpr const char* kPointCountError =
    "Ridado Reruvod: The point count of your polygon object has changed, Ridado Reruvod requires "
    "a consistent point count.";
constexpr const char* kMemoryError =
    "Ridado Reruvod: Cinema 4D has run out of memory while caching.";
constexpr const char* kCompleteUpTo = "\n\nYour caches are complete up to frame ";

/// An error of a running Cache command, with the frame the caches reach:
/// trunc(frame rate · seconds of the document's time).
String CachingError(const char* error, const BaseDocument* doc) {
  const Real frame = doc ? std::trunc(doc->GetFps() * doc->GetTime().Get()) : 0.0;
  // Printed rather than converted, so that no time can overflow an integer.
  char number[400];
  std::snprintf(number, sizeof number, "%.0f", frame == 0.0 ? 0.0 : frame);
  return String(error) + kCompleteUpTo + number;
}

/// Whether the user holds Escape down.
Bool EscapePressed() {
  BaseContainer state;
  return GetInputState(BFM_INPUT_KEYBOARD, KEY_ESC, state) && state.GetLong(BFM_INPUT_VALUE) != 0;
}

/// A participant's range for the Cache command: the document's or its own, the end exclusive
/// (one frame past the last frame to cache).
struct CachingRange {
  BaseTime start, end;

  static CachingRange Of(BaseObject* op, const BaseDocument* doc, const BaseTime& step) {
    const BaseContainer* bc = op->GetDataInstance();
    if (bc->GetBool(MOTIONSTRETCH_USEDOCUMENTRANGE)) {
      return {doc->GetMinTime(), doc->GetMaxTime() + step};
    }
    return {bc->GetTime(MOTIONSTRETCH_PRECACHESTART),
            bc->GetTime(MOTIONSTRETCH_PRECACHEEND) + step};
  }
};

KWMotionStretch* StretchOf(GeListNode* node) {
  return node->GetNodeData<KWMotionStretch>();
}

/// One sample of a trail: the cached shape at one time (object-local) and the global matrix it
/// was cached with.
struct TrailSample {
  Vector* points = nullptr;
  Matrix matrix;
};

/// The shapes of one evaluation around the current time, oldest first: sample N is the
/// current shape, N − k the one k frames before, N + k the one k frames after; with them the
/// global unit normals the smear reads. Every buffer goes back when the trail does.
class Trail {
 public:
  explicit Trail(LONG side) : side_(side), count_(2 * side + 1) {}
  ~Trail() {
    for (LONG k = 0; k < count_; ++k) {
      if (samples_) GeFree(samples_[k].points);
      if (normals_) GeFree(normals_[k]);
    }
    GeFree(samples_);
    GeFree(normals_);
    GeFree(weights_);
  }
  Trail(const Trail&) = delete;
  Trail& operator=(const Trail&) = delete;

  LONG Side() const { return side_; }
  LONG Count() const { return count_; }
  /// The current shape's object-local points.
  const Vector* CurrentPoints() const { return samples_[side_].points; }
  /// The current shape's normals.
  const Vector* CurrentNormals() const { return normals_[side_]; }

  /// Looks up every sample: the current one at `now` under `currentPolicy`, the others one
  /// cache frame apart under `neighbourPolicy`. False when memory runs out (the caller made
  /// sure that the cache covers `now`).
  Bool Look(const KWPointCache& cache, const BaseTime& now, LONG frameRate, LONG currentPolicy,
            LONG neighbourPolicy) {
    samples_ = GeAllocArray<TrailSample>(count_, kSourceTag, __LINE__);
    if (!samples_) return false;
    std::uninitialized_fill_n(samples_, count_, TrailSample());
    TrailSample& current = samples_[side_];
    if (!cache.Lookup(now, frameRate, &current.points, &current.matrix, currentPolicy)) {
      return false;
    }
    for (LONG k = 1; k <= side_; ++k) {
      const BaseTime offset(k, cache.GetFrameRate());
      TrailSample& before = samples_[side_ - k];
      TrailSample& after = samples_[side_ + k];
      if (!cache.Lookup(now - offset, frameRate, &before.points, &before.matrix, neighbourPolicy) ||
          !cache.Lookup(now + offset, frameRate, &after.points, &after.matrix, neighbourPolicy)) {
        return false;
      }
    }
    return true;
  }

  /// The global unit normals (with `object`'s polygons) of the current sample, or with
  /// `everySample` of every sample together with the samples' weights. False when memory runs
  /// out.
  Bool ComputeNormals(BaseObject* object, LONG pointCount, Bool everySample) {
    normals_ = GeAllocArray<Vector*>(count_, kSourceTag, __LINE__);
    if (!normals_) return false;
    std::uninitialized_fill_n(normals_, count_, nullptr);
    const LONG first = everySample ? 0 : side_;
    const LONG last = everySample ? count_ - 1 : side_;
    for (LONG k = first; k <= last; ++k) {
      normals_[k] = GeAllocArray<Vector>(pointCount, kSourceTag, __LINE__);
      if (!normals_[k] ||
          !CalcVertexNormals(samples_[k].points, samples_[k].matrix, true, normals_[k], object)) {
        return false;
      }
    }
    if (!everySample) return true;
    weights_ = GeAllocArray<Real>(count_, kSourceTag, __LINE__);
    if (!weights_) return false;
    for (LONG k = 0; k < count_; ++k) {
      weights_[k] = MotionStretchSampleWeight(k, side_);
      weightSum_ += weights_[k];
    }
    return true;
  }

  /// Point `index` of every sample in global space, oldest first, into `trail` (Count()
  /// vectors).
  void Gather(LONG index, Vector* trail) const {
    for (LONG k = 0; k < count_; ++k) trail[k] = samples_[k].matrix * samples_[k].points[index];
  }

  /// Every sample's normals (after `ComputeNormals` of every sample).
  const Vector* const* Normals() const { return normals_; }
  const Real* Weights() const { return weights_; }
  Real WeightSum() const { return weightSum_; }

 private:
  LONG side_;
  LONG count_;
  TrailSample* samples_ = nullptr;
  Vector** normals_ = nullptr;
  Real* weights_ = nullptr;
  Real weightSum_ = 0.0;
};

struct SplineDeleter {
  void operator()(SplineObject* spline) const { SplineObject::Free(spline); }
};
struct LengthDeleter {
  void operator()(SplineLengthData* lengths) const { SplineLengthData::Free(lengths); }
};

/// The point on the trail at fraction `u` of its parameter, pulled in by the thinning, then
/// the share `weight` of the way from `globalPos` to there. `trail` holds the point's samples.
Vector SmearedPoint(const SplineObject& trail, Real u, Real facing, Real length, Real thinning,
                    const Vector& normal, const Vector& globalPos, Real weight) {
  const Vector* t = trail.GetPointR();
  const LONG side = trail.GetPointCount() / 2;
  const Vector onTrail = trail.GetSplinePoint(u, 0);
  const Vector target =
      onTrail - MotionStretchThinning(t[side - 1] - t[side + 1], facing, length, thinning) * normal;
  return globalPos + weight * (target - globalPos);
}

}  // namespace

// Kernels --------------------------------------------------------------------------------------

MotionStretchSettings MotionStretchSettings::Read(const BaseContainer& bc) {
  MotionStretchSettings s;
  s.length = bc.GetReal(MOTIONSTRETCH_LENGTH);
  s.thinning = bc.GetReal(MOTIONSTRETCH_THINNING);
  s.angle = bc.GetReal(MOTIONSTRETCH_ANGLE);
  s.mode = bc.GetLong(MOTIONSTRETCH_MODE);
  s.outOfRange = bc.GetLong(MOTIONSTRETCH_OUTOFRANGE);
  return s;
}

Real MotionStretchLength(const MotionStretchSettings& s) {
  Real h = s.length;
  if (s.mode == MOTIONSTRETCH_MODE_ARCLENGTH) {
    h = s.angle / kTwoPi;
    if (h > MOTIONSTRETCH_MAX_TURNS) return MOTIONSTRETCH_MAX_TURNS;
  }
  // Below the minimum (a NaN included) there would be no sample on either side.
  if (!(h >= MOTIONSTRETCH_MIN_LENGTH)) return MOTIONSTRETCH_MIN_LENGTH;
  return h > MOTIONSTRETCH_MAX_LENGTH ? MOTIONSTRETCH_MAX_LENGTH : h;
}

LONG MotionStretchSide(Real length) {
  return static_cast<LONG>(std::ceil(length * 0.5));
}

Real MotionStretchSampleWeight(LONG k, LONG side) {
  const LONG apart = k > side ? k - side : side - k;
  return SmoothStep(0.0, 1.0, 1.0 / (apart + 1));
}

Real MotionStretchFacingFrames(const Vector* trail, LONG side, const Vector& normal, Real length) {
  Vector tangent = trail[side - 1] - trail[side + 1];
  Normalize(tangent);
  return Dot(tangent, normal) * length / (2 * side + 1);
}

Real MotionStretchFacingArcLength(const Vector* trail, LONG side, const Vector* const* normals,
                                  LONG index, const Real* weights, Real weightSum, Real length) {
  const LONG last = 2 * side;
  Real sum = 0.0;
  for (LONG k = 0; k <= last; ++k) {
    // From the later neighbour to the earlier one; one-sided at both ends.
    Vector tangent = trail[k == 0 ? 0 : k - 1] - trail[k == last ? last : k + 1];
    Normalize(tangent);
    sum += weights[k] * Dot(tangent, normals[k][index]);
  }
  return sum * (length / (last + 1)) / weightSum;
}

Real MotionStretchTrailFraction(Real facing) {
  const Real u = 0.5 - 0.5 * facing;
  if (!(u > 0.0)) return 0.0;
  return u > 1.0 ? 1.0 : u;
}

Real MotionStretchThinning(const Vector& travelled, Real facing, Real length, Real thinning) {
  const Real share = SmoothStep(0.0, 1.0, 0.5 - 0.5 * std::abs(facing));
  return Len(travelled) * (length * 0.5) * share * thinning;
}

String MotionStretchMemoryLabel(LONG frames, LONG points) {
  const Real bytes =
      frames > 0 ? static_cast<Real>(frames) * static_cast<Real>(points) * kBytesPerPoint : 0.0;
  return RealToString(bytes / kBytesPerMegabyte) + "MB";
}

// Host operations ------------------------------------------------------------------------------

Bool KWMotionStretch::Init(GeListNode* node) {
  if (!KWDeformerBase::Init(node)) return false;
  BaseContainer* bc = static_cast<BaseObject*>(node)->GetDataInstance();
  const MotionStretchSettings defaults;
  bc->SetReal(MOTIONSTRETCH_LENGTH, defaults.length);
  bc->SetReal(MOTIONSTRETCH_THINNING, defaults.thinning);
  bc->SetBool(MOTIONSTRETCH_USEDOCUMENTRANGE, true);
  bc->SetString(MOTIONSTRETCH_MEMORY, "");
  bc->SetLong(MOTIONSTRETCH_MODE, defaults.mode);
  bc->SetReal(MOTIONSTRETCH_ANGLE, defaults.angle);
  bc->SetLong(MOTIONSTRETCH_OUTOFRANGE, defaults.outOfRange);
  cachingFrameRate = MOTIONSTRETCH_CACHING_FRAMERATE_DEFAULT;
  ownHandleCount = 0;
  cachingStart = BaseTime();
  cachingEnd = BaseTime();
  cachingActive = false;
  stepCounter = 0;
  lastCapturedStep = -1;
  return true;
}

void KWMotionStretch::Free(GeListNode* node) {
  KWDeformerBase::Free(node);
  cache.Flush();
}

Bool KWMotionStretch::Read(GeListNode* node, HyperFile* hf, LONG level) {
  // The layout changed at disk level 3; levels 0 and 1 kept no cache.
  constexpr LONG kLegacyLevel = 2;
  if (level > kLegacyLevel) return cache.ReadFromFile(hf, PointCacheLayout::kCurrent);
  if (level == kLegacyLevel) return cache.ReadFromFile(hf, PointCacheLayout::kLegacy);
  return true;
}

Bool KWMotionStretch::Write(GeListNode* node, HyperFile* hf) {
  return cache.WriteToFile(hf, PointCacheContent::kFrames);
}

Bool KWMotionStretch::Message(GeListNode* node, LONG type, void* data) {
  auto* op = static_cast<BaseObject*>(node);
  BaseContainer* bc = op->GetDataInstance();
  if (type == MSG_DESCRIPTION_COMMAND && data) {
    const LONG button = static_cast<const DescriptionCommand*>(data)->id.id;
    if (button == MOTIONSTRETCH_PRECACHE) {
      CacheCommand(op);
      return true;
    }
    if (button == MOTIONSTRETCH_CLEARCACHE) {
      cache.Flush();
      bc->SetString(MOTIONSTRETCH_MEMORY, "");
      return true;
    }
  }
  if (type == MSG_DESCRIPTION_VALIDATE) {
    const BaseTime start = bc->GetTime(MOTIONSTRETCH_PRECACHESTART);
    if (bc->GetTime(MOTIONSTRETCH_PRECACHEEND) < start) {
      bc->SetTime(MOTIONSTRETCH_PRECACHEEND, start);
    }
    return true;
  }
  return KWDeformerBase::Message(node, type, data);
}

Bool KWMotionStretch::CopyTo(NodeData* dest, GeListNode* source, GeListNode* destNode, LONG flags,
                             AliasTrans* trans) {
  if (!KWDeformerBase::CopyTo(dest, source, destNode, flags, trans)) return false;
  // Only a copy of the whole document (for rendering, say) needs the frames.
  if (!(flags & COPYFLAGS_DOCUMENT)) return true;
  if (!static_cast<KWMotionStretch*>(dest)->cache.CopyFrom(cache)) return false;
  static_cast<BaseList2D*>(destNode)->GetDataInstance()->SetString(MOTIONSTRETCH_MEMORY, "");
  return true;
}

Bool KWMotionStretch::GetDescription(GeListNode* node, Description* description, LONG& flags) {
  if (!KWDeformerBase::GetDescription(node, description, flags)) return false;
  auto* op = static_cast<BaseList2D*>(node);
  const Bool arcLength =
      op->GetDataInstance()->GetLong(MOTIONSTRETCH_MODE) == MOTIONSTRETCH_MODE_ARCLENGTH;
  ShowParameter(op, description, MOTIONSTRETCH_LENGTH, !arcLength);
  ShowParameter(op, description, MOTIONSTRETCH_ANGLE, arcLength);
  return true;
}

Bool KWMotionStretch::GetDEnabling(GeListNode* node, const DescID& id, const GeData& data,
                                   LONG flags, const BaseContainer* itemdesc) {
  const BaseContainer* bc = static_cast<BaseList2D*>(node)->GetDataInstance();
  const Bool arcLength = bc->GetLong(MOTIONSTRETCH_MODE) == MOTIONSTRETCH_MODE_ARCLENGTH;
  switch (id.id) {
    case MOTIONSTRETCH_PRECACHESTART:
    case MOTIONSTRETCH_PRECACHEEND:
      return !bc->GetBool(MOTIONSTRETCH_USEDOCUMENTRANGE);
    case MOTIONSTRETCH_LENGTH:
      return !arcLength;
    case MOTIONSTRETCH_ANGLE:
      return arcLength;
    default:
      return KWDeformerBase::GetDEnabling(node, id, data, flags, itemdesc);
  }
}

void KWMotionStretch::GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) {
  constexpr Real kHalfSize = 100.0;
  *centre = Vector();
  *halfSize = Vector(kHalfSize);
}

Bool KWMotionStretch::Deform(DeformContext& context) {
  if (!Applies(context) || context.PointCount() <= 0) return true;
  if (cachingActive) return Capture(context);
  return Smear(context, MotionStretchSettings::Read(context.Parameters()));
}

void KWMotionStretch::CheckDirty(BaseObject* op, BaseDocument* doc) {
  KWDeformerBase::CheckDirty(op, doc);
  if (cachingActive) op->SetDirty(kCachingDirtyFlags);
}

Bool KWMotionStretch::Applies(const DeformContext& context) {
  if (!context.IsPolygonObject()) return false;
  BaseObject* parent = context.Deformer()->GetUp();
  if (!parent) {
    // Taken out of the tree while the Cache command runs: nothing more to record.
    cachingActive = false;
    return false;
  }
  BaseObject* candidate = parent->GetDeformCache() ? parent : parent->GetCache();
  return candidate && context.Object() == candidate->GetDeformCache();
}

Bool KWMotionStretch::Capture(DeformContext& context) {
  // Only the frames of this deformer's own range, so that its frames line up with its cache's
  // start even while another participant's larger range drives the command.
  const BaseTime now = context.Time();
  if (now < cachingStart || !(now < cachingEnd)) return true;
  // One frame per pass of the command, whatever else evaluates the document meanwhile.
  if (stepCounter <= lastCapturedStep) return true;
  const LONG pointCount = context.PointCount();
  if (cache.GetFrameCount() > 0 && cache.GetPointCount() >= 0 &&
      cache.GetPointCount() != pointCount) {
    cachingActive = false;
    MessageDialog(CachingError(kPointCountError, context.Document()));
    return true;
  }
  if (!cache.AddFrame(context.Points())) {
    cachingActive = false;
    MessageDialog(CachingError(kMemoryError, context.Document()));
    return false;
  }
  lastCapturedStep = stepCounter;
  return true;
}

Bool KWMotionStretch::Smear(DeformContext& context, const MotionStretchSettings& settings) {
  BaseDocument* doc = context.Document();
  if (!doc) return true;
  const LONG frameRate = doc->GetFps();
  const BaseTime now = context.Time();
  const Bool loop = settings.outOfRange == MOTIONSTRETCH_OUTOFRANGE_LOOP;
  const LONG currentPolicy = loop ? kPointCacheLoop : kPointCacheFail;
  const LONG neighbourPolicy = loop ? kPointCacheLoop : kPointCacheClamp;
  const LONG pointCount = context.PointCount();
  // No recorded shape for this time, or one of another mesh: the object stays as it came.
  if (!cache.Covers(now, frameRate, currentPolicy) || cache.GetPointCount() != pointCount) {
    return true;
  }

  const Real length = MotionStretchLength(settings);
  const Bool arcLength = settings.mode == MOTIONSTRETCH_MODE_ARCLENGTH;
  Trail trail(MotionStretchSide(length));
  if (!trail.Look(cache, now, frameRate, currentPolicy, neighbourPolicy) ||
      !trail.ComputeNormals(context.Object(), pointCount, arcLength)) {
    return false;
  }
  // One curve and one length table serve every point; only their points change.
  const std::unique_ptr<SplineObject, SplineDeleter> spline(
      SplineObject::Alloc(trail.Count(), SPLINETYPE_CUBIC));
  if (!spline) return false;
  std::unique_ptr<SplineLengthData, LengthDeleter> lengths;
  if (arcLength) {
    lengths.reset(SplineLengthData::Alloc());
    // Measured once here so that its table exists before the loop, which only reuses it.
    if (!lengths || !lengths->Init(spline.get(), 0)) return false;
  }
  context.StartFrom(trail.CurrentPoints());

  const Vector* currentNormals = trail.CurrentNormals();
  const LONG side = trail.Side();
  const Real thinning = settings.thinning;
  SplineObject& curve = *spline;
  SplineLengthData* measure = lengths.get();  // mode 1 only
  return ApplyRule(
      context, DifferenceModes::kDistanceOnly,
      [&](LONG i, const Vector& globalPos, Real falloff, Real restriction) -> DeformedPoint {
        const Real weight = falloff * restriction;
        if (weight == 0.0) return {globalPos};
        Vector* samples = curve.GetPointW();
        trail.Gather(i, samples);
        curve.Message(MSG_UPDATE);
        Real facing = 0.0, u = 0.0;
        if (measure) {
          // Reuses the table measured before the loop: no allocation.
          measure->Init(&curve, 0);
          facing = MotionStretchFacingArcLength(samples, side, trail.Normals(), i, trail.Weights(),
                                                trail.WeightSum(), length);
          u = measure->UniformToNatural(MotionStretchTrailFraction(facing));
        } else {
          facing = MotionStretchFacingFrames(samples, side, currentNormals[i], length);
          u = MotionStretchTrailFraction(facing);
        }
        return {
            SmearedPoint(curve, u, facing, length, thinning, currentNormals[i], globalPos, weight)};
      },
      RuleSpace::kGlobal);
}

void KWMotionStretch::BeginCaching(Bool participates, LONG frameRate, const BaseTime& start,
                                   const BaseTime& end) {
  cachingFrameRate = frameRate;
  cachingStart = start;
  cachingEnd = end;
  cachingActive = participates;
  if (participates) cache.Start(frameRate, start);
}

void KWMotionStretch::EndCaching(BaseObject* op) {
  cachingActive = false;
  op->GetDataInstance()->SetString(
      MOTIONSTRETCH_MEMORY, MotionStretchMemoryLabel(cache.GetFrameCount(), cache.GetPointCount()));
}

void KWMotionStretch::CacheCommand(BaseObject* op) {
  BaseDocument* doc = op->GetDocument();
  if (!doc) return;
  const LONG frameRate = doc->GetFps();
  // Without a frame grid the passes would never advance.
  if (frameRate <= 0) return;
  const std::unique_ptr<AtomArray, void (*)(AtomArray*)> list(
      AtomArray::Alloc(), [](AtomArray* array) { AtomArray::Free(array); });
  if (!list) return;
  // The first selected Ridado Reruvod runs the command for every selected one.
  if (!doc->GetActiveObjectsFilter(*list, true, ID_KWMOTIONSTRETCH, NOTOK) ||
      list->GetIndex(0) != op) {
    return;
  }
  for (LONG i = list->GetCount() - 1; i >= 1; --i) {
    auto* other = static_cast<BaseObject*>(list->GetIndex(i));
    if (!other->GetDeformMode()) list->Remove(other);
  }
  Bool others = list->GetCount() > 1;
  // Switched off, this deformer only drives the command for the others.
  const Bool participates = op->GetDeformMode();
  if (!participates && !others) return;

  const BaseTime step(1, frameRate);
  const BaseTime remembered = doc->GetTime();
  const CachingRange own = CachingRange::Of(op, doc, step);
  BeginCaching(participates, frameRate, own.start, own.end);
  BaseTime earliest = own.start;
  BaseTime latest = own.end;
  for (LONG i = 1; i < list->GetCount(); ++i) {
    auto* other = static_cast<BaseObject*>(list->GetIndex(i));
    const CachingRange range = CachingRange::Of(other, doc, step);
    StretchOf(other)->BeginCaching(true, frameRate, range.start, range.end);
    if (range.start < earliest) earliest = range.start;
    if (latest < range.end) latest = range.end;
  }

  for (BaseTime now = earliest; now < latest; now = now + step) {
    const LONG percent =
        static_cast<LONG>(std::trunc(100.0 * (now - earliest).Get() / (latest - earliest).Get()));
    StatusSetBar(percent);
    StatusSetText(kStatusStart + std::to_string(percent) + kStatusEnd);
    doc->SetTime(now);
    const Bool evaluated = doc->ExecutePasses(nullptr, true, true, true, BUILDFLAGS_PLAYBACK);
    DrawViews(DRAWFLAGS_FORCEREDRAW);
    if (!evaluated) {
      // The host could not evaluate this frame, so a participant may have missed it: going on
      // would put every later frame one place too early. A participant whose capture failed
      // has told the user already.
      Bool told = participates && !cachingActive;
      for (LONG i = 1; i < list->GetCount(); ++i)
        told |= !StretchOf(list->GetIndex(i))->cachingActive;
      if (!told) MessageDialog(CachingError(kMemoryError, doc));
      cachingActive = false;
      others = false;
    }
    if (EscapePressed()) {
      cachingActive = false;
      others = false;
    }
    for (LONG i = 1; i < list->GetCount(); ++i) {
      KWMotionStretch* other = StretchOf(list->GetIndex(i));
      ++other->stepCounter;
      // A participant that stopped on an error stops the command.
      if (!other->cachingActive) {
        cachingActive = false;
        others = false;
      }
    }
    ++stepCounter;
    if (!cachingActive && !(!participates && others)) break;
  }

  EndCaching(op);
  for (LONG i = 1; i < list->GetCount(); ++i) {
    GeListNode* other = list->GetIndex(i);
    StretchOf(other)->EndCaching(static_cast<BaseObject*>(other));
  }
  doc->SetTime(remembered);
  doc->ExecutePasses(nullptr, true, true, true, BUILDFLAGS_PLAYBACK);
  DrawViews(DRAWFLAGS_FORCEREDRAW);
  StatusClear();
}

NodeData* KWMotionStretch::Alloc() {
  return NewObj<KWMotionStretch>(kSourceTag, __LINE__);
}
