// The built kwhost program end to end: golden scenes, the plug-in listing, OBJ files, the
// report, pictures, samples, and what every failure leaves behind (one message, a status,
// no files).
//
// The golden reports in tests/scenes/<name>.expected.json are compared within a tolerance.
// After a change that is meant to alter them, regenerate them with
//   KW_REGENERATE=1 build/bin/cli_tests --gtest_filter='KwhostProgram.GoldenScenes'
// and review the diff before committing it.
#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "obj_io.h"
#include "output.h"
#include "render.h"
#include "values.h"

namespace kwcli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Golden scenes live in tests/scenes of the source tree; each may have a .args file of extra
// arguments and an .expected.json report beside it. GoldenScenes reads these folders, and so does
// SavedScenesGiveTheSameReport, which also reads the examples folder below.
const fs::path kScenes = fs::path(KW_SOURCE_DIR) / "tests" / "scenes";
const fs::path kExamples = fs::path(KW_SOURCE_DIR) / "examples";

// What one run of the program gave back. status is the exit code, or -1 when the shell did not
// report a normal exit. out and err hold everything the program wrote to standard output and
// standard error.
struct Result {
  int status = -1;
  std::string out, err;
};

// Wraps a string in single quotes for the shell that std::system starts. Each single quote inside
// becomes '\'' (close the quote, add an escaped quote, reopen it), so it's turns into 'it'\''s'.
// Without this, paths with spaces or shell characters would be split or interpreted.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Reads the whole file as bytes. When the file cannot be opened, the stream inserts nothing and
// the result is an empty string, so callers see "" rather than an exception.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own empty folder under the test temp directory, named after the process and
// the test. The program runs as a child process, and the folder is removed again after the test.
class KwhostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process ID keeps builds that run the tests at the same time apart.
    work = fs::path(::testing::TempDir()) /
           ("kwhost-" + std::to_string(::getpid()) + "-" + info->name());
    // Clearing first removes whatever an earlier interrupted run left under the same name, so
    // FilesIn checks start from an empty folder.
    fs::remove_all(work);
    fs::create_directories(work);
  }
  void TearDown() override { fs::remove_all(work); }

  /// Runs the program with the build's plug-ins; standard output and error are captured.
  Result Run(const std::vector<std::string>& args, bool withPlugins = true) {
    // The binary path is the build's directory joined to "/kwhost" by string-literal
    // concatenation. With withPlugins false the caller supplies its own --plugins, as the plug-in
    // folder failure cases do.
    std::string command = Quote(KW_BIN_DIR "/kwhost");
    if (withPlugins) command += " --plugins " + Quote(KW_PLUGIN_DIR);
    for (const std::string& a : args) command += " " + Quote(a);
    const fs::path out = work / "stdout.txt", err = work / "stderr.txt";
    // Both streams go to files in the work folder. Standard input comes from /dev/null, so a
    // program that reads input gets end of file instead of waiting on the terminal.
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
    // std::system returns a wait status, not the exit code. WIFEXITED tells a normal exit from a
    // signal, and WEXITSTATUS extracts the code.
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    // The capture files are deleted before returning so they never show up in FilesIn(work).
    // RendersPngAndSvgOfTheAskedSize depends on this when it expects exactly its two pictures
    // there.
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  /// Every file below `folder`, as paths relative to it.
  static std::vector<std::string> FilesIn(const fs::path& folder) {
    // A folder that does not exist gives an empty list, so "no file left behind" also holds when
    // the program never created the output folder.
    std::vector<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      // Only regular files count, so empty subfolders the program may have made do not fail the
      // checks. Paths are relative, e.g. "sub/a.obj".
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
    }
    // Sorted so the list can be compared with a literal vector regardless of directory iteration
    // order.
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path work;
};

/// The first difference between two reports, numbers within a tolerance; "" when equal.
std::string Difference(const Json& expected, const Json& actual, const std::string& path) {
  // Numbers are checked before the type comparison, so an integer in one report and a floating
  // value in the other still compare by value. The tolerance is 1e-9 absolute plus 1e-9 relative
  // to the expected value, e.g. about 1e-6 for an expected 1000.
  if (expected.is_number() && actual.is_number()) {
    const double e = expected.get<double>(), a = actual.get<double>();
    return std::abs(e - a) <= 1e-9 + 1e-9 * std::abs(e)
               ? ""
               : path + ": expected " + expected.dump() + ", got " + actual.dump();
  }
  // After the number case, a type mismatch (say, a string where an object was expected) is
  // reported at once with both values dumped.
  if (expected.type() != actual.type()) {
    return path + ": expected " + expected.dump() + ", got " + actual.dump();
  }
  // The expected object's keys are walked first, recursing and returning the first difference
  // found. The second pass then reports keys present only in actual, so extra report fields fail
  // the comparison too.
  if (expected.is_object()) {
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key)) return path + "." + key + ": missing";
      const std::string d = Difference(value, actual[key], path + "." + key);
      if (!d.empty()) return d;
    }
    for (const auto& [key, value] : actual.items()) {
      if (!expected.contains(key)) return path + "." + key + ": not expected";
    }
    return "";
  }
  if (expected.is_array()) {
    // Arrays must have the same length before their items are compared in order. Paths grow like
    // report.objects[2].points[0].
    if (expected.size() != actual.size()) {
      return path + ": expected " + std::to_string(expected.size()) + " items, got " +
             std::to_string(actual.size());
    }
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string d =
          Difference(expected[i], actual[i], path + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
    return "";
  }
  // What remains are strings, booleans and null, which must match exactly.
  return expected == actual ? ""
                            : path + ": expected " + expected.dump() + ", got " + actual.dump();
}

/// The extra command-line arguments a golden scene asks for (its .args file, one per line).
std::vector<std::string> ExtraArgs(fs::path scene) {
  // The path is taken by value because replace_extension changes it: "x.json" becomes "x.args". A
  // scene without an .args file gives no extra arguments, because the failed stream yields no
  // lines. Blank lines are skipped.
  std::vector<std::string> args;
  std::ifstream file(scene.replace_extension(".args"));
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) args.push_back(line);
  }
  return args;
}

