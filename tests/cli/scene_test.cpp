// Building documents from JSON scenes: the tree, placement, tags, parameters of every type,
// links and the falloff shape's drag-and-drop check, Shift placement, buttons, and one clear
// message for every malformed scene.
#include "scene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "cli_error.h"
#include "kwtest_plugins.h"
#include "params.h"
#include "render.h"
#include "report.h"
#include "sample.h"
#include "tags/nullpin.h"

namespace kwcli {
namespace {

using ::testing::StartsWith;

// Tests for loading JSON scene text into a host document with ParseScene, and for what the loaded
// scene does: object tree, placement matrices, tags, parameter containers, links, parameter
// reports, drawing, Shift placement, button presses, animation, warnings and error messages. The
// SceneTest fixture loads every scene under the name "scene.json", so expected messages begin with
// that prefix; ErrorOf turns a refused load into its message text. Most tests run a table of cases
// or fill a format string, and print the case with each failed expectation. The last two tests
// make a chosen host allocation fail through kwhost::memory and compare LiveBlocks against a
// baseline to catch leaks.
constexpr LONG kTwirl = 1030430;
// Container id the tests read the Twirl's radius from; the first test checks that the scene key
// "TWIRL_RADIUS" lands under this id.
constexpr LONG TWIRL_RADIUS = 1000;
// Container id of the Mergefield shape's first link, used to read back the link that a scene gives
// as "MERGEFIELD_LINK_A".
constexpr LONG MERGEFIELD_LINK_A = 100000;

/// The scene of the program's documentation: a sheet with a vertex map and an edge
/// selection, a Twirl under it restricted by the map and anchored to a null.
constexpr const char* kMinimalScene = R"({
  "document": {"fps": 25, "minFrame": 0, "maxFrame": 50, "frame": 10, "active": ["Sheet"]},
  "objects": [
    {"name": "Sheet", "type": "polygon",
     "matrix": {"off": [0, 0, 0], "v1": [1, 0, 0], "v2": [0, 1, 0], "v3": [0, 0, 1]},
     "points": [[-100, 0, -100], [100, 0, -100], [100, 0, 100], [-100, 0, 100]],
     "polygons": [[0, 1, 2, 3]],
     "tags": [{"type": "vertexmap", "name": "w", "values": [1, 0.5, 0.5, 1]},
              {"type": "edgeselection", "name": "rowA", "edges": [0, 2]}],
     "children": [
      {"name": "Twirl", "type": "Twirl", "position": [0, 0, 0],
       "params": {"TWIRL_RADIUS": 150, "TWIRL_ANGLE": 1.2, "FALLOFF_MODE": "sphere",
                  "FALLOFF_SIZE": [300, 300, 300], "DEFORMERBASE_MAPNAME": "diff"},
       "tags": [{"type": "restriction", "map": "w"},
                {"type": "Nullpin", "params": {"NULLPIN_LINK": "Pin"}}]}]},
    {"name": "Pin", "type": "null", "position": [50, 0, 0]}]})";

// Every test loads scenes through the two helpers below; only the mesh-file test calls ParseScene
// with a real path.
class SceneTest : public kwtest::PluginTest {
 protected:
  // The fixed name "scene.json" is the prefix ParseScene puts on each message, which is why every
  // expected message in the tables starts with it; ownership of the scene passes to the caller.
  static std::unique_ptr<Scene> Parse(const std::string& text) {
    return ParseScene(text, "scene.json");
  }
  /// The message a malformed scene gives, or "" when it loads.
  static std::string ErrorOf(const std::string& text) {
    // The loaded scene is dropped at once; only CliError is caught, so any other exception escapes
    // and fails the test instead of passing as an empty message.
    try {
      Parse(text);
    } catch (const CliError& e) {
      return e.what();
    }
    // Reached only when the load succeeded, so a case expecting a message fails with "" as its
    // actual text.
    return "";
  }
};

// Loads the documentation scene and checks each part it builds, then checks where the Twirl's
// falloff is placed before and after one evaluation pass.
TEST_F(SceneTest, BuildsTreeTagsLinksAndDocument) {
  const auto scene = Parse(kMinimalScene);
  BaseDocument* sceneDoc = scene->Document();
  BaseObject* sheet = scene->FindObject("Sheet", "test");
  BaseObject* twirl = scene->FindObject("Twirl", "test");
  BaseObject* pin = scene->FindObject("Pin", "test");

  // Top-level objects become siblings in array order and "children" go under their parent: Sheet
  // is first, Pin follows it, and Twirl is Sheet's first child.
  EXPECT_EQ(sceneDoc->GetFirstObject(), sheet);
  EXPECT_EQ(sheet->GetDown(), twirl);
  EXPECT_EQ(sheet->GetNext(), pin);
  EXPECT_EQ(twirl->GetType(), kTwirl);
  EXPECT_EQ(pin->GetMg().off, Vector(50, 0, 0));
  // Objects() holds the objects depth first (Sheet, Twirl, Pin), so index 1 is the Twirl, and its
  // place is the JSON path later messages use.
  ASSERT_EQ(scene->Objects().size(), 3u);
  EXPECT_EQ(scene->Objects()[1].place, "objects[0].children[0]");

  // The document keeps frames as times at its frame rate: maxFrame 50 and frame 10 read back as
  // frames 50 and 10 at 25 fps.
  EXPECT_EQ(sceneDoc->GetFps(), 25);
  EXPECT_EQ(sceneDoc->GetMaxTime().GetFrame(25), 50);
  EXPECT_EQ(sceneDoc->GetTime().GetFrame(25), 10);
  EXPECT_EQ(scene->Frame(), 10);
  // The first name in "active" becomes the document's active object.
  EXPECT_EQ(sceneDoc->GetActiveObject(), sheet);

  // An object of type "polygon" is built as a PolygonObject, so the cast is sound here.
  const auto* points = static_cast<PolygonObject*>(sheet);
  ASSERT_EQ(points->GetPointCount(), 4);
  EXPECT_EQ(points->GetPointR()[2], Vector(100, 0, 100));
  EXPECT_EQ(points->GetPolygonR()[0], CPolygon(0, 1, 2, 3));

  // Tags keep the order of the JSON "tags" array: the vertex map first, the edge selection second.
  const auto* map = static_cast<VariableTag*>(sheet->GetFirstTag());
  ASSERT_EQ(map->GetType(), Tvertexmap);
  EXPECT_EQ(map->GetName(), "w");
  // The map's values are stored as SReal; 1, 0.5 and 0.5 are exact in float, so exact equality
  // holds.
  EXPECT_EQ(std::vector<SReal>(map->GetDataAddressR(), map->GetDataAddressR() + 4),
            (std::vector<SReal>{1.0f, 0.5f, 0.5f, 1.0f}));
  const auto* edges = static_cast<SelectionTag*>(map->GetNext());
  ASSERT_EQ(edges->GetType(), Tedgeselection);
  // Edges are stored as given; by the rule a later error message states (4 × polygon + side), 0
  // and 2 are sides 0 and 2 of polygon 0.
  EXPECT_EQ(edges->GetBaseSelect()->GetAll(), (std::vector<LONG>{0, 2}));

  BaseTag* restriction = twirl->GetFirstTag();
  ASSERT_EQ(restriction->GetType(), Trestriction);
  // The restriction tag stores the name of the vertex map it uses under container id 1.
  EXPECT_EQ(restriction->GetDataInstance()->GetString(1), "w");
  BaseTag* nullpin = restriction->GetNext();
  ASSERT_EQ(nullpin->GetType(), ID_NULLPIN);
  // The Nullpin's "NULLPIN_LINK" names an object; it is stored under id 1000 as a link that
  // resolves through the document to Pin.
  EXPECT_EQ(nullpin->GetDataInstance()->GetLink(1000, sceneDoc), pin);

  const BaseContainer* bc = twirl->GetDataInstance();
  // Named parameters map to container ids: "sphere" becomes FALLOFF_MODE_SPHERE, the size array a
  // Vector, and DEFORMERBASE_MAPNAME is read back from id 200010.
  EXPECT_EQ(bc->GetReal(TWIRL_RADIUS), 150.0);
  EXPECT_EQ(bc->GetLong(FALLOFF_MODE), FALLOFF_MODE_SPHERE);
  EXPECT_EQ(bc->GetVector(FALLOFF_SIZE), Vector(300, 300, 300));
  EXPECT_EQ(bc->GetString(200010), "diff");

  // The program places the Twirl's falloff where the host last placed it: by the Twirl until
  // it deforms, then by the object its anchor links.
  EXPECT_EQ(FalloffPlacement(twirl), twirl);
  // Evaluate runs one pass at the scene's own frame (10); the placement switch below is only seen
  // after it.
  BaseThread thread;
  ASSERT_TRUE(Evaluate(*scene, scene->Frame(), &thread));
  EXPECT_EQ(FalloffPlacement(twirl), pin);
}

