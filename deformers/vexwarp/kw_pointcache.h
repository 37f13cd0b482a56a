// The point cache: an object's points and global matrix, frame by frame, on a grid of times.
#pragma once

#include "kwhost/c4d.h"

/// The source tag of every allocation the point cache makes.
constexpr const char* kPointCacheSourceTag = "kw_c4dpluginapi\\source\\pointcache\\kw_pointcache";

/// What `FrameIndex` and `Lookup` do with a time before the first or past the last frame.
/// Any other value fails like `kPointCacheFail`.
constexpr LONG kPointCacheFail = 0;    ///< no answer
constexpr LONG kPointCacheClamp = 1;   ///< the first or the last frame
constexpr LONG kPointCacheClamp2 = 2;  ///< the same as `kPointCacheClamp`
constexpr LONG kPointCacheLoop = 3;    ///< the frames repeat: index modulo the frame count

/// The scene-file layout `ReadFromFile` reads: the current one, or the older one of scenes
/// stored at the deformer's disk level 2.
enum class PointCacheLayout { kCurrent, kLegacy };
/// What `WriteToFile` stores: every frame, or the header alone (the frame count, grid and point
/// count, read back as a usable cache without frames).
enum class PointCacheContent { kFrames, kHeaderOnly };

/// Records how one point object looks over time: per frame its object-local points and its
/// global matrix, frame k at the time start + k / frame rate. Answers where the points were
/// at any time, from the nearest frame or blended between two, and stores itself in a
/// `HyperFile`. Every buffer comes from the host allocator under `kPointCacheSourceTag`.
class KWPointCache {
 public:
  /// An empty cache: no frames, frame rate 1, start 0, not usable.
  KWPointCache();
  /// Releases every frame and both arrays.
  ~KWPointCache();
  KWPointCache(const KWPointCache&) = delete;
  KWPointCache& operator=(const KWPointCache&) = delete;

  /// Empties the cache, then starts a new recording at `startTime` with `frameRate` frames per
  /// second and makes the cache usable.
  void Start(LONG frameRate, const BaseTime& startTime);
  /// Releases every frame (last first) and matrix and sets the start time to 0. Frame rate,
  /// point count and the usable flag stay as they are.
  void Flush();
  /// Appends a copy of `op`'s object-local points and its global matrix as the next frame. The
  /// first frame sets the point count; later frames must have that many points. False, with
  /// the cache as it was, for another point count, a null object or exhausted memory.
  Bool AddFrame(const PointObject* op);

  /// The latest grid time start + k / frame rate (k any integer) at or before `t`, so that
  /// p ≤ t < p + 1 / frame rate. Without a grid (frame rate ≤ 0), or when `t` lies more than
  /// 2^52 frames from the start, `t` itself.
  BaseTime FloorToFrame(const BaseTime& t) const;
  /// The frame at `t`: e = rate · seconds(t) − rate · seconds(start) rounded half up, with
  /// negative fractions rounded toward zero (e = −0.25 gives 0, −1.7 gives −1); then the
  /// out-of-range `policy` applies. False when the policy fails, the cache has no frame or no
  /// grid (frame rate ≤ 0), or e is not a number.
  Bool FrameIndex(const BaseTime& t, LONG policy, LONG* index) const;
  /// The points at `t` for a caller running at `callerFrameRate`: at the cache's own rate the
  /// points of `FrameIndex(t)`; at another rate a blend of the two frames around `t`, in the
  /// object space of the earlier one. `*points` is a new buffer of point-count vectors
  /// (object-local) that the caller releases with `GeFree`; `*matrix` is the global matrix of
  /// the frame the points are expressed in. False, with `*points` null, when the cache is not
  /// usable, has no frame, the policy fails or memory is exhausted.
  Bool Lookup(const BaseTime& t, LONG callerFrameRate, Vector** points, Matrix* matrix,
              LONG policy) const;
  /// Whether `Lookup` with these arguments has an answer when memory does not run out, so that
  /// an owner can tell a time the cache does not cover from exhausted memory.
  Bool Covers(const BaseTime& t, LONG callerFrameRate, LONG policy) const;

  /// Writes the cache: version 0, frame count, and unless that is 0 the point count, start
  /// time, frame rate, the header-only flag and, for `kFrames`, every frame's points followed
  /// by its matrix. False as soon as a write fails.
  Bool WriteToFile(HyperFile* hf, PointCacheContent content) const;
  /// Reads what `WriteToFile` wrote, or the older layout (no version and no header-only flag,
  /// a second time after the start time, an integer after each frame). A
  /// stored frame count of 0 or less leaves the cache untouched. Any failed read, a negative
  /// point count with frames, or more frames than the rest of the stream can hold, flushes the
  /// cache and answers false.
  Bool ReadFromFile(HyperFile* hf, PointCacheLayout layout);
  /// Replaces the content by a copy of `source` and makes the cache usable; the point count
  /// becomes -1 when `source` has no frame. False, with the cache flushed, when memory runs out.
  Bool CopyFrom(const KWPointCache& source);

  LONG GetFrameCount() const { return frames.GetCount(); }
  LONG GetPointCount() const { return pointCount; }
  LONG GetFrameRate() const { return frameRate; }
  BaseTime GetStartTime() const { return startTime; }
  /// Whether `Start`, `ReadFromFile` or `CopyFrom` made the cache answer lookups.
  Bool IsUsable() const { return usable; }

 private:
  /// Which frames answer `Lookup`: frame `*from` blended by `*fraction` towards frame `*to`
  /// (at the cache's own rate a fraction of 0 and the same frame twice). False when there is
  /// no answer.
  Bool LookupFrames(const BaseTime& t, LONG callerFrameRate, LONG policy, LONG* from, LONG* to,
                    Real* fraction) const;
  Bool AppendFrame(Vector* buffer, const Matrix& mg);
  Bool FailAndFlush();

  GeDynamicArray<Vector*> frames;  // owned buffers of pointCount object-local points
  GeDynamicArray<Matrix> matrices;
  LONG pointCount = 0;
  LONG frameRate = 1;
  BaseTime startTime;
  Bool usable = false;
};
