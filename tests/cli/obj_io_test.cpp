// OBJ meshes: exact coordinates, kept vertex order, triangles and quads, and errors by line.
#include "obj_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "cli_error.h"
#include "kwtest.h"
#include "values.h"

namespace kwcli {
namespace {

// Decimal texts whose nearest double a naive digit-times-power parser misses (as
// tinyobjloader's own parser did).
constexpr const char* kTrickyNumbers[] = {"0.123456789012",         "0.3",
                                          "123456.789012345678",    "2.2250738585072014e-308",
                                          "1.7976931348623157e308", "7.0000000000000009e-3"};

// Each line writes one number three ways, bare, with a leading minus and with a leading plus, so
// signs are read along with the digits. For "0.3" the line is "v 0.3 -0.3 +0.3", which gives one
// point per entry of kTrickyNumbers.
TEST(ObjPrecision, CoordinatesReadAsStrtodsDouble) {
  std::string text;
  for (const char* number : kTrickyNumbers) {
    text += std::string("v ") + number + " -" + number + " +" + number + "\n";
  }
  const Mesh mesh = ParseObj(text, "m.obj");
  ASSERT_EQ(mesh.points.size(), std::size(kTrickyNumbers));
  for (size_t i = 0; i < mesh.points.size(); ++i) {
    // strtod of the same text is the reference, so every coordinate must be the nearest double and
    // not merely close to it.
    const double expected = std::strtod(kTrickyNumbers[i], nullptr);
    EXPECT_EQ(mesh.points[i], Vector(expected, -expected, expected)) << kTrickyNumbers[i];
  }
}

// 1e-400 is below the smallest subnormal, so it must read as zero with its sign kept (-1e-400
// gives -0.0) rather than be refused. 4e-324 rounds to the smallest subnormal.
TEST(ObjPrecision, NumbersTooSmallForADoubleReadAsStrtodHasThem) {
  const Mesh mesh = ParseObj("v 1e-400 -1e-400 4e-324\n", "m.obj");
  ASSERT_EQ(mesh.points.size(), 1u);
  EXPECT_EQ(mesh.points[0], Vector(0.0, -0.0, std::strtod("4e-324", nullptr)));
}

TEST(ObjPrecision, WrittenMeshesReadBackBitForBit) {
  // The points hold a third, a subnormal, negative zero and the most negative finite double, all
  // of which need 17 significant digits or exact exponents to survive. The faces are one quad and
  // one triangle.
  PolygonObject* op = kwtest::MakePolygonObject({{0.1, 0.2, 0.3},
                                                 {1.0 / 3.0, -2.0 / 7.0, 1e-300},
                                                 {123456789.123456789, 5e-324, -0.0},
                                                 {-1.7976931348623157e308, 2, 3}},
                                                {{0, 1, 2, 3}, {3, 2, 1}});
  ASSERT_NE(op, nullptr);
  const String text = FormatObj("Mesh", *op);
  // Faces are written 1-based and in corner order: the quad 0,1,2,3 becomes "f 1 2 3 4" and the
  // triangle 3,2,1 becomes "f 4 3 2", each on its own line.
  EXPECT_THAT(text, ::testing::HasSubstr("\nf 1 2 3 4\nf 4 3 2\n"));
  const Mesh mesh = ParseObj(text, "m.obj");
  ASSERT_EQ(mesh.points.size(), 4u);
  for (LONG i = 0; i < 4; ++i) {
    // memcmp compares the bytes, which == cannot do here because it treats -0.0 and 0.0 as equal.
    EXPECT_EQ(std::memcmp(&mesh.points[i], &op->GetPointR()[i], sizeof(Vector)), 0) << i;
  }
  EXPECT_EQ(mesh.polygons, (std::vector<CPolygon>{CPolygon(0, 1, 2, 3), CPolygon(3, 2, 1)}));
  BaseObject* object = op;
  BaseObject::Free(object);
}

// The report's numbers are written with the shortest text that reads back as the same double
// (nlohmann's Grisu2 form): as exact as the OBJ files' %.17g, and shorter ("0.1", not
// "0.10000000000000001").
TEST(ReportPrecision, NumbersReadBackBitForBit) {
  // 0.083f is a float widened to double, so its shortest exact text is long, unlike the literal
  // 0.083.
  std::vector<double> values = {0.1,
                                0.3,
                                1.0 / 3.0,
                                -2.0 / 7.0,
                                5e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308,
                                -0.0,
                                123456.789012345678,
                                0.083f};
  for (const char* text : kTrickyNumbers) values.push_back(std::strtod(text, nullptr));
  // The fixed seed makes the same 10000 random bit patterns come up on each run. They reach every
  // exponent and many subnormals. NaNs and infinities are dropped because JSON has no number text
  // for them.
  std::mt19937_64 random(7);
  for (int i = 0; i < 10000; ++i) {
    const uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  // The values are written to text and parsed back, so each one crosses the formatter once.
  const Json written = Json::parse(FormatJson(Json(values)));
  ASSERT_EQ(written.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const double back = written[i].get<double>();
    EXPECT_EQ(std::memcmp(&back, &values[i], sizeof back), 0) << values[i];
  }
  // The output ends in a newline, so even a single number is followed by one.
  EXPECT_EQ(FormatJson(Json(0.1)), "0.1\n");
}

TEST(ObjStructure, KeepsVertexOrderAcrossGroupsAndResolvesRelativeIndices) {
  // Comments, mtllib naming a missing file, o and g lines, vt, vn, v/vt/vn corners, a CRLF ending
  // and an l line must add no points or polygons. The points keep file order across the two
  // groups.
  const Mesh mesh = ParseObj(
      "# two groups\nmtllib missing.mtl\no A\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\n"
      "f 1/1/1 2/1/1 3/1/1\ng B\nv 0 1 0\r\nf -4 -2 -1\nl 1 2\n",
      "m.obj");
  EXPECT_EQ(mesh.points, (std::vector<Vector>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  // When "f -4 -2 -1" is read there are four points, so -4, -2 and -1 refer to points 1, 3 and 4,
  // which is 0, 2 and 3 once counted from zero.
  EXPECT_EQ(mesh.polygons, (std::vector<CPolygon>{CPolygon(0, 1, 2), CPolygon(0, 2, 3)}));
}

TEST(ObjStructure, ErrorsNameTheFileAndLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"v 0 0 0\nv 1 x 0\n", "m.obj: line 2: expected three coordinates after 'v'"},
      {"v 0 0\n", "m.obj: line 1: expected three coordinates after 'v'"},
      {"v 0 0 0\nv 1 0 0\nf 1 2\n", "m.obj: line 3: a face needs at least three corners"},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\n\nf 1 2 4\n",
       "m.obj: line 5: vertex index out of range (the file has 3 vertices)"},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 2 0\nf 1 2 3\nf 1 2 3 4 5\n",
       "m.obj: line 7: a face with 5 corners (triangles and quads only)"},
      // The faults an OBJ library would have described in its own words.
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 0\n",
       "m.obj: line 4: point index 0 (the points of a file count from 1)"},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 x/1\n",
       "m.obj: line 4: a face corner is not a point index: 'x/1'"},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3a\n",
       "m.obj: line 4: a face corner is not a point index: '3a'"},
      {"v 0 0 0\nv 1 0 0\nf 1 2 -3\nv 1 1 0\n",
       "m.obj: line 3: vertex index out of range (the file has 3 vertices)"},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 99999999999999999999\n",
       "m.obj: line 4: a face corner is not a point index: '99999999999999999999'"},
      {"v 1e400 0 0\n", "m.obj: line 1: a coordinate beyond the range of a double"},
      {"v 0 -1e400 0\n", "m.obj: line 1: a coordinate beyond the range of a double"},
  };
  for (const Case& c : cases) {
    try {
      ParseObj(c.text, "m.obj");
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const CliError& e) {
      // The whole message must match exactly, and each fault must carry the input exit status.
      EXPECT_EQ(e.what(), std::string(c.message));
      EXPECT_EQ(e.Status(), kExitInput);
    }
  }
}

}  // namespace
}  // namespace kwcli