TEST_F(SceneTest, PlacesObjectsAsTheHostBuildsMatrices) {
  // π/2 is written through Json::dump so the JSON text carries the full double and the expected
  // matrices match within 1e-12.
  const std::string q = Json(std::numbers::pi / 2).dump();
  struct Case {
    std::string placement;
    Matrix expected;
  } cases[] = {
      {R"("position": [1, 2, 3])",
       Matrix(Vector(1, 2, 3), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1))},
      // Heading turns about Y, pitch about X, bank about Z.
      {R"("rotation": [)" + q + ", 0, 0]",
       Matrix(Vector(), Vector(0, 0, -1), Vector(0, 1, 0), Vector(1, 0, 0))},
      {R"("rotation": [0, )" + q + ", 0]",
       Matrix(Vector(), Vector(1, 0, 0), Vector(0, 0, 1), Vector(0, -1, 0))},
      {R"("rotation": [0, 0, )" + q + "]",
       Matrix(Vector(), Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 1))},
      // H·P·B: the pitch is applied inside the heading.
      {R"("rotation": [)" + q + ", " + q + ", 0]",
       Matrix(Vector(), Vector(0, 0, -1), Vector(1, 0, 0), Vector(0, -1, 0))},
      {R"("position": [1, 2, 3], "scale": [2, 3, 4])",
       Matrix(Vector(1, 2, 3), Vector(2, 0, 0), Vector(0, 3, 0), Vector(0, 0, 4))},
      {R"("scale": 2)", Matrix(Vector(), Vector(2, 0, 0), Vector(0, 2, 0), Vector(0, 0, 2))},
      {R"("matrix": {"off": [5, 0, 0], "v2": [0, 0, 1], "v3": [0, -1, 0]})",
       Matrix(Vector(5, 0, 0), Vector(1, 0, 0), Vector(0, 0, 1), Vector(0, -1, 0))},
  };
  // Each case becomes a one-object scene holding a null with that placement; for example "scale":
  // 2 puts 2 on each of the three axes, and a matrix without "v1" keeps (1, 0, 0).
  for (const Case& c : cases) {
    const auto scene =
        Parse(R"({"objects": [{"name": "N", "type": "null", )" + c.placement + "}]}");
    // The null is at top level, so its local matrix GetMl is also its global one.
    const Matrix m = scene->FindObject("N", "test")->GetMl();
    // The four vectors are compared one by one so a failure names the part: 0 is the offset, 1 to
    // 3 are v1 to v3.
    const Vector* got[] = {&m.off, &m.v1, &m.v2, &m.v3};
    const Vector* want[] = {&c.expected.off, &c.expected.v1, &c.expected.v2, &c.expected.v3};
    for (int k = 0; k < 4; ++k) {
      // The tolerance covers cos(π/2), which is near but not exactly 0 in double.
      EXPECT_TRUE(kwtest::VectorNear(*want[k], *got[k], 1e-12)) << c.placement << " part " << k;
    }
  }
}

// The placement table shows that a heading of π/2 turns local Z into (1, 0, 0), so the child's (0,
// 0, 5) becomes (5, 0, 0) in the parent, plus the parent's offset (10, 0, 0) gives (15, 0, 0).
TEST_F(SceneTest, ChildMatricesAreRelativeToTheParent) {
  const auto scene = Parse(R"({"objects": [
      {"name": "Parent", "type": "null", "position": [10, 0, 0], "rotation": [1.5707963267948966, 0, 0],
       "children": [{"name": "Child", "type": "null", "position": [0, 0, 5]}]}]})");
  EXPECT_TRUE(
      kwtest::VectorNear(Vector(15, 0, 0), scene->FindObject("Child", "t")->GetMg().off, 1e-12));
}

// Primitives take readable keys that map to container ids, and also a numeric id given as a string
// key, which writes that id directly.
TEST_F(SceneTest, PrimitivesTakeFriendlyKeysAndNumericIds) {
  const auto scene = Parse(R"({"objects": [
      {"name": "P", "type": "plane", "params": {"width": 300, "height": 100, "widthSegments": 3,
                                                 "1103": 2}},
      {"name": "C", "type": "cube", "params": {"size": [10, 20, 30], "segments": [1, 2, 3]}},
      {"name": "C1", "type": "cube", "params": {"segments": 4, "1104": 5}},
      {"name": "S", "type": "sphere", "params": {"radius": 50, "segments": 8}}]})");
  const BaseContainer* plane = scene->FindObject("P", "t")->GetDataInstance();
  // For the plane, width goes to 1100, height to 1101, widthSegments to 1102, and "1103" sets 1103
  // itself.
  EXPECT_EQ(plane->GetReal(1100), 300.0);
  EXPECT_EQ(plane->GetReal(1101), 100.0);
  EXPECT_EQ(plane->GetLong(1102), 3);
  EXPECT_EQ(plane->GetLong(1103), 2);
  const BaseContainer* cube = scene->FindObject("C", "t")->GetDataInstance();
  EXPECT_EQ(cube->GetVector(1100), Vector(10, 20, 30));
  // The three segment counts are packed as decimal digits so one comparison checks all three: [1,
  // 2, 3] in 1102 to 1104 gives 123.
  EXPECT_EQ(cube->GetLong(1102) * 100 + cube->GetLong(1103) * 10 + cube->GetLong(1104), 123);
  const BaseContainer* cube1 = scene->FindObject("C1", "t")->GetDataInstance();
  // A single count 4 fills all three fields and "1104": 5 then replaces the last: 4·100 + 4·10 + 5
  // = 445, so the numeric id wins over the spread count.
  EXPECT_EQ(cube1->GetLong(1102) * 100 + cube1->GetLong(1103) * 10 + cube1->GetLong(1104), 445);
  const BaseContainer* sphere = scene->FindObject("S", "t")->GetDataInstance();
  // For the sphere, radius goes to 1110 and segments to 1111.
  EXPECT_EQ(sphere->GetReal(1110), 50.0);
  EXPECT_EQ(sphere->GetLong(1111), 8);
}