TEST_F(KwhostProgram, GoldenScenes) {
  // Regeneration happens only when the variable is exactly "1"; any other value compares as usual.
  const bool regenerate =
      std::getenv("KW_REGENERATE") && std::string(std::getenv("KW_REGENERATE")) == "1";
  int scenes = 0;
  for (const auto& entry : fs::directory_iterator(kScenes)) {
    const fs::path scene = entry.path();
    // The expected reports also end in .json, so they must be skipped by their full suffix or they
    // would be run as scenes.
    if (scene.extension() != ".json" || scene.string().ends_with(".expected.json")) continue;
    ++scenes;
    SCOPED_TRACE(scene.filename().string());
    // Every scene writes to the same report path, which each run overwrites.
    const fs::path report = work / "report.json";
    std::vector<std::string> args = {"eval", scene.string(), "--json", report.string()};
    for (const std::string& extra : ExtraArgs(scene)) args.push_back(extra);
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json actual = Json::parse(ReadFile(report));
    fs::path expectedFile = scene;
    expectedFile.replace_extension(".expected.json");
    // In regeneration mode every report is rewritten and nothing is compared, so the test passes
    // whatever changed.
    if (regenerate) {
      std::ofstream(expectedFile) << FormatJson(actual);
      continue;
    }
    // A newly added scene without an expected report fails here instead of passing silently.
    ASSERT_TRUE(fs::exists(expectedFile)) << "no " << expectedFile << "; run with KW_REGENERATE=1";
    // Difference returns "" when the reports match, so a failure prints the first differing path
    // and both values.
    EXPECT_EQ(Difference(Json::parse(ReadFile(expectedFile)), actual, "report"), "");
  }
  // Without this, an empty or misplaced scenes folder would make the loop do nothing and the test
  // pass.
  EXPECT_GE(scenes, 1);
}

