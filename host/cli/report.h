// The JSON report of an evaluated scene and the OBJ files of its point objects.
#pragma once

#include <vector>

#include "output.h"
#include "scene.h"
#include "values.h"

namespace kwcli {

/// The report of the scene as evaluated at `frame`: {"frame", "time", "console", "status",
/// "objects": [{"name", "type", "matrix", "points", "params", "tags"}]}, objects in tree
/// order, values in the scene's JSON forms.
Json BuildReport(const Scene& scene, LONG frame);

/// One object's entry of the report.
Json ObjectReport(BaseObject* op);

/// The parameters `node` holds, under their description names (host primitives under the
/// scene's keys); buttons and separators are left out.
Json ParamsReport(BaseList2D* node);

/// An object with evaluated points and those points (EvaluatedPoints).
struct EvaluatedMesh {
  BaseObject* object = nullptr;
  PointObject* points = nullptr;
};

/// Every object with evaluated points, in tree order. Their names become file names, so they
/// must be usable as such and unique among those objects (CheckObjFileNames); throws CliError
/// (input) otherwise.
std::vector<EvaluatedMesh> EvaluatedMeshes(const Scene& scene);

/// Stages DIR/<name>.obj for every object of EvaluatedMeshes.
/// Progress goes to `err` when `showProgress`.
void StageObjFiles(const Scene& scene, const String& folder, OutputFiles& files, std::ostream& err,
                   bool showProgress);

}  // namespace kwcli