// Splines from raw points with interpolation, closing, tangents and segments, and two spline
// generators built from parameters.
TEST_F(SceneTest, SplinesAndSplineGenerators) {
  const auto scene = Parse(R"({"objects": [
      {"name": "L", "type": "spline", "points": [[0, 0, 0], [1, 0, 0], [1, 1, 0]]},
      {"name": "B", "type": "spline", "splineType": "bezier", "closed": true,
       "points": [[0, 0, 0], [10, 0, 0], [10, 10, 0], [0, 10, 0], [5, 5, 5]],
       "tangents": [[[0, -1, 0], [0, 1, 0]], [[-1, 0, 0], [1, 0, 0]], [[0, 0, 0], [0, 0, 0]],
                    [[0, 0, 0], [0, 0, 0]], [[0, 0, -2], [0, 0, 2]]],
       "segments": [4, 1], "position": [0, 7, 0]},
      {"name": "C", "type": "circle", "params": {"radius": 50, "plane": "xz"}},
      {"name": "R", "type": "rectangle", "params": {"width": 30, "height": 20, "2100": 1}}]})");
  const auto* linear = static_cast<SplineObject*>(scene->FindObject("L", "t"));
  // Without "splineType" or "closed" a spline loads as an open linear one, and without "segments"
  // it has zero segments.
  EXPECT_EQ(SPLINETYPE_LINEAR, linear->GetInterpolationType());
  EXPECT_FALSE(linear->IsClosed());
  EXPECT_EQ(3, linear->GetPointCount());
  EXPECT_EQ(0, linear->GetSegmentCount());

  // Five points with one [left, right] tangent pair each; the segments [4, 1] hold all five
  // points, and the whole object is placed at (0, 7, 0).
  const auto* bezier = static_cast<SplineObject*>(scene->FindObject("B", "t"));
  EXPECT_EQ(SPLINETYPE_BEZIER, bezier->GetInterpolationType());
  EXPECT_TRUE(bezier->IsClosed());
  EXPECT_EQ(Vector(5, 5, 5), bezier->GetPointR()[4]);
  EXPECT_EQ((Tangent{Vector(0, 0, -2), Vector(0, 0, 2)}), bezier->GetTangentR()[4]);
  ASSERT_EQ(2, bezier->GetSegmentCount());
  // The first segment holds four points and carries true, the spline's "closed" value.
  EXPECT_EQ((Segment{4, true}), bezier->GetSegmentR()[0]);
  EXPECT_EQ(1, bezier->GetSegmentR()[1].cnt);
  EXPECT_EQ(Vector(0, 7, 0), bezier->GetMg().off);

  BaseObject* circle = scene->FindObject("C", "t");
  EXPECT_EQ(50.0, circle->GetDataInstance()->GetReal(PRIM_CIRCLE_RADIUS));
  // The plane "xz" is stored as 2, matching the error message's order "xy", "zy", "xz" for 0, 1,
  // 2.
  EXPECT_EQ(2, circle->GetDataInstance()->GetLong(PRIM_PLANE));
  // The circle yields a real spline; with radius 50 in the xz plane its first point is (0, 0,
  // -50).
  ASSERT_NE(nullptr, circle->GetRealSpline());
  EXPECT_EQ(Vector(0, 0, -50), circle->GetRealSpline()->GetPointR()[0]);
  const BaseContainer* rectangle = scene->FindObject("R", "t")->GetDataInstance();
  EXPECT_EQ(30.0, rectangle->GetReal(PRIM_RECTANGLE_WIDTH));
  EXPECT_EQ(1, rectangle->GetLong(PRIM_PLANE));
  // "2100": 1 set the rectangle's plane by id, yet the report names it "plane", and width and
  // height come back as reals.
  EXPECT_EQ(ParamsReport(scene->FindObject("R", "t")),
            Json::parse(R"({"width": 30.0, "height": 20.0, "plane": 1})"));
}

// The report writes every parameter in the form the scene takes, so a report's params fed
// back into a scene rebuild the same container.
TEST_F(SceneTest, ReportedParamsLoadBackToTheSameValues) {
  // A Twirl given values of each kind: a real, a choice by label, a bool, a string, a choice, a
  // curve, a link to a tag, a falloff mode, a vector and a bool of the falloff.
  const auto first = Parse(R"({"objects": [
      {"name": "Sheet", "type": "polygon", "points": [[0, 0, 0], [1, 0, 0], [0, 0, 1]],
       "polygons": [[0, 1, 2]], "tags": [{"type": "vertexmap", "name": "old", "values": [0, 0, 0]}],
       "children": [{"name": "Twirl", "type": "Twirl", "params": {
         "TWIRL_RADIUS": 123.456, "TWIRL_REVERSE": "On", "TWIRL_LIMIT": true,
         "DEFORMERBASE_MAPNAME": "m", "DEFORMERBASE_MAPMODE": "Angle",
         "DEFORMERBASE_MAPCURVE": {"knots": [[1, 0.5], [0, 0.25]]},
         "DEFORMERBASE_MAPLINK": {"object": "Sheet", "tag": "old"},
         "FALLOFF_MODE": "box", "FALLOFF_SIZE": [1, 2, 3], "FALLOFF_INVERT": true}}]}]})");
  BaseObject* twirl = first->FindObject("Twirl", "t");
  const Json params = ParamsReport(twirl);
  // The choice label "On" is reported as its integer 1.
  EXPECT_EQ(params["TWIRL_REVERSE"], 1);
  EXPECT_EQ(params["DEFORMERBASE_MAPLINK"], Json::parse(R"({"object": "Sheet", "tag": "old"})"));
  // Curve knots are reported sorted by their first coordinate: [[1, 0.5], [0, 0.25]] comes back as
  // [[0.0, 0.25], [1.0, 0.5]].
  EXPECT_EQ(params["DEFORMERBASE_MAPCURVE"],
            Json::parse(R"({"knots": [[0.0, 0.25], [1.0, 0.5]]})"));

  // The second scene repeats Sheet and its "old" map, so the reported link {"object": "Sheet",
  // "tag": "old"} resolves again.
  Json scene = Json::parse(R"({"objects": [
      {"name": "Sheet", "type": "polygon", "points": [[0, 0, 0], [1, 0, 0], [0, 0, 1]],
       "polygons": [[0, 1, 2]], "tags": [{"type": "vertexmap", "name": "old", "values": [0, 0, 0]}],
       "children": [{"name": "Twirl", "type": "Twirl"}]}]})");
  // The report is fed in unchanged as the Twirl's params.
  scene["objects"][0]["children"][0]["params"] = params;
  const auto second = Parse(scene.dump());
  BaseObject* again = second->FindObject("Twirl", "t");
  EXPECT_EQ(ParamsReport(again), params);
  // Every entry of the first container must be present in the rebuilt one; links point into two
  // different documents, so they are compared by the linked node's name and every other value by
  // equality.
  for (const auto& [id, value] : twirl->GetDataInstance()->Entries()) {
    const GeData* copy = again->GetDataInstance()->GetData(id);
    ASSERT_NE(copy, nullptr) << id;
    if (value.GetType() == DataType::Link) {
      EXPECT_EQ(copy->GetBaseLink()->GetNode()->GetName(),
                value.GetBaseLink()->GetNode()->GetName());
    } else {
      EXPECT_EQ(*copy, value) << id;
    }
  }
}

// Every parameter a plug-in shows is in the report, with the value the plug-in reads (the
// falloff's unset values as the falloff reads them), and `kwhost params` lists the same
// defaults for a new object.
TEST_F(SceneTest, ReportAndParameterListShowEveryParameter) {
  // Counts checked parameters over all deformers, so the final check fails if the loop compared
  // nothing.
  int listed = 0;
  for (const kwhost::PluginInfo& plugin : kwhost::RegisteredPlugins()) {
    if (plugin.kind != PluginKind::Deformer) continue;
    SCOPED_TRACE(plugin.name);
    // The plug-in name is passed through Json::dump so it arrives quoted as a JSON string.
    const auto scene =
        Parse(R"({"objects": [{"name": "D", "type": )" + Json(plugin.name).dump() + "}]}");
    const Json params = ParamsReport(scene->FindObject("D", "t"));
    const std::vector<PluginParameters> list = ListParameters(plugin.name);
    // A plug-in name matches exactly one entry of ListParameters.
    ASSERT_EQ(list.size(), 1u);
    for (const ParameterInfo& p : list.front().parameters) {
      // Buttons hold no value, and a curve whose listed default is null has nothing to compare, so
      // both are skipped.
      if (p.type == "button" || (p.type == "curve" && p.value.is_null())) continue;
      ASSERT_TRUE(params.contains(p.name)) << p.name;
      EXPECT_EQ(params[p.name], p.value) << p.name;
      ++listed;
    }
    // The falloff's unset values are reported as the falloff reads them: strength 1, size 100 on
    // each axis, map mode 0.
    EXPECT_EQ(params["FALLOFF_STRENGTH"], 1.0);
    EXPECT_EQ(params["FALLOFF_SIZE"], Json::parse("[100.0, 100.0, 100.0]"));
    EXPECT_EQ(params["DEFORMERBASE_MAPMODE"], 0);
  }
  EXPECT_GT(listed, 0);

  // ListParameters also takes a numeric id as text; "1031672" resolves to Mergefield, the same id
  // a scene can give as FALLOFF_MODE.
  const std::vector<PluginParameters> shape = ListParameters("1031672");
  ASSERT_EQ(shape.size(), 1u);
  EXPECT_EQ(shape.front().plugin->name, "Mergefield");
  const auto operation =
      std::find_if(shape.front().parameters.begin(), shape.front().parameters.end(),
                   [](const ParameterInfo& p) { return p.name == "MERGEFIELD_OPERATION"; });
  ASSERT_NE(operation, shape.front().parameters.end());
  EXPECT_EQ(operation->type, "choice");
  // Each choice is listed as a [value, label] pair; entry 2 is [2, "Multiply"].
  EXPECT_EQ(operation->range["choices"][2], Json::parse(R"([2, "Multiply"])"));
  // An unknown plug-in name is refused with a CliError.
  EXPECT_THROW(ListParameters("Wobble"), CliError);
}

