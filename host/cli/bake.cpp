/*
 * Bakes a scene's evaluated point objects over a range of frames. BakeScene evaluates the first
 * frame, writes each point object's rest shape as OBJ text and opens a Pc2Writer for it from a
 * header it builds. It then evaluates each later frame in turn, appends every object's points to
 * its cache, and finishes all caches at the end. BakedObject holds, per object, the object, its
 * point count at the first frame and its writer. EvaluateFrame turns a failed evaluation into a
 * CliError naming the frame.
 */
#include "bake.h"

#include <filesystem>
#include <limits>
#include <memory>

#include "cli_error.h"
#include "obj_io.h"
#include "pc2.h"
#include "report.h"

namespace kwcli {
namespace {

/// One baked object: where its points come from each frame and the cache they go to.
struct BakedObject {
  BaseObject* object = nullptr;
  // The point count seen at the first frame; every later frame must match it, because the PC2
  // header fixes one pointCount for all samples.
  LONG pointCount = 0;
  std::unique_ptr<Pc2Writer> cache;
};

void EvaluateFrame(Scene& scene, LONG frame) {
  BaseThread thread;
  // A fresh BaseThread is made for each frame's evaluation.
  if (!Evaluate(scene, frame, &thread)) {
    throw CliError(kExitHost, scene.File() + ": evaluation failed at frame " +
                                  std::to_string(frame) +
                                  " (a deformer reported failure, the pass was stopped or host "
                                  "memory ran out)");
  }
}

}  // namespace

BakeSummary BakeScene(Scene& scene, const BakeRange& range, const String& folder,
                      OutputFiles& files, std::ostream& err, bool showProgress) {
  // Frames are counted inclusively, with the division truncating: first 0, last 10, step 3 gives
  // 10 / 3 + 1 = 4 frames (0, 3, 6, 9). Widening to LLONG first keeps last - first from
  // overflowing LONG.
  const LLONG frameCount = (static_cast<LLONG>(range.last) - range.first) / range.step + 1;
  // The count is later cast to LONG for summary.frames and the header's sampleCount, so it must
  // fit in 32 bits.
  if (frameCount > std::numeric_limits<std::int32_t>::max()) {
    throw CliError(kExitUsage, "more frames than a point cache can hold; see --from, --to, --step");
  }
  // The first frame is evaluated before the meshes are collected so that EvaluatedMeshes sees its
  // points; the frame loop below skips evaluating it again (i > 0).
  EvaluateFrame(scene, range.first);
  const std::vector<EvaluatedMesh> meshes = EvaluatedMeshes(scene);
  if (meshes.empty()) throw CliError(kExitInput, scene.File() + ": no point objects to bake");

  BakeSummary summary;
  summary.frames = static_cast<LONG>(frameCount);
  summary.objects = static_cast<LONG>(meshes.size());
  std::vector<BakedObject> baked;
  for (const EvaluatedMesh& mesh : meshes) {
    const String name = mesh.object->GetName();
    const String obj = (std::filesystem::path(folder) / (name + ".obj")).string();
    const String pc2 = (std::filesystem::path(folder) / (name + ".pc2")).string();
    const String rest = FormatObj(name, *mesh.points);
    files.Write(obj, rest);
    Pc2Header header;
    header.pointCount = mesh.points->GetPointCount();
    header.startFrame = static_cast<float>(range.first);
    header.sampleRate = static_cast<float>(range.step);
    header.sampleCount = summary.frames;
    baked.push_back({mesh.object, header.pointCount,
                     std::make_unique<Pc2Writer>(files.Reserve(pc2), pc2, header)});
    // The byte total is counted before any frame is appended: the OBJ text as written, plus the
    // whole PC2 size that FileBytes derives from the header alone.
    summary.bytes += rest.size() + Pc2Writer::FileBytes(header);
    summary.written.push_back(obj);
    summary.written.push_back(pc2);
  }

  Progress progress(err, showProgress, "baking", frameCount);
  for (LLONG i = 0; i < frameCount; ++i) {
    // This is computed in LLONG so i * step cannot overflow before the cast. The result never
    // passes range.last.
    const LONG frame = static_cast<LONG>(range.first + i * range.step);
    if (i > 0) EvaluateFrame(scene, frame);
    for (BakedObject& b : baked) {
      auto* points = static_cast<PointObject*>(EvaluatedPoints(b.object));
      const LONG count = points ? points->GetPointCount() : 0;
      // A missing point set, or one whose count differs from the first frame's, stops the bake
      // with the first frame's count and this frame's count in the message.
      if (!points || count != b.pointCount) {
        throw CliError(kExitInput, scene.File() + ": object '" + b.object->GetName() + "' has " +
                                       std::to_string(count) + " points at frame " +
                                       std::to_string(frame) + " and " +
                                       std::to_string(b.pointCount) + " at frame " +
                                       std::to_string(range.first) +
                                       "; a point cache needs the same points in every frame");
      }
      b.cache->Append(points->GetPointR(), count);
    }
    progress.Update(i + 1);
  }
  // This is reached only after every frame of every object was appended.
  for (BakedObject& b : baked) b.cache->Finish();
  return summary;
}

}  // namespace kwcli
