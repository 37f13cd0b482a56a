// Fuzz target: the OBJ mesh reader on any text. A malformed mesh must end in one CliError,
// and an accepted one must have only polygons whose corners name its points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli_error.h"
#include "obj_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const kwcli::Mesh mesh = kwcli::ParseObj(text, "fuzz.obj");
    const auto count = static_cast<LONG>(mesh.points.size());
    for (const CPolygon& p : mesh.polygons) {
      for (const LONG i : {p.a, p.b, p.c, p.d}) {
        if (i < 0 || i >= count) std::abort();
      }
    }
  } catch (const kwcli::CliError&) {
    // A refused mesh: one message, nothing else.
  }
  return 0;
}