// What a falloff draws is marked as the falloff's, so pictures give it its own colour; the
// deformer's gizmo and handles are not.
TEST_F(SceneTest, FalloffDrawingIsToldFromTheGizmo) {
  // T is a Twirl with a sphere falloff; B is a standalone falloff object with a box.
  const auto scene = Parse(R"({"objects": [
      {"name": "T", "type": "Twirl", "params": {"FALLOFF_MODE": "sphere"}},
      {"name": "B", "type": "falloff", "params": {"FALLOFF_MODE": "box"}}]})");
  BaseThread thread;
  ASSERT_TRUE(Evaluate(*scene, 0, &thread));
  const BaseObject* twirl = scene->FindObject("T", "t");
  int falloff = 0, gizmo = 0, box = 0;
  // The Twirl's commands are split by their falloff mark; every command of any other object here
  // comes from B, and all of them must be marked.
  for (const DrawCommand& c : CollectDrawing(*scene)) {
    if (c.object == twirl) {
      (c.falloff ? falloff : gizmo)++;
      // Handles belong to the deformer, so they must not carry the falloff mark.
      if (c.kind == DrawCommand::Kind::Handle) EXPECT_FALSE(c.falloff);
    } else {
      EXPECT_TRUE(c.falloff);
      ++box;
    }
  }
  EXPECT_GT(falloff, 0);
  EXPECT_GT(gizmo, 0);
  EXPECT_EQ(box, 12);  // the box's twelve edges
}

// The shape's own link fields appear only once the shape is chosen, whatever the order of
// the keys; links on them are offered to the shape, which refuses what it cannot use.
TEST_F(SceneTest, FalloffShapeFieldsFollowTheModeAndTheShapeChecksLinks) {
  // The first %s is the Twirl's MERGEFIELD_LINK_A and the second is Own's; in both, the link key
  // comes before FALLOFF_MODE, and Own gives the mode as the numeric id while the Twirl gives the
  // name.
  const char* scene = R"({"objects": [
      {"name": "A", "type": "falloff", "params": {"FALLOFF_MODE": "sphere"}},
      {"name": "Chain", "type": "falloff", "params": {"FALLOFF_MODE": "Mergefield"}},
      {"name": "Other", "type": "null"},
      {"name": "Sheet", "type": "plane", "children": [
        {"name": "Twirl", "type": "Twirl",
         "params": {"MERGEFIELD_LINK_A": "%s", "FALLOFF_MODE": "Mergefield"}}]},
      {"name": "Own", "type": "falloff",
       "params": {"MERGEFIELD_LINK_A": "%s", "FALLOFF_MODE": 1031672}}]})";
  auto with = [&](const char* deformerLink, const char* objectLink) {
    // The buffer comfortably holds the template plus the short names used here; snprintf would cut
    // a longer text rather than overflow.
    char text[2048];
    std::snprintf(text, sizeof text, scene, deformerLink, objectLink);
    return std::string(text);
  };
  // A, a sphere falloff object, is accepted as the link target for both the deformer and the
  // falloff object.
  const auto good = Parse(with("A", "A"));
  for (const char* owner : {"Twirl", "Own"}) {
    const BaseContainer* bc = good->FindObject(owner, "t")->GetDataInstance();
    EXPECT_EQ(bc->GetLong(FALLOFF_MODE), 1031672) << owner;
    EXPECT_EQ(bc->GetLink(MERGEFIELD_LINK_A, good->Document()), good->FindObject("A", "t"));
    // The shape's defaults arrived with the mode.
    EXPECT_EQ(bc->GetLong(200000, -1), 2) << owner;
  }
  // A null is refused; the message gives the path of the deformer's link.
  EXPECT_EQ(ErrorOf(with("Other", "A")),
            "scene.json: objects[3].children[0].params.MERGEFIELD_LINK_A: Mergefield refuses the "
            "link to 'Other'");
  // Chain is itself a Mergefield falloff, and it is refused the same way.
  EXPECT_EQ(ErrorOf(with("Chain", "A")),
            "scene.json: objects[3].children[0].params.MERGEFIELD_LINK_A: Mergefield refuses the "
            "link to 'Chain'");
  // A refusal on the falloff object's own link gives that object's path, objects[4].
  EXPECT_EQ(ErrorOf(with("A", "Chain")),
            "scene.json: objects[4].params.MERGEFIELD_LINK_A: Mergefield refuses the link to "
            "'Chain'");
}

TEST_F(SceneTest, ShiftPlacesANewDeformerOnTheActiveObject) {
  // The first %s fills the "active" list and the second adds keys to the Twirl, such as "shift"
  // and its params.
  const char* scene = R"({"document": {"active": [%s]}, "objects": [
      {"name": "Box", "type": "cube", "position": [10, 20, 30], "rotation": [0.5, 0, 0],
       "params": {"size": [200, 100, 200]}},
      {"name": "Twirl", "type": "Twirl", "position": [-5, 0, 0], %s}]})";
  struct Case {
    const char* active;
    const char* shift;
    Vector offset;
    Real radius;
  } cases[] = {
      {R"("Box")", R"("shift": true)", Vector(10, 20, 30), std::sqrt(100.0 * 100 + 100 * 100)},
      {R"("Box")", R"("shift": false)", Vector(-5, 0, 0), 400.0},
      {"", R"("shift": true)", Vector(-5, 0, 0), 400.0},
      // The scene's own parameters come after the placement.
      {R"("Box")", R"("shift": true, "params": {"TWIRL_RADIUS": 7})", Vector(10, 20, 30), 7.0},
  };
  for (const Case& c : cases) {
    char text[1024];
    std::snprintf(text, sizeof text, scene, c.active, c.shift);
    const auto loaded = Parse(text);
    BaseObject* twirl = loaded->FindObject("Twirl", "t");
    // Only the offset is checked, so Box's rotation of 0.5 is not compared.
    EXPECT_TRUE(kwtest::VectorNear(c.offset, twirl->GetMg().off, 1e-9)) << text;
    EXPECT_NEAR(twirl->GetDataInstance()->GetReal(TWIRL_RADIUS), c.radius, 1e-9) << text;
    // No load leaves a status text behind.
    EXPECT_EQ(kwhost::StatusText(), "");
  }
}

TEST_F(SceneTest, PressingTheCreateMapButtonMakesDifferenceMaps) {
  const auto scene = Parse(kMinimalScene);
  // The same button is pressed twice, once by name and once by its numeric id 210000.
  PressButton(*scene, "Twirl:DEFORMERBASE_CREATEMAP");
  PressButton(*scene, "Twirl:210000");
  BaseObject* sheet = scene->FindObject("Sheet", "t");
  // The second press adds a map named with a ".1" suffix, placed before the first map, and the
  // Twirl's map name (id 200010) follows the newest map.
  EXPECT_EQ(sheet->GetFirstTag()->GetName(), "Twirl.DifferenceMap.1");
  EXPECT_EQ(sheet->GetFirstTag()->GetNext()->GetName(), "Twirl.DifferenceMap");
  EXPECT_EQ(scene->FindObject("Twirl", "t")->GetDataInstance()->GetString(200010),
            "Twirl.DifferenceMap.1");
}

