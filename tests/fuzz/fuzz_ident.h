// The ident in the header of every HyperFile stream the fuzz targets read, so that one seed
// serves several targets.
#pragma once

#include "kwhost/types.h"

namespace kwfuzz {

constexpr LONG kIdent = 0x4b574655;  // "KWFU"

}  // namespace kwfuzz
