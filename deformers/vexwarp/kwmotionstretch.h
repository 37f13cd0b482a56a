// Ridado Reruvod: smears an animated object along its own motion trail. The Cache command plays
// the document through and records the object as it arrives, frame by frame; every evaluation
// then runs a curve through where each point was during the last few frames and will be during
// the next few, and slides the point along it: surfaces facing away from the travel are dragged
// back, surfaces facing it pushed ahead, and the flanks pulled in with the speed.
//
// Every position of the smear is global: the trail's samples are the cached points through the
// matrices they were cached with.
#pragma once

#include <numbers>

#include "deformers/common/kw_deformerbase.h"
#include "deformers/vexwarp/kw_pointcache.h"

constexpr LONG ID_KWMOTIONSTRETCH = 1032036;

constexpr LONG MOTIONSTRETCH_LENGTH = 10002;      ///< real: stretch length in frames (mode 0)
constexpr LONG MOTIONSTRETCH_THINNING = 10003;    ///< real: strength of the flanks' inward pull
constexpr LONG MOTIONSTRETCH_ANGLE = 10004;       ///< real: stretch length in turns · 2π (mode 1)
constexpr LONG MOTIONSTRETCH_MODE = 10100;        ///< integer: one of the modes below
constexpr LONG MOTIONSTRETCH_OUTOFRANGE = 20200;  ///< integer: 3 loops through the cache
constexpr LONG MOTIONSTRETCH_USEDOCUMENTRANGE = 20100;  ///< bool: the Cache command's range
constexpr LONG MOTIONSTRETCH_PRECACHESTART = 20101;     ///< time: own caching start
constexpr LONG MOTIONSTRETCH_PRECACHEEND = 20102;       ///< time: own caching end (inclusive)
constexpr LONG MOTIONSTRETCH_MEMORY = 20002;            ///< string: memory the cache takes
constexpr LONG MOTIONSTRETCH_PRECACHE = 20000;          ///< button: the Cache command
constexpr LONG MOTIONSTRETCH_CLEARCACHE = 20003;        ///< button: empties the cache

/// The trail's own parameter and the current frame's tangent set the smear.
constexpr LONG MOTIONSTRETCH_MODE_FRAMES = 0;
/// The trail's arc length and the tangents of all samples, averaged, set the smear.
constexpr LONG MOTIONSTRETCH_MODE_ARCLENGTH = 1;
/// Times outside the cache loop through it; any other value leaves such times undeformed.
constexpr LONG MOTIONSTRETCH_OUTOFRANGE_LOOP = 3;

/// The frame rate a new deformer records at until the Cache command sets the document's.
constexpr LONG MOTIONSTRETCH_CACHING_FRAMERATE_DEFAULT = 25;
/// Stretch lengths (frames) closer to 0 than this, and negative ones, count as this: every
/// trail has a sample on each side of the current one, and the smear all but vanishes.
constexpr Real MOTIONSTRETCH_MIN_LENGTH = 1e-9;
/// The longest stretch in frames of mode 0 (mode 1 stops at 2): 1000 samples on each side, so
/// that a mistyped length cannot ask for more cached shapes than memory holds.
constexpr Real MOTIONSTRETCH_MAX_LENGTH = 2000.0;
/// The longest stretch of mode 1, in turns.
constexpr Real MOTIONSTRETCH_MAX_TURNS = 2.0;

/// The stretch's parameters, read once per evaluation. The defaults are `Init`'s.
struct MotionStretchSettings {
  Real length = 1.0;                      ///< frames, mode 0
  Real thinning = 0.0;                    ///< q
  Real angle = 2.0 * std::numbers::pi;    ///< radians, mode 1: a full turn is one frame
  LONG mode = MOTIONSTRETCH_MODE_FRAMES;  ///< any value but 1 reads as mode 0
  LONG outOfRange = 0;

  /// The settings stored in a deformer's container (absent values read as 0).
  static MotionStretchSettings Read(const BaseContainer& bc);
};

/// The stretch length h in frames: mode 1 the angle in turns, at most 2; otherwise the length,
/// at most `MOTIONSTRETCH_MAX_LENGTH`. A value below `MOTIONSTRETCH_MIN_LENGTH` (negative, near
/// 0 or not a number) becomes that minimum.
Real MotionStretchLength(const MotionStretchSettings& settings);

/// N, the frames sampled on each side of the current one: ⌈h / 2⌉, at least 1 for every
/// length `MotionStretchLength` gives. The trail has S = 2N + 1 samples.
LONG MotionStretchSide(Real length);

/// The weight ω of trail sample `k` (0 … 2N) in mode 1: SmoothStep(0, 1, 1 / (|N − k| + 1)),
/// 1 at the current sample and smallest at both ends.
Real MotionStretchSampleWeight(LONG k, LONG side);

/// How far the surface at a point faces away from its travel, scaled by h / S (mode 0):
/// d = (unit(T_(N−1) − T_(N+1)) · normal) · h / S. `trail` holds the global samples T_0 … T_2N,
/// oldest first; `normal` is the point's unit normal in the current shape, global. d > 0: the
/// surface faces backwards. A trail that does not move around the current sample gives 0.
Real MotionStretchFacingFrames(const Vector* trail, LONG side, const Vector& normal, Real length);