// Each bad press gives its own message and exit status; only the missing OBJECT:BUTTON form is a
// usage error, the rest are input errors.
TEST_F(SceneTest, BadPressesNameTheOption) {
  const auto scene = Parse(kMinimalScene);
  struct Case {
    const char* press;
    const char* message;
    int status;
  } cases[] = {
      {"Twirl", "--press Twirl: expected OBJECT:BUTTON", kExitUsage},
      {"Ghost:1", "--press Ghost:1: no object is named 'Ghost'", kExitInput},
      {"Twirl:NOPE", "--press Twirl:NOPE: Twirl has no parameter 'NOPE'", kExitInput},
      {"Twirl:TWIRL_RADIUS", "--press Twirl:TWIRL_RADIUS: 'TWIRL_RADIUS' is not a button",
       kExitInput},
      {"Pin:1", "--press Pin:1: null has no parameter '1'", kExitInput},
  };
  for (const Case& c : cases) {
    try {
      PressButton(*scene, c.press);
      // Reached only when the press was accepted, which these cases must not allow.
      ADD_FAILURE() << c.press << " was accepted";
    } catch (const CliError& e) {
      EXPECT_EQ(e.what(), std::string(c.message));
      EXPECT_EQ(e.Status(), c.status) << c.press;
    }
  }
}

