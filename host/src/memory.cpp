// The host allocator: blocks with a small header, tracked per source tag in the allocator's
// books, where the failure injection of the tests (host/app/src/testing.cpp) reaches them.
#include "kwhost/memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "host_internal.h"

using kwhost::internal::AllocatorBooks;

namespace {

// Every block starts with this header; the caller gets the bytes after it. Sixteen bytes keep
// the caller's pointer as aligned as malloc's.
struct BlockHeader {
  LLONG size;
  std::uint32_t tag;    // index into the tag table
  std::uint32_t magic;  // tells a live block from a freed or foreign one
};
static_assert(sizeof(BlockHeader) == 16);

constexpr std::uint32_t kLiveMagic = 0x4b57a11c;
constexpr std::uint32_t kFreedMagic = 0x4b57dead;
// The largest block the host hands out (64 GiB); larger requests are refused rather than
// passed to malloc, where they could only fail.
constexpr LLONG kMaxBlock = LLONG(1) << 36;

// Counts one allocation and answers whether it is to fail. Caller holds the mutex.
bool CountAndCheckFailure(AllocatorBooks& s) {
  ++s.allocations;
  if (s.failAt != 0 && s.allocations == s.failAt) {
    s.failAt = 0;
    return true;
  }
  return s.failFrom != 0 && s.allocations >= s.failFrom;
}

std::uint32_t TagIndex(AllocatorBooks& s, const char* sourceTag) {
  const std::string name = sourceTag ? sourceTag : "";
  auto found = s.tagIndex.find(name);
  if (found != s.tagIndex.end()) return found->second;
  const auto index = static_cast<std::uint32_t>(s.tags.size());
  s.tags.push_back(kwhost::internal::TagStats{name, 0});
  s.tagIndex.emplace(name, index);
  return index;
}

}  // namespace

void* GeAlloc(LLONG size, const char* sourceTag, LONG line) {
  AllocatorBooks& s = kwhost::internal::Books();
  std::uint32_t tag = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (CountAndCheckFailure(s)) return nullptr;
    if (size < 0 || size > kMaxBlock) return nullptr;
    tag = TagIndex(s, sourceTag);
  }
  // A zero-byte request still gets a distinct block, like malloc.
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (!header) return nullptr;
  header->size = size;
  header->tag = tag;
  header->magic = kLiveMagic;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.liveBlocks;
    s.liveBytes += size;
    ++s.tags[tag].liveBlocks;
  }
  return header + 1;
}

void GeFreeRaw(void* block) {
  if (!block) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  if (header->magic != kLiveMagic) {
    // Freeing a block twice or one the host never handed out would corrupt the heap; stop at
    // the fault instead of somewhere later.
    std::fprintf(stderr, "kwhost: GeFree of a block that is not live (%s)\n",
                 header->magic == kFreedMagic ? "freed twice" : "not from GeAlloc");
    std::abort();
  }
  AllocatorBooks& s = kwhost::internal::Books();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.liveBlocks;
    s.liveBytes -= header->size;
    --s.tags[header->tag].liveBlocks;
  }
  header->magic = kFreedMagic;
  std::free(header);
}

namespace kwhost::internal {

AllocatorBooks& Books() {
  static AllocatorBooks* books = new AllocatorBooks;
  return *books;
}

bool TakeAllocation() {
  AllocatorBooks& s = Books();
  std::lock_guard<std::mutex> lock(s.mutex);
  return !CountAndCheckFailure(s);
}

}  // namespace kwhost::internal