/// d for mode 1: the tangents D_k = unit(T_(k−1) − T_(k+1)) (one-sided at both ends) against
/// the point's unit normal n_k in each sample, averaged with the weights ω_k (`weights`, their
/// sum `weightSum`), times h / S. `normals[k]` points at sample k's normals (global), of which
/// the point's is `normals[k][index]`.
Real MotionStretchFacingArcLength(const Vector* trail, LONG side, const Vector* const* normals,
                                  LONG index, const Real* weights, Real weightSum, Real length);

/// Where on the trail a point of facing d goes: 0.5 − 0.5·d clamped to [0, 1], as a fraction
/// from the oldest sample (0) to the newest (1); 0.5 is the current sample.
Real MotionStretchTrailFraction(Real facing);

/// How far the thinning pulls a point inwards, against its normal: |travelled| · h/2 ·
/// SmoothStep(0, 1, 0.5 − 0.5·|d|) · q. `travelled` is T_(N−1) − T_(N+1), the way the point
/// went over the two frames around the current one (global); a point whose normal is
/// perpendicular to the motion (d = 0) gets the full share 0.5.
Real MotionStretchThinning(const Vector& travelled, Real facing, Real length, Real thinning);

/// The memory label of a cache of `frames` frames of `points` points: the bytes of its points
/// (frames · points · 24, 0 without frames) in megabytes (bytes / 2^20) as the host writes a
/// number (`RealToString`), followed by "MB".
String MotionStretchMemoryLabel(LONG frames, LONG points);

/// The Ridado Reruvod deformer.
class KWMotionStretch : public KWDeformerBase {
 public:
  KWMotionStretch() : KWDeformerBase(MapLinkConversion::kKeep) {}

  /// A new instance from the host allocator; null when memory is exhausted.
  static NodeData* Alloc();

  /// Base defaults, then the stretch's; caching at 25 fps over 0 .. 0, not active.
  Bool Init(GeListNode* node) override;
  /// Releases the falloff and empties the cache.
  void Free(GeListNode* node) override;
  /// The cache from the scene file: the older layout at disk level 2, the current one from
  /// level 3 on; levels 0 and 1 stored none. False when the stored cache cannot be read.
  Bool Read(GeListNode* node, HyperFile* hf, LONG level) override;
  /// The cache with all its frames.
  Bool Write(GeListNode* node, HyperFile* hf) override;
  /// The Cache command (20000), the Clear-cache command (20003) and the range check
  /// (MSG_DESCRIPTION_VALIDATE: an own start after the own end moves the end to the start);
  /// every other message goes to the base. True.
  Bool Message(GeListNode* node, LONG type, void* data) override;
  /// The base copy; a copy of a whole document (COPYFLAGS_DOCUMENT) takes the cache along and
  /// leaves the copy's memory label empty. False when either fails.
  Bool CopyTo(NodeData* dest, GeListNode* source, GeListNode* destNode, LONG flags,
              AliasTrans* trans) override;
  /// The base description, showing only the length the mode uses.
  Bool GetDescription(GeListNode* node, Description* description, LONG& flags) override;
  /// The own range only without the document's range, each length only in its mode.
  Bool GetDEnabling(GeListNode* node, const DescID& id, const GeData& data, LONG flags,
                    const BaseContainer* itemdesc) override;
  /// Centre 0, half size (100, 100, 100).
  void GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) override;
  /// The base's checks; while caching, dirty at every evaluation so each pass captures.
  void CheckDirty(BaseObject* op, BaseDocument* doc) override;

  const KWPointCache& GetCache() const { return cache; }
  Bool IsCaching() const { return cachingActive; }
  LONG GetCachingFrameRate() const { return cachingFrameRate; }
  BaseTime GetCachingStart() const { return cachingStart; }
  BaseTime GetCachingEnd() const { return cachingEnd; }

 protected:
  /// Captures the object while caching; otherwise smears it from the cached shapes around the
  /// document's time. False when memory runs out.
  Bool Deform(DeformContext& context) override;

 private:
  /// Whether the deformation reaches `context`'s object: a polygon object that is the deform
  /// cache of the deformer's parent or of the polygon object the parent generates.
  Bool Applies(const DeformContext& context);
  /// One frame of the Cache command: the object as it arrives, once per pass.
  Bool Capture(DeformContext& context);
  /// The smear.
  Bool Smear(DeformContext& context, const MotionStretchSettings& settings);
  /// The Cache command, pressed on `op`.
  void CacheCommand(BaseObject* op);
  /// Prepares this deformer for a run of the Cache command at `frameRate` over `start` ..
  /// `end` (exclusive); `participates`: it captures (its cache starts over).
  void BeginCaching(Bool participates, LONG frameRate, const BaseTime& start, const BaseTime& end);
  /// Ends a run: caching stops and `op`'s memory label shows the cache.
  void EndCaching(BaseObject* op);

  KWPointCache cache;
  LONG cachingFrameRate = MOTIONSTRETCH_CACHING_FRAMERATE_DEFAULT;
  BaseTime cachingStart;
  BaseTime cachingEnd;
  Bool cachingActive = false;
  LONG stepCounter = 0;
  LONG lastCapturedStep = -1;
};