// Every malformed scene ends with one message naming the file and the place; a message
// ending in "..." is compared up to there.
TEST_F(SceneTest, MalformedScenesNameThePlace) {
  // A sheet of three points and one triangle, spliced into the cases that need a polygon object.
  const std::string sheet =
      R"("name": "Sheet", "type": "polygon", "points": [[0, 0, 0], [1, 0, 0], [0, 0, 1]], "polygons": [[0, 1, 2]])";
  // Wraps text as the inside of the Twirl's "params" object; cases that close the brace early use
  // it to add an "animation" key next to params.
  auto twirl = [](const std::string& params) {
    return R"({"objects": [{"name": "T", "type": "Twirl", "params": {)" + params + "}}]}";
  };
  // Some cases carry worked bounds: with one triangle, edges run 0 to 3 (4 × polygon + side, below
  // 4), and with 3 points a vertex map needs 3 values. FALLOFF_MODE 1030430 is kTwirl, a
  // deformer's type id, not a falloff shape, so it is refused like "cylinder". MERGEFIELD_MIX is
  // unknown on a Twirl whose mode is not Mergefield.
  struct Case {
    std::string scene;
    std::string message;
  } cases[] = {
      {"[]", R"(scene.json: expected a scene object {"document", "objects"})"},
      {R"({"objects": [], "extra": 1})", "scene.json: extra: unknown key"},
      {R"({"objects": {}})", "scene.json: objects: expected an array of objects"},
      {R"({"objects": [{"type": "null"}]})", R"(scene.json: objects[0]: missing "name")"},
      {R"({"objects": [{"name": 3, "type": "null"}]})",
       "scene.json: objects[0].name: expected a string"},
      {R"({"objects": [{"name": "A", "type": "Wobble"}]})",
       "scene.json: objects[0].type: unknown object type 'Wobble' (polygon, null, plane, cube, "
       "sphere, torus, cylinder, falloff, spline, circle, rectangle or a plug-in: ..."},
      {R"({"objects": [{"name": "A", "type": 42}]})",
       "scene.json: objects[0].type: unknown object type 42 ..."},
      {R"({"objects": [{"name": "A", "type": "Mergefield"}]})",
       "scene.json: objects[0].type: 'Mergefield' is a falloff shape: give a falloff object or a "
       "deformer FALLOFF_MODE 'Mergefield'"},
      {R"({"objects": [{"name": "A", "type": "Nullpin"}]})",
       R"(scene.json: objects[0].type: 'Nullpin' is a tag: list it under "tags")"},
      {R"({"objects": [{"name": "A", "type": "null", "colour": 1}]})",
       "scene.json: objects[0].colour: unknown key"},
      {R"({"objects": [{"name": "A", "type": "null", "shift": true}]})",
       "scene.json: objects[0].shift: unknown key"},
      {R"({"objects": [{"name": "A", "type": "null", "position": [1, 2]}]})",
       "scene.json: objects[0].position: expected [x, y, z]"},
      {R"({"objects": [{"name": "A", "type": "null", "matrix": {}, "position": [1, 2, 3]}]})",
       "scene.json: objects[0].matrix: a matrix excludes position, rotation and scale"},
      {R"({"objects": [{"name": "A", "type": "null", "matrix": {"v4": [1, 0, 0]}}]})",
       R"(scene.json: objects[0].matrix: expected {"off", "v1", "v2", "v3"} of [x, y, z])"},
      {R"({"objects": [{"name": "P", "type": "polygon", "points": [[0, 0, 0]], "polygons": [[0, 0, 1]]}]})",
       "scene.json: objects[0].polygons[0][2]: point index 1 out of range (1 points)"},
      {R"({"objects": [{"name": "P", "type": "polygon", "points": [[0, 0, 0]], "polygons": [[0, 0]]}]})",
       "scene.json: objects[0].polygons[0]: expected three or four point indices"},
      {R"({"objects": [{"name": "P", "type": "polygon", "points": [[0, 0, "x"]]}]})",
       "scene.json: objects[0].points[0]: expected [x, y, z]"},
      {R"({"objects": [{"name": "P", "type": "polygon", "file": "m.obj", "points": []}]})",
       R"(scene.json: objects[0].file: "file" excludes "points" and "polygons")"},
      {R"({"objects": [{"name": "P", "type": "polygon", "file": "does-not-exist.obj"}]})",
       "scene.json: objects[0].file: no file 'does-not-exist.obj' (relative to '.')"},
      {R"({"objects": [{"name": "P", "type": "polygon", "file": "/dev/zero"}]})",
       "scene.json: objects[0].file: '/dev/zero' is not a regular file"},
      {twirl(R"("TWIRL_RADIUS": "big")"),
       "scene.json: objects[0].params.TWIRL_RADIUS: expected a number"},
      {twirl(R"("TWIRL_RADUS": 1)"),
       "scene.json: objects[0].params.TWIRL_RADUS: unknown parameter of Twirl"},
      {twirl(R"("99999": 1)"), "scene.json: objects[0].params.99999: unknown parameter of Twirl"},
      {twirl(R"("TWIRL_REVERSE": "sideways")"),
       R"(scene.json: objects[0].params.TWIRL_REVERSE: expected an integer or one of "Off", "On")"},
      {twirl(R"("TWIRL_REVERSE": 0.5)"),
       R"(scene.json: objects[0].params.TWIRL_REVERSE: expected an integer or one of "Off", "On")"},
      {twirl(R"("TWIRL_LIMIT": 1)"),
       "scene.json: objects[0].params.TWIRL_LIMIT: expected true or false"},
      {twirl(R"("DEFORMERBASE_MAPNAME": 5)"),
       "scene.json: objects[0].params.DEFORMERBASE_MAPNAME: expected a string"},
      {twirl(R"("FALLOFF_SIZE": [1, 2])"),
       "scene.json: objects[0].params.FALLOFF_SIZE: expected [x, y, z]"},
      {twirl(R"("DEFORMERBASE_MAPCURVE": {"knots": [[0]]})"),
       R"(scene.json: objects[0].params.DEFORMERBASE_MAPCURVE: expected {"knots": [[x, y], ...]})"},
      {twirl(R"("DEFORMERBASE_CREATEMAP": 1)"),
       "scene.json: objects[0].params.DEFORMERBASE_CREATEMAP: is a button, not a value (press it "
       "with --press)"},
      {twirl(R"("FALLOFF_MODE": "cylinder")"),
       R"(scene.json: objects[0].params.FALLOFF_MODE: expected "infinite", "sphere", "box" or a falloff shape (Fieldwise, Grainfield, Mergefield))"},
      {twirl(R"("FALLOFF_MODE": 1030430)"),
       R"(scene.json: objects[0].params.FALLOFF_MODE: expected "infinite", "sphere", "box" or a falloff shape (Fieldwise, Grainfield, Mergefield))"},
      {twirl(R"("MERGEFIELD_MIX": 1)"),
       "scene.json: objects[0].params.MERGEFIELD_MIX: unknown parameter of Twirl"},
      {twirl(R"("DEFORMERBASE_MAPLINK": 5)"),
       R"(scene.json: objects[0].params.DEFORMERBASE_MAPLINK: expected an object name or {"object": NAME, "tag": TAGNAME})"},
      {R"({"objects": [{"name": "T", "type": "Twirl", "tags": [{"type": "Nullpin", "params": {"NULLPIN_LINK": "Nowhere"}}]}]})",
       "scene.json: objects[0].tags[0].params.NULLPIN_LINK: no object is named 'Nowhere'"},
      {R"({"objects": [{"name": "Pin", "type": "null"}, {"name": "Pin", "type": "null"},
           {"name": "T", "type": "Twirl", "tags": [{"type": "Nullpin", "params": {"NULLPIN_LINK": "Pin"}}]}]})",
       "scene.json: objects[2].tags[0].params.NULLPIN_LINK: 2 objects are named 'Pin' "
       "(objects[0], objects[1]); a link needs a unique name"},
      {R"({"objects": [{)" + sheet + R"(, "children": [{"name": "T", "type": "Twirl",
           "params": {"DEFORMERBASE_MAPLINK": {"object": "Sheet", "tag": "nope"}}}]}]})",
       "scene.json: objects[0].children[0].params.DEFORMERBASE_MAPLINK.tag: 'Sheet' has no tag "
       "named 'nope'"},
      {R"({"objects": [{"name": "T", "type": "Twirl", "tags": [{"type": "Nullpin", "params": {"NULLPIN_LNK": 1}}]}]})",
       "scene.json: objects[0].tags[0].params.NULLPIN_LNK: unknown parameter of Nullpin"},
      {R"({"objects": [{)" + sheet + R"(, "tags": [{"type": "vertexmap", "values": [1, 2]}]}]})",
       "scene.json: objects[0].tags[0].values: expected 3 values, one per point, not 2"},
      {R"({"objects": [{)" + sheet +
           R"(, "tags": [{"type": "vertexmap", "values": [1, 2, "x"]}]}]})",
       "scene.json: objects[0].tags[0].values[2]: expected a number"},
      {R"({"objects": [{"name": "N", "type": "null", "tags": [{"type": "vertexmap", "values": []}]}]})",
       "scene.json: objects[0].tags[0]: vertex maps belong on polygon objects"},
      {R"({"objects": [{)" + sheet + R"(, "tags": [{"type": "edgeselection", "edges": [4]}]}]})",
       "scene.json: objects[0].tags[0].edges[0]: edge 4 out of range (4 * polygon + side, below "
       "4)"},
      {R"({"objects": [{)" + sheet + R"(, "tags": [{"type": "sticker"}]}]})",
       "scene.json: objects[0].tags[0].type: unknown tag type 'sticker' (vertexmap, edgeselection, "
       "restriction or a plug-in tag: Nullpin)"},
      {R"({"objects": [{)" + sheet + R"(, "tags": [{"type": "restriction"}]}]})",
       R"(scene.json: objects[0].tags[0]: missing "map" (the vertex map it names))"},
      {R"({"objects": [{)" + sheet +
           R"(, "tags": [{"type": "restriction", "map": "w", "mode": 1}]}]})",
       "scene.json: objects[0].tags[0].mode: unknown key"},
      {R"({"document": {"fps": 0}})",
       "scene.json: document.fps: expected a frame rate of at least 1"},
      {R"({"document": {"frame": 1.5}})", "scene.json: document.frame: expected an integer"},
      {R"({"document": {"minFrame": 10, "maxFrame": 5}})",
       "scene.json: document.maxFrame: the last frame comes before the first"},
      {R"({"document": {"active": ["Ghost"]}})",
       "scene.json: document.active[0]: no object is named 'Ghost'"},
      {R"({"document": {"speed": 1}})", "scene.json: document.speed: unknown key"},
      {R"({"objects": [{"name": "P", "type": "plane", "params": {"widthSegments": 0}}]})",
       "scene.json: objects[0].params.widthSegments: expected a segment count of at least 1"},
      {R"({"objects": [{"name": "P", "type": "plane", "params": {"width": -1}}]})",
       "scene.json: objects[0].params.width: expected a size of at least 0"},
      {R"({"objects": [{"name": "P", "type": "plane", "params": {"depth": 1}}]})",
       "scene.json: objects[0].params.depth: unknown parameter of plane (width, height, "
       "widthSegments, heightSegments)"},
      {R"({"objects": [{"name": "C", "type": "cube", "params": {"segments": [1, 2]}}]})",
       "scene.json: objects[0].params.segments: expected a segment count or [x, y, z] counts"},
      {R"({"objects": [{"name": "N", "type": "null", "params": {"size": 1}}]})",
       "scene.json: objects[0].params.size: unknown parameter of null"},
      {R"({"objects": [{"name": "N", "type": "null", "params": []}]})",
       "scene.json: objects[0].params: expected an object of parameter values"},
      {R"({"objects": [{"name": "N", "type": "null", "animation": []}]})",
       R"(scene.json: objects[0].animation: expected an object {"position", "rotation", "scale", "params"})"},
      {R"({"objects": [{"name": "N", "type": "null", "animation": {"colour": []}}]})",
       "scene.json: objects[0].animation.colour: unknown key"},
      {R"({"objects": [{"name": "N", "type": "null", "animation": {"position": []}}]})",
       "scene.json: objects[0].animation.position: expected keys [[frame, value], ...]"},
      {R"({"objects": [{"name": "N", "type": "null", "animation": {"position": [[0, [1, 2, 3]], [1]]}}]})",
       "scene.json: objects[0].animation.position[1]: expected a key [frame, value]"},
      {R"({"objects": [{"name": "N", "type": "null", "animation": {"position": [[5, [1, 2, 3]], [1, [0, 0, 0]]]}}]})",
       "scene.json: objects[0].animation.position[1]: keys must come in frame order"},
      {R"({"objects": [{"name": "N", "type": "null", "animation": {"rotation": [[0, 1]]}}]})",
       "scene.json: objects[0].animation.rotation[0][1]: expected [x, y, z]"},
      {R"({"objects": [{"name": "N", "type": "null", "matrix": {}, "animation": {"scale": [[0, 2]]}}]})",
       "scene.json: objects[0].animation.scale: an animated placement needs position, rotation "
       "and scale instead of a matrix"},
      {twirl(R"("TWIRL_RADIUS": 1}, "animation": {"params": {"TWIRL_RADIUS": [[0, "big"]]})"),
       "scene.json: objects[0].animation.params.TWIRL_RADIUS[0][1]: expected a number"},
      {twirl(R"("TWIRL_RADIUS": 1}, "animation": {"params": {"TWIRL_RADUS": [[0, 1]]})"),
       "scene.json: objects[0].animation.params.TWIRL_RADUS: unknown parameter of Twirl"},
      {twirl(R"("TWIRL_RADIUS": 1}, "animation": {"params": {"TWIRL_LIMIT": [[0, true]]})"),
       "scene.json: objects[0].animation.params.TWIRL_LIMIT: only integer, real and vector "
       "parameters can be animated"},
      {R"({"objects": [{"name": "C", "type": "cube", "animation": {"params": {"segments": [[0, 2]]}}}]})",
       "scene.json: objects[0].animation.params.segments: no parameter of cube that can be "
       "animated"},
      {R"({"objects": [{"name": "S", "type": "spline", "splineType": "nurbs"}]})",
       R"(scene.json: objects[0].splineType: expected one of "linear", "cubic", "akima", "bspline", "bezier")"},
      {R"({"objects": [{"name": "S", "type": "spline", "closed": 1}]})",
       "scene.json: objects[0].closed: expected true or false"},
      {R"({"objects": [{"name": "S", "type": "spline", "points": [[0, 0, 0], [1, 0]]}]})",
       "scene.json: objects[0].points[1]: expected [x, y, z]"},
      {R"({"objects": [{"name": "S", "type": "spline", "points": [[0, 0, 0]], "tangents": []}]})",
       "scene.json: objects[0].tangents: expected one [[left], [right]] per point (1)"},
      {R"({"objects": [{"name": "S", "type": "spline", "points": [[0, 0, 0]],
           "tangents": [[[0, 0, 0]]]}]})",
       "scene.json: objects[0].tangents[0]: expected [[x, y, z], [x, y, z]]: the left and the "
       "right handle"},
      {R"({"objects": [{"name": "S", "type": "spline", "points": [[0, 0, 0], [1, 0, 0]],
           "segments": [1, 0]}]})",
       "scene.json: objects[0].segments[1]: expected a point count of at least 1"},
      {R"({"objects": [{"name": "S", "type": "spline", "points": [[0, 0, 0], [1, 0, 0]],
           "segments": [3]}]})",
       "scene.json: objects[0].segments: the segments hold 3 points, the spline has 2"},
      {R"({"objects": [{"name": "S", "type": "spline", "params": {}}]})",
       "scene.json: objects[0].params: unknown key"},
      {R"({"objects": [{"name": "C", "type": "circle", "params": {"plane": "yz"}}]})",
       R"(scene.json: objects[0].params.plane: expected "xy", "zy", "xz" or 0, 1, 2)"},
      {R"({"objects": [{"name": "C", "type": "circle", "params": {"radius": -1}}]})",
       "scene.json: objects[0].params.radius: expected a size of at least 0"},
      {R"({"camera": {"fov": 4}})",
       "scene.json: camera.fov: expected a field of view in radians between 0 and 3.1"},
      {R"({"camera": {"position": [0, 0, 0], "target": [0, 0, 0]}})",
       "scene.json: camera.target: the camera cannot look at its own position"},
  };
  // Each case must be refused; a case that loads gives "" and fails the comparison.
  for (const Case& c : cases) {
    const std::string message = ErrorOf(c.scene);
    // A message ending in "..." stands for a long tail, such as the list of plug-in names, so only
    // the part before the three dots is matched.
    if (c.message.ends_with("...")) {
      EXPECT_THAT(message, StartsWith(c.message.substr(0, c.message.size() - 3))) << c.scene;
    } else {
      EXPECT_EQ(message, c.message) << c.scene;
    }
  }
}

