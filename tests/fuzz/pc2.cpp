// Fuzz target: a PC2 point cache parsed from any bytes, then asked for the points at frames
// before, on, between and after its samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cli_error.h"
#include "pc2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kwcli::Pc2Cache cache;
  try {
    cache = kwcli::ParsePc2(std::string_view(reinterpret_cast<const char*>(data), size), "f");
  } catch (const kwcli::CliError&) {
    return 0;
  }
  const kwcli::Pc2Header& header = cache.Header();
  if (header.pointCount < 0 || header.sampleCount < 1) std::abort();
  std::vector<Vector> points(static_cast<std::size_t>(header.pointCount));
  const double start = header.startFrame, rate = header.sampleRate;
  for (double frame :
       {start - 1.0, start, start + rate * 0.5, start + rate * header.sampleCount, -1e300, 1e300}) {
    cache.PointsAtFrame(frame, points.data());
  }
  return 0;
}
