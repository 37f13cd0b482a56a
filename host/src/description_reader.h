// Reading description resources: res/description/<name>.json (docs/host.md, Resource formats).
#pragma once

#include "kwhost/description.h"

namespace kwhost::internal {

/// Appends the parameters of the description resource `name` in `folder` to `out`, the
/// entries of its includes first. False, with `out` in an unspecified state, when the name
/// is no plain file name, a file is missing or malformed, or the includes form a cycle.
/// Throws only what allocation throws.
Bool ReadDescriptionResource(const String& folder, const String& name, Description& out);

}  // namespace kwhost::internal