// Keys become the document's animation: each pass sets the placement and the parameters at the
// document's time, linear between keys and held beyond them.
TEST_F(SceneTest, AnimationKeysMoveObjectsAndParameters) {
  // At 10 fps the rest position (0, 5, 0) and scale 2 are given; the null's position and bank, the
  // Twirl's radius and reverse, and the sphere's radius have keys.
  const auto scene = Parse(R"({
    "document": {"fps": 10},
    "objects": [
      {"name": "N", "type": "null", "position": [0, 5, 0], "scale": 2,
       "animation": {"position": [[0, [0, 0, 0]], [10, [100, 0, 0]]],
                     "rotation": [[0, [0, 0, 0]], [20, [0, 0, 3.141592653589793]]]}},
      {"name": "T", "type": "Twirl",
       "animation": {"params": {"TWIRL_RADIUS": [[10, 50], [20, 150]],
                                "TWIRL_REVERSE": [[0, "Off"], [10, "On"]]}}},
      {"name": "S", "type": "sphere", "animation": {"params": {"radius": [[0, 10], [10, 30]]}}}]})");
  BaseObject* null = scene->FindObject("N", "t");
  BaseObject* twirl = scene->FindObject("T", "t");
  BaseObject* sphere = scene->FindObject("S", "t");
  // Container ids read below; the sphere's radius id is the same 1110 the primitive test reads.
  constexpr LONG TWIRL_REVERSE = 1002;
  constexpr LONG kSphereRadius = 1110;
  struct Case {
    LONG frame;
    Real x, radius;
    LONG reverse;
    Real sphereRadius, bank;
  } cases[] = {{-5, 0, 50, 0, 10, 0},
               {5, 50, 50, 1, 20, std::numbers::pi / 4},
               {15, 100, 100, 1, 30, 3 * std::numbers::pi / 4},
               {40, 100, 150, 1, 30, std::numbers::pi}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    BaseThread thread;
    // Each case is a fresh pass at its own frame; the frames are not visited in a chain.
    ASSERT_TRUE(Evaluate(*scene, c.frame, &thread));
    const Matrix m = null->GetMg();
    EXPECT_NEAR(m.off.x, c.x, 1e-9);
    EXPECT_EQ(m.off.y, 0.0);  // the animated position replaces the rest position
    // The bank turns +X towards +Y; the rest scale stays.
    EXPECT_NEAR(m.v1.x, 2 * std::cos(c.bank), 1e-12);
    // With scale 2, v1 is 2·(cos bank, sin bank, 0); at bank π/4 that is about (1.414, 1.414, 0).
    EXPECT_NEAR(m.v1.y, 2 * std::sin(c.bank), 1e-12);
    EXPECT_NEAR(twirl->GetDataInstance()->GetReal(TWIRL_RADIUS), c.radius, 1e-12);
    EXPECT_EQ(twirl->GetDataInstance()->GetLong(TWIRL_REVERSE), c.reverse);
    EXPECT_NEAR(sphere->GetDataInstance()->GetReal(kSphereRadius), c.sphereRadius, 1e-12);
  }
}

// What a reader of any text must survive: numbers beyond a double, nesting without end, and
// long or unprintable texts, each refused (or shown) with a bounded, escaped message.
TEST_F(SceneTest, HostileTextsEndInOneBoundedMessage) {
  // An unclosed run of 100000 brackets; deepClosed is the same run balanced, so the depth limit
  // rather than a syntax error must stop it.
  const std::string deep(100000, '[');
  const std::string deepClosed = deep + std::string(100000, ']');
  // In the control-character case the name's opening quote is column 23 and the 5000 x's fill
  // columns 24 to 5023, so \x01 sits at column 5024, as the expected message says.
  const std::string longName(5000, 'x');
  struct Case {
    std::string scene;
    std::string message;
  } cases[] = {
      {R"({"objects": [{"name": "P", "type": "null", "position": [0, 1e400, 0]}]})",
       "scene.json: objects[0].position[1]: the number 1e400 is beyond the range of a double "
       "(line 1, column 60)"},
      {"{\n\"document\": {\"fps\": -1e400}}",
       "scene.json: document.fps: the number -1e400 is beyond the range of a double (line 2, "
       "column 21)"},
      {R"({"objects": [{"name": "A", "type": )" + deepClosed + "}]}",
       "scene.json: objects[0].type[0][0][0][0][0][0][0][0][0][0]... (256 levels deep): nested "
       "deeper than 256 levels of arrays and objects"},
      {R"({"objects": [{"type": "null", "name": )" + deep + "}]}",
       "scene.json: objects[0].name[0][0][0][0][0][0][0][0][0][0]... (256 levels deep): nested "
       "deeper than 256 levels of arrays and objects"},
      {R"({"objects": [{"name": ")" + longName + "\x01\"}]}",
       "scene.json: malformed JSON: parse error at line 1, column 5024: syntax error while "
       "parsing value - invalid string: control character U+0001 (SOH) must be escaped to "
       "\\u0001; last read: '\"xxxxxxxx..."},
      {R"({"objects": [{"name": "A", "type": [[[1, 2], {"k": "v"}]]}]})",
       R"(scene.json: objects[0].type: unknown object type [[[1,2],{"k":"v"}]] ...)"},
      {R"({"objects": [{"name": "A", "type": ")" + longName + R"("}]})",
       "scene.json: objects[0].type: unknown object type '" + std::string(60, 'x') +
           "... (5000 bytes)' ..."},
      {R"({"objects": [{"name": "A", "type": "null", "co\u0001lour\n": 1}]})",
       "scene.json: objects[0].co\\x01lour\\n: unknown key"},
      {R"({"objects": [{"name": "T", "type": "Twirl", "tags": [{"type": "Nullpin", "params": {"NULLPIN_LINK": "No\twhere"}}]}]})",
       "scene.json: objects[0].tags[0].params.NULLPIN_LINK: no object is named 'No\\twhere'"},
  };
  for (const Case& c : cases) {
    const std::string message = ErrorOf(c.scene);
    if (c.message.ends_with("...")) {
      EXPECT_THAT(message, StartsWith(c.message.substr(0, c.message.size() - 3))) << c.scene;
    } else {
      // Scenes here run to 200000 characters, so only their start is printed on failure.
      EXPECT_EQ(message, c.message) << c.scene.substr(0, 200);
    }
    // Every message, whatever the input, stays under 600 bytes: the deep path stops after ten
    // indices and a long name shows 60 characters and its byte count.
    EXPECT_LT(message.size(), 600u);
  }
}

