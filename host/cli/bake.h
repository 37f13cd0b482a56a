// Baking: a document's evaluated point objects over a range of frames, written as PC2 point
// caches with the rest shape beside them as OBJ (docs/cli.md, `bake`).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "output.h"
#include "scene.h"

namespace kwcli {

/// The frames to bake: first, first + step, ... up to and including last at most.
struct BakeRange {
  LONG first = 0;
  LONG last = 0;
  LONG step = 1;
};

/// What a bake wrote.
struct BakeSummary {
  LONG frames = 0;
  LONG objects = 0;
  std::uint64_t bytes = 0;
  std::vector<String> written;
};

/// Evaluates `scene` at every frame of `range` and stages, for each object with evaluated
/// points, FOLDER/<name>.pc2 (its object-local points at each frame, start frame `first`,
/// `step` frames per sample) and FOLDER/<name>.obj (its mesh at the first frame) in `files`;
/// the caller commits them. Throws CliError: input for a scene without point objects or a
/// point count that changes during the range (naming the object and frame), host when an
/// evaluation fails or host memory runs out, output when a file cannot be written. Progress
/// goes to `err` when `showProgress`.
BakeSummary BakeScene(Scene& scene, const BakeRange& range, const String& folder,
                      OutputFiles& files, std::ostream& err, bool showProgress);

}  // namespace kwcli