// The examples a user is pointed to keep working.
TEST_F(KwhostProgram, ExamplesEvaluateAndRender) {
  int examples = 0;
  for (const auto& entry : fs::directory_iterator(kExamples)) {
    if (entry.path().extension() != ".json") continue;
    ++examples;
    SCOPED_TRACE(entry.path().filename().string());
    // "--json -" sends the report to standard output, which is then parsed directly.
    Result r = Run({"eval", entry.path().string(), "--json", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Json::parse(r.out)["objects"].empty());
    r = Run(
        {"render", entry.path().string(), "--out", (work / "p.png").string(), "--size", "64x48"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // The examples folder must hold at least three scenes, so removing examples by mistake is
  // noticed.
  EXPECT_GE(examples, 3);
}

// The difference-map example as its documentation runs it: the button makes the map, the
// evaluation fills it with how far each point moved (0 where the twist does not reach).
TEST_F(KwhostProgram, DifferenceMapExampleWritesTheMapTheButtonMakes) {
  const std::string scene = (kExamples / "difference_map.json").string();
  Result r = Run({"eval", scene, "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Until the button is pressed, the first object carries no tags at all.
  EXPECT_TRUE(Json::parse(r.out)["objects"][0]["tags"].empty()) << "no map without the button";

  // --press takes an object name and a button parameter of that object, separated by a colon.
  r = Run({"eval", scene, "--press", "Twirl:DEFORMERBASE_CREATEMAP", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json report = Json::parse(r.out);
  const Json& sheet = report["objects"][0];
  ASSERT_EQ(sheet["tags"].size(), 1u);
  // The new tag's name and the deformer's DEFORMERBASE_MAPNAME parameter must agree, which is how
  // the map is tied to the deformer.
  EXPECT_EQ(sheet["tags"][0]["name"], "Twirl.DifferenceMap");
  EXPECT_EQ(report["objects"][1]["params"]["DEFORMERBASE_MAPNAME"], "Twirl.DifferenceMap");
  int moved = 0, still = 0;
  // Every map value must lie in 0 to 1. Both counters must end up above zero, so a map that is all
  // zero or all moved fails.
  for (const Json& v : sheet["tags"][0]["values"]) {
    EXPECT_GE(v.get<double>(), 0.0);
    EXPECT_LE(v.get<double>(), 1.0);
    (v.get<double>() > 0.0 ? moved : still)++;
  }
  EXPECT_GT(moved, 0);
  EXPECT_GT(still, 0);
}

TEST_F(KwhostProgram, PluginsListsEveryRegistration) {
  const Result r = Run({"plugins", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json listing = Json::parse(r.out);
  // Six modules are loaded, each reported as started, with twelve registrations among them.
  ASSERT_EQ(listing["modules"].size(), 6u);
  for (const Json& m : listing["modules"]) EXPECT_TRUE(m["started"].get<bool>()) << m.dump();
  EXPECT_THAT(listing["console"].get<std::vector<std::string>>(),
              ::testing::IsSupersetOf({"Vexwarp v1.05", "Quillform v1.37", "Nullpin v1.00"}));
  ASSERT_EQ(listing["plugins"].size(), 12u);
  std::map<int, Json> byId;
  // Entries are indexed by ID so their order in the listing does not matter. A missing ID yields a
  // default Json through operator[], and the comparison then fails instead of crashing.
  for (const Json& p : listing["plugins"]) byId[p["id"].get<int>()] = p;
  EXPECT_EQ(byId[1030430], Json::parse(R"({"module": "Quillform", "kind": "deformer",
      "id": 1030430, "class": "KWTwirl", "name": "Twirl", "description": "otwirldeformer_kw",
      "icon": "kwtwirl.tif", "flags": 1, "diskLevel": 1})"));
  EXPECT_EQ(byId[1031672]["kind"], "falloff");
  // A registration without an icon or disk level reports the field as null instead of leaving it
  // out.
  EXPECT_EQ(byId[1031672]["icon"], nullptr);
  EXPECT_EQ(byId[1031672]["diskLevel"], nullptr);
  EXPECT_EQ(byId[1030379]["kind"], "tag");
  EXPECT_EQ(byId[1032036]["diskLevel"], 3);

  // The plain-text listing separates columns by runs of spaces, so the regex uses " +" and does
  // not depend on column widths.
  const Result text = Run({"plugins"});
  ASSERT_EQ(text.status, 0);
  EXPECT_THAT(text.out, HasSubstr("Quillform v1.37\n"));
  EXPECT_THAT(text.out, ::testing::ContainsRegex("Quillform +deformer +1030430 +KWTwirl +Twirl "
                                                 "+otwirldeformer_kw +kwtwirl.tif +1 +1\n"));
}

TEST_F(KwhostProgram, ParamsListsEveryPluginsParameters) {
  Result r = Run({"params", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json list = Json::parse(r.out);
  const Json plugins = Json::parse(Run({"plugins", "--json"}).out)["plugins"];
  // The parameter listing must have exactly one entry per registered plug-in.
  ASSERT_EQ(list.size(), plugins.size());
  for (const Json& entry : list) {
    EXPECT_FALSE(entry["parameters"].empty()) << entry["plugin"];
    for (const Json& p : entry["parameters"]) {
      // Every parameter description must carry all six keys, so tools reading the listing can rely
      // on them.
      for (const char* key : {"id", "name", "type", "default", "range", "meaning"}) {
        EXPECT_TRUE(p.contains(key)) << entry["plugin"] << " " << p["name"] << " " << key;
      }
    }
  }
  r = Run({"params", "Twirl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Twirl (deformer, module Quillform, ID 1030430)\n"));
  // The text form shows, per parameter: ID, name, type, default, range and meaning.
  EXPECT_THAT(r.out, ::testing::ContainsRegex("1004 +TWIRL_EDGE +real +0.0 +0 to 1 +Edge"));
  r = Run({"params", "Wobble"});
  // An unknown plug-in name is an input error with status 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("params 'Wobble': no plug-in is registered under that name"));
}

TEST_F(KwhostProgram, ObjFilesHoldTheReportedPoints) {
  const fs::path out = work / "meshes";
  // --out writes one OBJ file per point object, named after the object, and --json writes the
  // report in the same run.
  const Result r = Run({"eval", (kScenes / "primitives.json").string(), "--out", out.string(),
                        "--json", (work / "report.json").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Exactly these three files and no others appear in the output folder.
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"Ball.obj", "Box.obj", "Floor.obj"}));
  EXPECT_THAT(r.out, HasSubstr("wrote " + (out / "Floor.obj").string() + "\n"));
  const Json report = Json::parse(ReadFile(work / "report.json"));
  for (const Json& object : report["objects"]) {
    // Report entries without points are skipped; they have no OBJ file to check.
    if (!object.contains("points")) continue;
    const std::string name = object["name"];
    const Mesh mesh = ReadObj((out / (name + ".obj")).string(), name);
    ASSERT_EQ(mesh.points.size(), object["points"].size()) << name;
    for (size_t i = 0; i < mesh.points.size(); ++i) {
      // Both the OBJ file and the report keep every bit of the evaluated points.
      EXPECT_EQ(mesh.points[i], *VectorFromJson(object["points"][i])) << name << " " << i;
    }
  }
  // The cube of 2 x 1 x 2 segments has 2·(4 + 2 + 2) quads.
  EXPECT_EQ(ReadObj((out / "Box.obj").string(), "Box").polygons.size(), 16u);
}

TEST_F(KwhostProgram, ReportToStandardOutputAndTimings) {
  // --repeat 3 evaluates the frame three times and summarises the timings. --frame 4 selects the
  // frame.
  const Result r = Run({"eval", (kScenes / "minimal.json").string(), "--json", "-", "--repeat", "3",
                        "--frame", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json report = Json::parse(r.out);
  EXPECT_EQ(report["frame"], 4);
  // The expected time 4/30 s is frame 4 at 30 frames per second.
  EXPECT_DOUBLE_EQ(report["time"].get<double>(), 4.0 / 30.0);
  EXPECT_EQ(report["timing"]["passes"], 3);
  EXPECT_LE(report["timing"]["minMs"].get<double>(), report["timing"]["medianMs"].get<double>());
  // The timing summary goes to standard error, which keeps standard output a parseable report.
  EXPECT_THAT(r.err, StartsWith("timing: 3 passes, median "));
}

// A PNG's size sits in its IHDR chunk; cairo decodes it to show it is a whole picture.
TEST_F(KwhostProgram, RendersPngAndSvgOfTheAskedSize) {
  const fs::path png = work / "pic.png";
  Result r = Run(
      {"render", (kExamples / "twirl.json").string(), "--out", png.string(), "--size", "321x123"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = ReadFile(png);
  ASSERT_GE(bytes.size(), 24u);
  // The first 8 bytes are the standard PNG signature; a wrong format would fail here.
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Reads a big-endian 32-bit value. After the 8-byte signature come the IHDR chunk's length and
  // type (4 bytes each), so the width starts at byte 16 and the height at byte 20.
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
  };
  EXPECT_EQ(be32(16), 321u);
  EXPECT_EQ(be32(20), 123u);
  cairo_surface_t* decoded = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(decoded), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(decoded), 321);
  EXPECT_EQ(cairo_image_surface_get_height(decoded), 123);
  // Something was drawn over the background: the picture holds more than one colour.
  const auto* pixels = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(decoded));
  // Cairo's stride is in bytes and may include padding past the row's width, so it is divided by 4
  // to index 32-bit pixels.
  const int stride = cairo_image_surface_get_stride(decoded) / 4;
  int differing = 0;
  for (int y = 0; y < 123; ++y) {
    for (int x = 0; x < 321; ++x) differing += pixels[y * stride + x] != pixels[0];
  }
  // More than a twentieth of the pixels must differ from the top-left one: 321·123/20 = 1974
  // pixels in integer division.
  EXPECT_GT(differing, 321 * 123 / 20);
  cairo_surface_destroy(decoded);

  // The upper-case extension is still accepted as SVG.
  const fs::path svg = work / "pic.SVG";
  r = Run({"render", (kExamples / "falloff.json").string(), "--out", svg.string(), "--size",
           "640x480", "--wireframe"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = ReadFile(svg);
  EXPECT_THAT(text, StartsWith("<?xml"));
  // The page size is given in points, and the viewBox matches it in user units.
  EXPECT_THAT(text, HasSubstr(R"(width="640pt" height="480pt" viewBox="0 0 640 480")"));
  EXPECT_THAT(text, HasSubstr("<path"));
  EXPECT_THAT(text, ::testing::EndsWith("</svg>\n"));
  // Only the two pictures are left in the work folder; the program leaves no temporary file, and
  // Run deletes its capture files.
  EXPECT_EQ(FilesIn(work), (std::vector<std::string>{"pic.SVG", "pic.png"}));
}

/// The pixels of a PNG file as 0xAARRGGBB, row by row; empty when it cannot be read.
std::vector<uint32_t> Pixels(const fs::path& png, int* width, int* height) {
  // When decoding fails, cairo returns a surface in an error state, which is why the status is
  // checked and the surface is still destroyed.
  cairo_surface_t* decoded = cairo_image_surface_create_from_png(png.c_str());
  std::vector<uint32_t> pixels;
  if (cairo_surface_status(decoded) == CAIRO_STATUS_SUCCESS) {
    *width = cairo_image_surface_get_width(decoded);
    *height = cairo_image_surface_get_height(decoded);
    const auto* data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(decoded));
    const int stride = cairo_image_surface_get_stride(decoded) / 4;
    // Rows are copied without their stride padding, so the result is exactly width·height pixels,
    // indexed y·width + x.
    for (int y = 0; y < *height; ++y)
      pixels.insert(pixels.end(), data + y * stride, data + y * stride + *width);
  }
  cairo_surface_destroy(decoded);
  return pixels;
}

/// Pixels within a small distance of `colour` in the rectangle [x0, x1) × [y0, y1).
int CountColour(const std::vector<uint32_t>& pixels, int width, const Vector& colour, int x0,
                int y0, int x1, int y1) {
  // Each channel is scaled to 0..1 and the three absolute differences from colour (x, y, z as red,
  // green, blue) are summed. A pixel counts when the sum is below 0.08, e.g. off by 15/255 in each
  // channel gives about 0.059. Alpha is ignored. The rectangle must lie inside the picture,
  // because indices are not checked.
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint32_t p = pixels[y * width + x];
      const double r = ((p >> 16) & 255) / 255.0, g = ((p >> 8) & 255) / 255.0,
                   b = (p & 255) / 255.0;
      count += std::abs(r - colour.x) + std::abs(g - colour.y) + std::abs(b - colour.z) < 0.08;
    }
  }
  return count;
}

// Falloffs in their own colour, apart from the deformer's gizmo; the axis marker in the
// bottom left corner; the legend, when asked for, in the top left one.
TEST_F(KwhostProgram, PicturesShowFalloffsAxesAndALegend) {
  const std::string scene = (kExamples / "falloff.json").string();
  const fs::path plain = work / "plain.png", keyed = work / "keyed.png";
  // Both pictures come from the same scene at the same size; only --legend differs, so every pixel
  // difference comes from the legend.
  ASSERT_EQ(Run({"render", scene, "--out", plain.string(), "--size", "400x300"}).status, 0);
  const Result r = Run({"render", scene, "--out", keyed.string(), "--size", "400x300", "--legend"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both Pixels calls write the same w and h; the size checks that follow make sure both pictures
  // decoded at 400 × 300.
  int w = 0, h = 0;
  const std::vector<uint32_t> a = Pixels(plain, &w, &h);
  ASSERT_EQ(a.size(), 400u * 300u);
  const std::vector<uint32_t> b = Pixels(keyed, &w, &h);
  ASSERT_EQ(b.size(), a.size());
  EXPECT_GT(CountColour(a, w, picture::kFalloff, 0, 0, w, h), 50);
  // The axis marker must show in the 60 × 60 square at the bottom left, in both its X and Y
  // colours.
  EXPECT_GT(CountColour(a, w, picture::kAxisX, 0, h - 60, 60, h), 5);
  EXPECT_GT(CountColour(a, w, picture::kAxisY, 0, h - 60, 60, h), 5);
  // The legend changes the top left of the picture only.
  int changedInCorner = 0, changedElsewhere = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool changed = a[y * w + x] != b[y * w + x];
      (x < w / 2 && y < 2 * h / 3 ? changedInCorner : changedElsewhere) += changed;
    }
  }
  EXPECT_GT(changedInCorner, 200);
  // Not one pixel outside that area may change, so adding the legend must not shift or redraw the
  // rest of the picture.
  EXPECT_EQ(changedElsewhere, 0);
  // The legend adds pixels in the falloff colour to the top-left quarter.
  EXPECT_GT(CountColour(b, w, picture::kFalloff, 0, 0, w / 2, h / 2),
            CountColour(a, w, picture::kFalloff, 0, 0, w / 2, h / 2));
}

TEST_F(KwhostProgram, SamplesWeightsOfDeformersAndFalloffObjects) {
  const std::string scene = (kScenes / "mergefield.json").string();
  // Three sample points in one call: one inside the falloff, one halfway, and one far outside.
  Result r = Run({"sample", scene, "--object", "A", "--at", "-60,0,0", "--at", "0,0,0", "--at",
                  "1e3,0,0", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Compared through Difference, so printing 0.5 as 0.5000000001 would still pass.
  EXPECT_EQ(Difference(Json::parse(R"([{"at": [-60, 0, 0], "weight": 1, "raw": 1},
                                       {"at": [0, 0, 0], "weight": 0.5, "raw": 0.5},
                                       {"at": [1000, 0, 0], "weight": 0, "raw": 0}])"),
                       Json::parse(r.out), "samples"),
            "");
  // The Mergefield shape on the Twirl: (a − b) mixed by 0.75, where A's sphere gives 1 and
  // B's box 0 at A's centre.
  r = Run({"sample", scene, "--object", "Twirl", "--at", "-60,0,0"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The text form is one line per sample: the point as typed, then its weight and raw value.
  EXPECT_EQ(r.out, "-60,0,0  weight 1  raw 1\n");

  r = Run({"sample", scene, "--object", "Sheet", "--at", "0,0,0"});
  // An object without a falloff is an input error with status 1, and the message names the option
  // that picked it.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "--object Sheet: a plane carries no falloff (deformers and falloff objects do)\n");
}

// Each failure: its status, exactly one line on standard error, nothing on standard output
// and no file in the output folder (not even a temporary one).
TEST_F(KwhostProgram, FailuresLeaveOneMessageAndNoFiles) {
  // Each file below triggers one refusal: a string where a number is expected, a name that cannot
  // be a file name, two objects sharing a name, and a value outside its described range.
  const fs::path bad = work / "bad.json";
  std::ofstream(bad)
      << R"({"objects": [{"name": "T", "type": "Twirl", "params": {"TWIRL_RADIUS": "x"}}]})";
  const fs::path slash = work / "slash.json";
  std::ofstream(slash) << R"({"objects": [{"name": "a/b", "type": "plane"}]})";
  const fs::path twins = work / "twins.json";
  std::ofstream(twins) << R"({"objects": [{"name": "P", "type": "plane"},
                                          {"name": "P", "type": "cube"}]})";
  const fs::path doubtful = work / "doubtful.json";
  std::ofstream(doubtful)
      << R"({"objects": [{"name": "T", "type": "Twirl", "params": {"TWIRL_EDGE": 7}}]})";
  const fs::path out = work / "out";
  const std::string minimal = (kScenes / "minimal.json").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
    // Only the plug-in folder case sets this false, because it passes its own --plugins. As the
    // cases show, status 1 marks bad input, 2 a command-line mistake, 3 an unreadable plug-in
    // folder and 5 a failed write.
    bool withPlugins = true;
  } cases[] = {
      {{"eval", bad.string(), "--out", out.string(), "--json", (out / "r.json").string()},
       1,
       bad.string() + ": objects[0].params.TWIRL_RADIUS: expected a number"},
      {{"eval", slash.string(), "--out", out.string()},
       1,
       slash.string() + ": objects[0].name: 'a/b' cannot name an OBJ file"},
      {{"eval", twins.string(), "--out", out.string(), "--json", (out / "r.json").string()},
       1,
       twins.string() + ": objects[1].name: 'P' is also the name of objects[0]; their OBJ files "
                        "would collide"},
      // Refused before any work: no timing line comes first.
      {{"eval", twins.string(), "--out", out.string(), "--repeat", "3"},
       1,
       twins.string() + ": objects[1].name: 'P' is also the name of objects[0]; their OBJ files "
                        "would collide"},
      {{"--strict", "eval", doubtful.string(), "--out", out.string()},
       1,
       doubtful.string() + ": objects[0].params.TWIRL_EDGE: warning: the description gives the "
                           "range 0 to 1 for this value; kept as given (--strict)"},
      {{"eval", (work / "none.json").string(), "--out", out.string()},
       1,
       (work / "none.json").string() + ": cannot read: No such file or directory"},
      {{"eval", minimal, "--press", "Twirl:NOPE", "--out", out.string()},
       1,
       "--press Twirl:NOPE: Twirl has no parameter 'NOPE'"},
      // The meshes are staged before the report fails; they must go too.
      {{"eval", minimal, "--out", out.string(), "--json", (work / "no/such/dir/r.json").string()},
       5,
       (work / "no/such/dir/r.json").string() + ": cannot write: No such file or directory"},
      {{"render", minimal, "--out", (out / "p.jpg").string()},
       2,
       "--out " + (out / "p.jpg").string() + ": expected a .png or .svg file"},
      {{"render", minimal, "--out", (out / "p.png").string(), "--size", "0x10"},
       2,
       "--size 0x10: expected WxH, each from 1 to 16384"},
      {{"sample", minimal, "--object", "Twirl", "--at", "1,2"}, 2, "--at 1,2: expected X,Y,Z"},
      {{"sample", minimal, "--object", "Ghost", "--at", "1,2,3"},
       1,
       "--object Ghost: no object is named 'Ghost'"},
      {{"--plugins", (work / "nowhere").string(), "eval", minimal, "--out", out.string()},
       3,
       (work / "nowhere").string() + ": cannot read the plug-in folder...",
       false},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args, c.withPlugins);
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(r.status, c.status) << r.err;
    // A message ending in "..." fixes only its start; the rest of that line is not compared.
    if (c.message.ends_with("...")) {
      EXPECT_THAT(r.err, StartsWith(c.message.substr(0, c.message.size() - 3)));
    } else {
      EXPECT_EQ(r.err, c.message + "\n");
    }
    // Standard error must hold exactly one line, so no warning or timing line may come before the
    // error.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    // The output folder must be empty or absent; FilesIn returns nothing in both cases.
    EXPECT_EQ(FilesIn(out), std::vector<std::string>()) << "left behind";
  }
}

// --fps changes the rate after loading (the keys keep their seconds); --time picks a moment
// between frames.
TEST_F(KwhostProgram, FpsAndTimePickTheMomentOfAnAnimation) {
  // N moves from x = 0 at frame 0 to x = 100 at frame 25; at 25 fps that is 100 units per second.
  const fs::path scene = work / "moving.json";
  std::ofstream(scene) << R"({"document": {"fps": 25},
    "objects": [{"name": "N", "type": "null",
                 "animation": {"position": [[0, [0, 0, 0]], [25, [100, 0, 0]]]}}]})";
  struct Case {
    std::vector<std::string> options;
    double x;
    int frame;
  } cases[] = {{{"--frame", "5"}, 20.0, 5},
               {{"--time", "0.32"}, 32.0, 8},
               {{"--fps", "50", "--frame", "25"}, 50.0, 25},
               {{"--fps", "50", "--time", "2"}, 100.0, 100}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"eval", scene.string(), "--json", "-"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json report = Json::parse(r.out);
    EXPECT_NEAR(report["objects"][0]["matrix"]["off"][0].get<double>(), c.x, 1e-9)
        << ::testing::PrintToString(c.options);
    EXPECT_EQ(report["frame"], c.frame) << ::testing::PrintToString(c.options);
  }
  // Giving both --frame and --time, or a rate of zero, is a usage error with status 2.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--frame", "1", "--time", "1"}, {"--fps", "0"}}) {
    std::vector<std::string> args = {"eval", scene.string()};
    args.insert(args.end(), bad.begin(), bad.end());
    EXPECT_EQ(Run(args).status, 2) << ::testing::PrintToString(bad);
  }
}

// The Cache button plays the example through; the frame is then smeared, the recording's size
// is in the report, and another frame rate evaluates between the recorded frames.
TEST_F(KwhostProgram, TheSmearExampleCachesAndSmears) {
  const std::string scene = (kExamples / "smear.json").string();
  const Result plain = Run({"eval", scene, "--frame", "20", "--json", "-"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Result smeared = Run(
      {"eval", scene, "--press", "Smear:MOTIONSTRETCH_PRECACHE", "--frame", "20", "--json", "-"});
  ASSERT_EQ(smeared.status, 0) << smeared.err;
  const Json before = Json::parse(plain.out), after = Json::parse(smeared.out);
  const Json& points = after["objects"][0]["points"];
  ASSERT_EQ(points.size(), before["objects"][0]["points"].size());
  EXPECT_NE(points, before["objects"][0]["points"]);
  // Frames 0 to 48 of every point, 24 bytes each, in megabytes at three decimals.
  const double megabytes = 49.0 * static_cast<double>(points.size()) * 24.0 / 1048576.0;
  const std::string label = after["objects"][1]["params"]["MOTIONSTRETCH_MEMORY"];
  ASSERT_THAT(label, ::testing::EndsWith("MB"));
  // std::stod reads the leading number and stops at the "MB" suffix.
  EXPECT_NEAR(std::stod(label), megabytes, 0.0005);
  // After a recording that succeeded, the status is empty and the report has no dialogs key.
  EXPECT_EQ(after["status"], "");
  EXPECT_FALSE(after.contains("dialogs"));

  // Here the button is given by number rather than by name. At 30 fps, 0.81 s is frame 24.3, and
  // at the scene's own rate it falls between recorded frames.
  const Result between = Run(
      {"eval", scene, "--press", "Smear:20000", "--fps", "30", "--time", "0.81", "--json", "-"});
  ASSERT_EQ(between.status, 0) << between.err;
  // Evaluating between recorded frames keeps the point count of the recording.
  EXPECT_EQ(Json::parse(between.out)["objects"][0]["points"].size(), points.size());
}

// The smear baked after its Cache button: a cache and a rest mesh per point object, a
// summary, and a PC2 that reads back with the document's range; a range the wrong way round
// is a usage error that makes no folder.
TEST_F(KwhostProgram, BakeWritesACacheAndARestMeshPerObject) {
  const std::string scene = (kExamples / "smear.json").string();
  const fs::path out = work / "baked";
  const Result r =
      Run({"bake", scene, "--press", "Smear:20000", "--step", "4", "--out", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::HasSubstr("wrote " + (out / "Ball.pc2").string() + "\n"));
  EXPECT_THAT(r.out, ::testing::HasSubstr("baked 13 frames (0 to 48, step 4) of 1 object, "));
  const std::string pc2 = ReadFile(out / "Ball.pc2");
  ASSERT_GE(pc2.size(), 32u);
  // A PC2 file begins with "POINTCACHE2" and a terminating zero byte; the 12-character string
  // keeps that byte. The full header is 32 bytes, hence the size check.
  EXPECT_EQ(pc2.substr(0, 12), std::string("POINTCACHE2", 12));
  EXPECT_TRUE(fs::exists(out / "Ball.obj"));

  const Result backwards =
      Run({"bake", scene, "--from", "9", "--to", "3", "--out", (work / "none").string()});
  // A reversed range is a usage error, and the output folder must not even be created.
  EXPECT_EQ(backwards.status, 2);
  EXPECT_EQ(backwards.err, "the last frame (3) comes before the first (9); see --from and --to\n");
  EXPECT_FALSE(fs::exists(work / "none"));
}

// A sphere whose segments change while it is recorded: the Cache command stops with its dialog,
// which goes to standard error and into the report; the frames so far stay.
TEST_F(KwhostProgram, CacheDialogsGoToStandardErrorAndTheReport) {
  const fs::path scene = work / "growing.json";
  // The sphere's segments are animated from 8 to 12 between frames 0 and 4, so its point count
  // changes while the Smear child records. The scene makes Smear the active object.
  std::ofstream(scene) << R"({"document": {"fps": 25, "maxFrame": 6, "active": ["Smear"]},
    "objects": [{"name": "Ball", "type": "sphere",
                 "animation": {"params": {"segments": [[0, 8], [4, 12]]}},
                 "children": [{"name": "Smear", "type": "Ridado Reruvod"}]}]})";
  const Result r = Run({"eval", scene.string(), "--press", "Smear:20000", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected =
      "Ridado Reruvod: The point count of your polygon object has changed, Ridado Reruvod "
      "requires a consistent point count.\n\nYour caches are complete up to frame 1";
  const Json report = Json::parse(r.out);
  ASSERT_EQ(report["dialogs"].size(), 1u);
  EXPECT_EQ(report["dialogs"][0], expected);
  // The dialog text goes to standard error behind "dialog: " and into the report's dialogs list.
  // The run still exits with 0 and keeps the frames recorded so far.
  EXPECT_EQ(r.err, "dialog: " + expected + "\n");
  EXPECT_THAT(report["objects"][1]["params"]["MOTIONSTRETCH_MEMORY"].get<std::string>(),
              ::testing::EndsWith("MB"));
}

TEST_F(KwhostProgram, CommandLineMistakesAreUsageErrors) {
  // Each of these argument lists must give status 2 and exactly one line on standard error ending
  // in " (see --help)".
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"frobnicate"},
                                               {"eval"},
                                               {"eval", "s.json", "--bogus"},
                                               {"render", "s.json"},
                                               {"eval", "s.json", "--repeat", "0"}}) {
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args) << r.err;
    EXPECT_THAT(r.err, ::testing::EndsWith(" (see --help)\n"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // An unknown command lists all six commands in its message.
  EXPECT_EQ(
      Run({"frobnicate"}).err,
      "unknown command 'frobnicate' (commands: plugins, params, eval, bake, render, sample) (see "
      "--help)\n");
  EXPECT_EQ(Run({}).err,
            "a command is required: plugins, params, eval, bake, render, sample (see --help)\n");

  // --help after a command prints that command's help on standard output and exits with 0.
  const Result help = Run({"eval", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--press OBJECT:BUTTON"));
  EXPECT_THAT(help.out, HasSubstr("--repeat N "));
  const Result top = Run({"--help"});
  EXPECT_EQ(top.status, 0);
  // The top-level help names the plug-in folder, the same path Run passes with --plugins.
  EXPECT_THAT(top.out, HasSubstr("Plug-in folder: " KW_PLUGIN_DIR));
  // Help speaks of what the user types, not of internal types.
  for (const Result& r : {help, top, Run({"render", "--help"}), Run({"sample", "--help"})}) {
    // None of the help texts may contain these type words or bracketed ranges.
    for (const char* internal : {"TEXT", "INT", "FLOAT", " in ["}) {
      EXPECT_THAT(r.out, ::testing::Not(HasSubstr(internal))) << r.out;
    }
  }
  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  // --version prints one line: the program name and a major.minor number.
  EXPECT_THAT(version.out, ::testing::MatchesRegex("kwhost [0-9]+\\.[0-9]+\n"));
}

TEST_F(KwhostProgram, WarningsGoToStandardErrorAndTheWorkIsDone) {
  const fs::path scene = work / "doubtful.json";
  // Frame 12 lies outside the range 0 to 10, and TWIRL_EDGE 7 lies outside 0 to 1. Without
  // --strict these are warnings: the run exits with 0 and writes its report. With --strict the
  // same TWIRL_EDGE warning ends the run with status 1.
  std::ofstream(scene) << R"({"document": {"maxFrame": 10, "frame": 12},
    "objects": [{"name": "T", "type": "Twirl", "params": {"TWIRL_EDGE": 7}}]})";
  const Result r = Run({"eval", scene.string(), "--json", (work / "r.json").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The warnings come in the order of the scene: the document first, then the objects.
  EXPECT_EQ(r.err, scene.string() +
                       ": document.frame: warning: frame 12 is outside the frame "
                       "range 0 to 10\n" +
                       scene.string() +
                       ": objects[0].params.TWIRL_EDGE: warning: the description "
                       "gives the range 0 to 1 for this value; kept as given\n");
  EXPECT_TRUE(fs::exists(work / "r.json"));
}

TEST_F(KwhostProgram, RenderMakesTheMissingFolderOfItsPicture) {
  // Two folder levels are missing, and the render creates both.
  const fs::path picture = work / "new" / "folder" / "p.png";
  const Result r = Run({"render", (kScenes / "minimal.json").string(), "--out", picture.string(),
                        "--size", "40x30"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(picture));
}

// `eval --save` keeps the evaluated document; evaluated again from the saved scene it gives the
// same report to the last bit. Only the console may differ: what the first run's buttons and
// conversions printed is not printed again.
TEST_F(KwhostProgram, SavedScenesGiveTheSameReport) {
  int scenes = 0;
  for (const fs::path& folder : {kScenes, kExamples}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const fs::path scene = entry.path();
      // The same filter as GoldenScenes: JSON scenes, but not their expected reports.
      if (scene.extension() != ".json" || scene.string().ends_with(".expected.json")) continue;
      ++scenes;
      SCOPED_TRACE(scene.filename().string());
      const fs::path saved = work / "saved.kws", first = work / "first.json",
                     second = work / "second.json";
      std::vector<std::string> args = {"eval",         scene.string(), "--json",
                                       first.string(), "--save",       saved.string()};
      for (const std::string& extra : ExtraArgs(scene)) args.push_back(extra);
      // Earlier scenes' files are removed so the existence checks in the point-cache branch see
      // only this scene's results.
      fs::remove(saved);
      fs::remove(first);
      Result r = Run(args);
      // Any scene whose text mentions pointCache is expected to be refused with status 5.
      if (ReadFile(scene).find("\"pointCache\"") != std::string::npos) {
        // Points that follow a PC2 cache cannot be saved yet: refused, and nothing written.
        EXPECT_EQ(r.status, 5);
        EXPECT_THAT(r.err, HasSubstr("its points follow a point cache, which a scene file "
                                     "cannot hold\n"));
        EXPECT_FALSE(fs::exists(saved));
        EXPECT_FALSE(fs::exists(first));
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_THAT(r.out, HasSubstr("wrote " + saved.string() + "\n"));
      r = Run({"eval", saved.string(), "--json", second.string()});
      ASSERT_EQ(r.status, 0) << r.err;
      Json before = Json::parse(ReadFile(first)), after = Json::parse(ReadFile(second));
      // The console is dropped from both reports; the comparison covers everything else.
      before.erase("console");
      after.erase("console");
      // Exact equality, not Difference's tolerance, because saving must keep every bit. Difference
      // only builds the failure message.
      EXPECT_TRUE(before == after) << Difference(before, after, "report");
    }
  }
  // Across both folders at least twenty scenes must have been checked.
  EXPECT_GE(scenes, 20);
}

// A saved scene keeps its animation keys and its plug-ins' data: at another frame than the one
// it was saved at, it gives the report of the scene it was saved from.
TEST_F(KwhostProgram, SavedScenesKeepTheirAnimation) {
  const fs::path scene = kScenes / "motionstretch_frames.json", saved = work / "animated.kws",
                 first = work / "first.json", second = work / "second.json";
  // The scene is saved once, without a --frame of its own.
  std::vector<std::string> args = {"eval", scene.string(), "--save", saved.string()};
  for (const std::string& extra : ExtraArgs(scene)) args.push_back(extra);
  ASSERT_EQ(Run(args).status, 0);
  // The JSON scene is evaluated at frame 17, and below the saved file at the same frame.
  args = {"eval", scene.string(), "--frame", "17", "--json", first.string()};
  for (const std::string& extra : ExtraArgs(scene)) args.push_back(extra);
  Result r = Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"eval", saved.string(), "--frame", "17", "--json", second.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Json before = Json::parse(ReadFile(first)), after = Json::parse(ReadFile(second));
  before.erase("console");
  after.erase("console");
  EXPECT_TRUE(before == after) << Difference(before, after, "report");
}

// Every command takes a saved scene, known by its extension or by its first bytes.
TEST_F(KwhostProgram, EveryCommandReadsSavedScenes) {
  const std::string scene = (kExamples / "falloff.json").string();
  // The copy with a .scene extension can only be recognised as a saved scene by its first bytes.
  const fs::path saved = work / "falloff.kws", renamed = work / "falloff.scene";
  ASSERT_EQ(Run({"eval", scene, "--save", saved.string()}).status, 0);
  fs::copy_file(saved, renamed);

  const std::vector<std::string> at = {"--object", "Twirl", "--at", "80,0,-60", "--at", "0,0,0"};
  std::vector<std::string> fromJson = {"sample", scene}, fromSaved = {"sample", renamed.string()};
  fromJson.insert(fromJson.end(), at.begin(), at.end());
  fromSaved.insert(fromSaved.end(), at.begin(), at.end());
  // Sampling the JSON scene and the renamed saved copy must print the same text.
  const Result expected = Run(fromJson), actual = Run(fromSaved);
  ASSERT_EQ(actual.status, 0) << actual.err;
  EXPECT_EQ(actual.out, expected.out);

  // A saved scene, recognised by its .kws extension, can be rendered.
  Result r = Run({"render", saved.string(), "--out", (work / "p.png").string(), "--size", "64x48"});
  EXPECT_EQ(r.status, 0) << r.err;

  // Buttons work on a saved scene as on the scene it was saved from.
  const fs::path minimal = work / "minimal.kws";
  ASSERT_EQ(Run({"eval", (kScenes / "minimal.json").string(), "--save", minimal.string()}).status,
            0);
  // The button is pressed on the saved scene, and the report must then list the map tag it makes.
  r = Run({"eval", minimal.string(), "--press", "Twirl:DEFORMERBASE_CREATEMAP", "--json", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json report = Json::parse(r.out);
  std::vector<std::string> tags;
  for (const Json& tag : report["objects"][0]["tags"]) tags.push_back(tag["name"]);
  EXPECT_THAT(tags, ::testing::Contains("Twirl.DifferenceMap"));
}

// A damaged or foreign saved scene, or a save that cannot happen: one message, its status,
// nothing on standard output and no file left in the output folder.
TEST_F(KwhostProgram, SavedSceneFailuresLeaveOneMessageAndNoFiles) {
  const std::string minimal = (kScenes / "minimal.json").string();
  const fs::path saved = work / "minimal.kws";
  ASSERT_EQ(Run({"eval", minimal, "--save", saved.string()}).status, 0);
  const std::string bytes = ReadFile(saved);
  // cut holds the first half of a good saved scene, text holds JSON under a .kws name, and empty
  // is a plug-in folder with nothing in it.
  const fs::path cut = work / "cut.kws", text = work / "text.kws", empty = work / "empty";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::ofstream(text) << R"({"objects": []})";
  fs::create_directories(empty);
  const fs::path out = work / "out";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"eval", cut.string(), "--out", out.string()}, 1, cut.string() + ": byte ..."},
      {{"render", text.string(), "--out", (out / "p.png").string()},
       1,
       text.string() + ": not a kwhost scene file"},
      // The plug-ins the scene was saved with are missing.
      {{"--plugins", empty.string(), "eval", saved.string(), "--out", out.string()},
       1,
       saved.string() + ": byte ...: object 1 'Twirl': type 1030430 is neither a host object "
                        "nor a registered object plug-in"},
      {{"eval", minimal, "--save", (out / "s.json").string()},
       2,
       "--save " + (out / "s.json").string() + ": expected a .kws file"},
      {{"eval", minimal, "--out", out.string(), "--save", (work / "no/such/s.kws").string()},
       5,
       (work / "no/such/s.kws").string() + ": cannot write: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Run adds the build's plug-ins unless the case passes its own --plugins first.
    const Result r = Run(c.args, c.args[0] != "--plugins");
    EXPECT_EQ(r.status, c.status) << r.err;
    // The expected message is split at "...": standard error must start with the part before it
    // and end with the part after it.
    const size_t dots = c.message.find("...");
    if (dots == std::string::npos) {
      EXPECT_EQ(r.err, c.message + "\n");
    } else {
      EXPECT_THAT(r.err, StartsWith(c.message.substr(0, dots)));
      EXPECT_THAT(r.err, ::testing::EndsWith(c.message.substr(dots + 3) + "\n"));
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FilesIn(out), std::vector<std::string>()) << "left behind";
  }
}

}  // namespace
}  // namespace kwcli
