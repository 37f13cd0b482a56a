// The testing hooks of the host: the allocator's counts and the allocations tests make fail,
// and the noise's feature points for brute-force checks.
#include "kwhost/app/testing.h"

#include <mutex>

#include "host_internal.h"

using kwhost::internal::AllocatorBooks;
using kwhost::internal::Books;

namespace kwhost::memory {

LLONG AllocationCount() {
  AllocatorBooks& s = Books();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.allocations;
}

LLONG LiveBlocks() {
  AllocatorBooks& s = Books();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.liveBlocks;
}

LLONG LiveBlocks(const std::string& sourceTag) {
  AllocatorBooks& s = Books();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto found = s.tagIndex.find(sourceTag);
  return found == s.tagIndex.end() ? 0 : s.tags[found->second].liveBlocks;
}

LLONG LiveBytes() {
  AllocatorBooks& s = Books();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.liveBytes;
}

void FailAllocation(LLONG n) {
  AllocatorBooks& s = Books();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failAt = n > 0 ? s.allocations + n : 0;
}

void FailAllocationsFrom(LLONG n) {
  AllocatorBooks& s = Books();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failFrom = n > 0 ? s.allocations + n : 0;
}

}  // namespace kwhost::memory

Vector kwhost::noise::FeatureOffset(LONG seed, LONG type, LLONG x, LLONG y, LLONG z) {
  return kwhost::internal::NoiseFeatureOffset(seed, type, x, y, z);
}
