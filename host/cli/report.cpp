/*
 * Builds JSON reports of an evaluated scene and stages its meshes as OBJ files. BuildReport
 * records the frame, time, console lines, status and any dialogs, then one ObjectReport per object
 * in tree order; each ObjectReport holds the name, type, global matrix, evaluated points,
 * parameters from ParamsReport and one TagReport per tag. ParamsReport takes one of two paths:
 * primitives list their known parameters by key, other nodes their described parameters by
 * identifier and then, by ID, the container values the description does not show. EvaluatedMeshes
 * and StageObjFiles walk the same tree order, writing one OBJ per object with evaluated points.
 */
#include "report.h"

#include <filesystem>
#include <set>

#include "cli_error.h"
#include "obj_io.h"

namespace kwcli {

namespace {

/// The scene's objects in tree order, including any that plug-ins added.
std::vector<BaseObject*> TreeOrder(BaseDocument* doc) {
  std::vector<BaseObject*> objects;
  for (BaseObject* top = doc->GetFirstObject(); top; top = top->GetNext()) {
    VisitTree(top, [&](BaseObject* op) { objects.push_back(op); });
  }
  return objects;
}

// Vertex maps, edge selections and restrictions get their own fields; any other tag is named by
// its plug-in, else by its numeric type, with its parameters.
Json TagReport(BaseTag* tag) {
  Json j = Json::object();
  j["name"] = tag->GetName();
  switch (tag->GetType()) {
    case Tvertexmap: {
      const auto* map = static_cast<const VariableTag*>(tag);
      Json values = Json::array();
      for (LONG i = 0; i < map->GetDataCount(); ++i) {
        // Each vertex map value is converted to Real for the JSON.
        values.push_back(static_cast<Real>(map->GetDataAddressR()[i]));
      }
      j["type"] = "vertexmap";
      j["values"] = std::move(values);
      break;
    }
    case Tedgeselection: {
      j["type"] = "edgeselection";
      j["edges"] = static_cast<const SelectionTag*>(tag)->GetBaseSelect()->GetAll();
      break;
    }
    case Trestriction:
      j["type"] = "restriction";
      // The restriction's map name is the string at container ID 1.
      j["map"] = tag->GetDataInstance()->GetString(1);
      break;
    default: {
      const kwhost::PluginInfo* info = kwhost::FindPlugin(tag->GetType());
      j["type"] = info ? Json(info->name) : Json(tag->GetType());
      j["params"] = ParamsReport(tag);
      break;
    }
  }
  return j;
}

}  // namespace

Json ParamsReport(BaseList2D* node) {
  Json params = Json::object();
  const BaseContainer* bc = node->GetDataInstance();
  // Objects with a non-empty primitive parameter list report those parameters only.
  if (auto* op = dynamic_cast<BaseObject*>(node);
      op && !PrimitiveParameters(op->GetType()).empty()) {
    for (const PrimitiveParameter& p : PrimitiveParameters(op->GetType())) {
      // The cube's three segment counts sit at three consecutive IDs and are reported as one array
      // under the first one's key, only when the first is present.
      if (op->GetType() == Ocube && p.id == kCubeSegmentsX) {
        if (bc->GetData(p.id)) {
          params[p.key] =
              Json::array({bc->GetLong(p.id), bc->GetLong(p.id + 1), bc->GetLong(p.id + 2)});
        }
      } else if (const GeData* value = bc->GetData(p.id)) {
        params[p.key] = ValueToJson(*value);
      }
    }
    return params;
  }
  Description description;
  DescribeNode(node, description);
  std::set<LONG> described;
  for (const Description::Entry& entry : description.Entries()) {
    // Buttons and separators carry no value and are not recorded as described.
    if (entry.type == DescType::Button || entry.type == DescType::Separator) continue;
    // Recorded before the empty check below, so a described ID with no value is not listed again
    // by the loop over the container.
    described.insert(entry.id.id);
    const GeData value = ValueOrDefault(*bc, entry);
    if (value.GetType() == DataType::None) continue;
    String key = entry.bc.GetString(DESC_IDENT);
    // Entries without an identifier are keyed by their decimal ID.
    if (key.empty()) key = std::to_string(entry.id.id);
    params[key] = ValueToJson(value);
  }
  // Values the container holds that the description does not show now (those of a falloff
  // shape chosen before, those a plug-in keeps for itself) are listed by their IDs.
  for (const auto& [id, value] : bc->Entries()) {
    if (!described.count(id)) params[std::to_string(id)] = ValueToJson(value);
  }
  return params;
}

Json ObjectReport(BaseObject* op) {
  Json j = Json::object();
  j["name"] = op->GetName();
  j["type"] = TypeName(op);
  j["matrix"] = MatrixToJson(op->GetMg());
  // The points are reported as the evaluated object holds them, without applying the matrix.
  if (BaseObject* evaluated = EvaluatedPoints(op)) {
    const auto* points = static_cast<const PointObject*>(evaluated);
    Json list = Json::array();
    for (LONG i = 0; i < points->GetPointCount(); ++i) {
      list.push_back(VectorToJson(points->GetPointR()[i]));
    }
    j["points"] = std::move(list);
  }
  j["params"] = ParamsReport(op);
  Json tags = Json::array();
  for (BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext()) tags.push_back(TagReport(tag));
  j["tags"] = std::move(tags);
  return j;
}

Json BuildReport(const Scene& scene, LONG frame) {
  Json report = Json::object();
  report["frame"] = frame;
  report["time"] = scene.Document()->GetTime().Get();
  report["console"] = kwhost::ConsoleLines();
  report["status"] = kwhost::StatusText();
  // The dialogs key appears only when there was at least one dialog.
  if (!kwhost::Dialogs().empty()) report["dialogs"] = kwhost::Dialogs();
  Json objects = Json::array();
  for (BaseObject* op : TreeOrder(scene.Document())) objects.push_back(ObjectReport(op));
  report["objects"] = std::move(objects);
  return report;
}

std::vector<EvaluatedMesh> EvaluatedMeshes(const Scene& scene) {
  // Plug-ins may have added objects while the scene was evaluated.
  CheckObjFileNames(scene);
  std::vector<EvaluatedMesh> meshes;
  for (BaseObject* op : TreeOrder(scene.Document())) {
    if (BaseObject* evaluated = EvaluatedPoints(op)) {
      meshes.push_back({op, static_cast<PointObject*>(evaluated)});
    }
  }
  return meshes;
}

void StageObjFiles(const Scene& scene, const String& folder, OutputFiles& files, std::ostream& err,
                   bool showProgress) {
  const std::vector<EvaluatedMesh> meshes = EvaluatedMeshes(scene);
  Progress progress(err, showProgress, "writing meshes", static_cast<long long>(meshes.size()));
  LLONG done = 0;
  for (const EvaluatedMesh& mesh : meshes) {
    // Each file is named after its object, with ".obj" added, inside `folder`.
    const String path =
        (std::filesystem::path(folder) / (mesh.object->GetName() + ".obj")).string();
    files.Write(path, FormatObj(mesh.object->GetName(), *mesh.points));
    // Progress counts meshes written, out of the total found.
    progress.Update(++done);
  }
}

}  // namespace kwcli