// An OBJ file a scene names: a fault gives the scene's place and the file's line, in our words.
TEST_F(SceneTest, MeshFileFaultsNameTheSceneAndTheLine) {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("kw-scene-mesh-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "meshes");
  const std::string scene = (folder / "scene.json").string();
  std::ofstream(folder / "meshes" / "zero.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 0\n";
  std::ofstream(folder / "meshes" / "huge.obj") << "v 0 0 0\nv 1e400 0 0\n";
  auto load = [&](const std::string& file) -> std::string {
    try {
      // ParseScene gets the real scene path, so a mesh path is resolved against the scene file's
      // folder rather than '.'.
      ParseScene(R"({"objects": [{"name": "N", "type": "null"},
                                 {"name": "M", "type": "polygon", "file": ")" +
                     file + R"("}]})",
                 scene);
    } catch (const CliError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(load("meshes/zero.obj"),
            scene + ": objects[1].file: " + (folder / "meshes" / "zero.obj").string() +
                ": line 4: point index 0 (the points of a file count from 1)");
  EXPECT_EQ(load("meshes/huge.obj"),
            scene + ": objects[1].file: " + (folder / "meshes" / "huge.obj").string() +
                ": line 2: a coordinate beyond the range of a double");
  // A missing file names the path as written and the folder it was looked up from.
  EXPECT_EQ(load("meshes/gone.obj"), scene +
                                         ": objects[1].file: no file 'meshes/gone.obj' "
                                         "(relative to '" +
                                         folder.string() + "')");
  // Removes the temporary folder and its files.
  std::filesystem::remove_all(folder);
}

// What a host would store but is likely a mistake loads, with one warning line naming the
// place each.
TEST_F(SceneTest, DoubtfulValuesLoadWithAWarningEach) {
  struct Case {
    std::string scene;
    std::vector<std::string> warnings;
  } cases[] = {
      {kMinimalScene, {}},
      {R"({"objects": [{"name": "T", "type": "Twirl", "params": {"TWIRL_EDGE": 7, "TWIRL_RADIUS": -1,
           "TWIRL_REVERSE": 5, "FALLOFF_SIZE": [1, -2, 3]}}]})",
       {"scene.json: objects[0].params.TWIRL_EDGE: warning: the description gives the range 0 to 1 "
        "for this value; kept as given",
        "scene.json: objects[0].params.TWIRL_RADIUS: warning: the description gives at least 0 for "
        "this value; kept as given",
        "scene.json: objects[0].params.TWIRL_REVERSE: warning: 5 is none of the choices \"Off\", "
        "\"On\"; kept as given",
        "scene.json: objects[0].params.FALLOFF_SIZE: warning: the description gives at least 0 for "
        "this value; kept as given"}},
      {R"({"objects": [{"name": "T", "type": "Twirl", "tags": [{"type": "restriction", "map": "w"}]}]})",
       {"scene.json: objects[0].tags[0].map: warning: no vertex map in the scene is named 'w'; the "
        "restriction has no effect without one"}},
      {R"({"document": {"minFrame": 0, "maxFrame": 10, "frame": 11}})",
       {"scene.json: document.frame: warning: frame 11 is outside the frame range 0 to 10"}},
  };
  for (const Case& c : cases) {
    // Each case must load; a refusal would throw out of the loop and fail the test.
    const std::unique_ptr<Scene> scene = Parse(c.scene);
    EXPECT_EQ(scene->Warnings(), c.warnings) << c.scene;
  }
}

TEST_F(SceneTest, MalformedJsonNamesLineAndColumn) {
  EXPECT_THAT(ErrorOf("{\n  \"objects\": [,]\n}"),
              StartsWith("scene.json: malformed JSON: parse error at line 2, column 15"));
}

// Running out of host memory anywhere while a scene is built ends the load with one
// message; the partly built document goes, and nothing leaks.
TEST_F(SceneTest, AllocationFailureAbortsCleanly) {
  // Live host blocks before the loop; each round must end back at this count.
  const LLONG before = kwhost::memory::LiveBlocks();
  for (LLONG n = 1;; ++n) {
    // With n rising by one each round, the failed allocation moves one step further through the
    // load; 0 turns the failure off again.
    kwhost::memory::FailAllocation(n);
    bool loaded = false;
    try {
      // The scene is destroyed at the end of the try block, before the block count is checked.
      const auto scene = Parse(kMinimalScene);
      loaded = true;
    } catch (const CliError& e) {
      // A memory failure ends the load with the host exit status and a message carrying the
      // scene's prefix.
      EXPECT_EQ(e.Status(), kExitHost) << n << ": " << e.what();
      EXPECT_THAT(e.what(), StartsWith("scene.json: ")) << n;
    }
    kwhost::memory::FailAllocation(0);
    ASSERT_EQ(kwhost::memory::LiveBlocks(), before) << "leak when allocation " << n << " failed";
    if (loaded) {
      // Success at n = 1 would mean the load made no host allocation, so nothing was tested.
      EXPECT_GT(n, 1) << "the scene was built without a host allocation";
      break;
    }
    // Bounds the loop in case the load never succeeds.
    ASSERT_LT(n, 10000);
  }
}

// Evaluating and sampling under exhausted memory fail or succeed as a whole; nothing leaks.
TEST_F(SceneTest, EvaluationAndSamplingUnderAllocationFailure) {
  const auto scene = Parse(kMinimalScene);
  BaseObject* twirl = scene->FindObject("Twirl", "t");
  BaseThread first;
  // A first good pass sets up what a pass leaves with the document, so the baseline below includes
  // it.
  ASSERT_TRUE(Evaluate(*scene, 0, &first));
  // What a pass builds stays with the document until the next pass, so each round ends
  // with a good pass and is compared with the state after one.
  const LLONG before = kwhost::memory::LiveBlocks();
  bool evaluated = false, sampled = false, evaluationFailed = false;
  // Runs until one round both evaluates and samples without a failure, so every earlier allocation
  // of both steps has been failed once.
  for (LLONG n = 1; !(evaluated && sampled); ++n) {
    ASSERT_LT(n, 10000);
    // The failure is armed again before sampling so that sampling, too, meets the n-th allocation.
    kwhost::memory::FailAllocation(n);
    BaseThread thread;
    evaluated = Evaluate(*scene, 0, &thread);
    evaluationFailed = evaluationFailed || !evaluated;
    kwhost::memory::FailAllocation(n);
    try {
      // The point (50, 0, 0) is Pin's position, where the first test shows the falloff is placed
      // after a pass, and a whole sample there reads weight 1.
      const std::vector<FalloffSample> samples = SampleFalloff(*scene, twirl, {Vector(50, 0, 0)});
      ASSERT_EQ(samples.size(), 1u);
      EXPECT_EQ(samples[0].weight, 1.0);
      sampled = true;
    } catch (const CliError& e) {
      EXPECT_EQ(e.Status(), kExitHost) << e.what();
      sampled = false;
    }
    kwhost::memory::FailAllocation(0);
    BaseThread again;
    // A good pass after each round rebuilds what a failed pass left, so the block count is
    // compared against the same state as the baseline.
    ASSERT_TRUE(Evaluate(*scene, 0, &again)) << n;
    ASSERT_EQ(kwhost::memory::LiveBlocks(), before) << "leak when allocation " << n << " failed";
  }
  // Fails if no n made evaluation itself fail, which would mean only sampling was tested.
  EXPECT_TRUE(evaluationFailed) << "no pass ran out of memory";
}

}  // namespace
}  // namespace kwcli
