// Fuzz target: the HyperFile reader on any stream, every value read by the kind its tag
// announces or skipped.
#include <cstddef>
#include <cstdint>

#include "kwhost/c4d.h"
#include "tests/fuzz/fuzz_ident.h"

namespace {

/// Reads the next value, of kind `type`, the way a reader of that kind does.
Bool ReadValue(HyperFile& hf, HYPERFILEVALUE type) {
  switch (type) {
    case HYPERFILEVALUE_LONG: {
      LONG v;
      return hf.ReadLong(&v);
    }
    case HYPERFILEVALUE_LLONG: {
      LLONG v;
      return hf.ReadLLong(&v);
    }
    case HYPERFILEVALUE_REAL: {
      Real v;
      return hf.ReadReal(&v);
    }
    case HYPERFILEVALUE_BOOL: {
      Bool v;
      return hf.ReadBool(&v);
    }
    case HYPERFILEVALUE_TIME: {
      BaseTime v;
      return hf.ReadTime(&v);
    }
    case HYPERFILEVALUE_VECTOR: {
      Vector v;
      return hf.ReadVector(&v);
    }
    case HYPERFILEVALUE_MATRIX: {
      Matrix v;
      return hf.ReadMatrix(&v);
    }
    case HYPERFILEVALUE_STRING: {
      String v;
      return hf.ReadString(&v);
    }
    case HYPERFILEVALUE_MEMORY: {
      void* data = nullptr;
      LLONG size = 0;
      const Bool read = hf.ReadMemory(&data, &size);
      GeFree(data);
      return read;
    }
    case HYPERFILEVALUE_NONE:
      break;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HyperFile hf;
  if (!hf.OpenMemoryRead(kwfuzz::kIdent, data, static_cast<LLONG>(size))) return 0;
  // Alternate reading and skipping, so that both see every kind.
  for (LONG i = 0;; ++i) {
    const HYPERFILEVALUE next = hf.PeekValue();
    if (next == HYPERFILEVALUE_NONE) break;
    if (!(i % 2 == 0 ? ReadValue(hf, next) : hf.SkipValue())) break;
  }
  return 0;
}
