// Fuzz target: the point cache read from a scene stream in both layouts, then asked for
// lookups on whatever grid the stream held, copied, and written and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "deformers/vexwarp/kw_pointcache.h"
#include "kwhost/c4d.h"
#include "tests/fuzz/fuzz_ident.h"

namespace {

constexpr LONG kPolicies = 4;
constexpr LONG kOtherRate = 24;

/// Every lookup path: the cache's own rate and another, every policy, times on and between
/// the frames, before the start and far past it.
void LookEverywhere(const KWPointCache& cache) {
  const BaseTime start = cache.GetStartTime();
  const BaseTime times[] = {start, start + BaseTime(1, 7), start - BaseTime(3, 2),
                            BaseTime(1000000, 1)};
  for (LONG policy = 0; policy < kPolicies; ++policy) {
    for (LONG rate : {cache.GetFrameRate(), kOtherRate}) {
      for (const BaseTime& t : times) {
        Vector* points = nullptr;
        Matrix mg;
        if (cache.Lookup(t, rate, &points, &mg, policy)) GeFree(points);
      }
    }
  }
}

/// What a cache holds survives writing and reading back.
void CheckRoundTrip(const KWPointCache& cache) {
  HyperFile out;
  if (!out.OpenMemoryWrite(kwfuzz::kIdent) ||
      !cache.WriteToFile(&out, PointCacheContent::kFrames) || !out.Close()) {
    return;  // out of memory
  }
  HyperFile in;
  KWPointCache back;
  if (!in.OpenMemoryRead(kwfuzz::kIdent, out.GetMemory(), out.GetMemorySize()) ||
      !back.ReadFromFile(&in, PointCacheLayout::kCurrent) ||
      back.GetFrameCount() != cache.GetFrameCount() ||
      (cache.GetFrameCount() > 0 && back.GetPointCount() != cache.GetPointCount())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (PointCacheLayout layout : {PointCacheLayout::kCurrent, PointCacheLayout::kLegacy}) {
    HyperFile hf;
    if (!hf.OpenMemoryRead(kwfuzz::kIdent, data, static_cast<LLONG>(size))) return 0;
    KWPointCache cache;
    if (!cache.ReadFromFile(&hf, layout)) continue;
    LookEverywhere(cache);
    KWPointCache copy;
    if (copy.CopyFrom(cache)) LookEverywhere(copy);
    CheckRoundTrip(cache);
  }
  return 0;
}
