#include "obj_io.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "cli_error.h"
#include "output.h"
#include "scene_reader.h"

namespace kwcli {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

const char* SkipSpace(const char* p, const char* end) {
  while (p < end && IsSpace(*p)) ++p;
  return p;
}

[[noreturn]] void Fail(const String& shown, long line, const String& text) {
  throw CliError(kExitInput, shown + ": line " + std::to_string(line) + ": " + text);
}

/// A face as read: its line, and its corners as point indices from 0 (checked against the
/// point count once every point has been read, since a face may come before its points).
struct Face {
  long line;
  int corners;
  long long index[4];
};

/// Reads the corners of the face line [q, eol): "v", "v/vt", "v//vn" or "v/vt/vn", one-based,
/// negative ones counted back from the last point read so far.
Face ReadFace(const char* q, const char* eol, long line, size_t pointsSoFar, const String& shown) {
  Face face{line, 0, {}};
  while ((q = SkipSpace(q, eol)) < eol && *q != '#') {
    const char* token = q;
    while (q < eol && !IsSpace(*q)) ++q;
    long long index = 0;
    const std::from_chars_result r = std::from_chars(token, q, index);
    if (r.ec != std::errc() || (r.ptr < q && *r.ptr != '/')) {
      Fail(shown, line, "a face corner is not a point index: " + Quoted(String(token, q)));
    }
    if (index == 0) Fail(shown, line, "point index 0 (the points of a file count from 1)");
    if (++face.corners > 4) continue;
    // Relative indices are resolved at once; -1 is the point just read.
    face.index[face.corners - 1] =
        index > 0 ? index - 1 : static_cast<long long>(pointsSoFar) + index;
  }
  if (face.corners < 3) Fail(shown, line, "a face needs at least three corners");
  if (face.corners > 4) {
    Fail(shown, line,
         "a face with " + std::to_string(face.corners) + " corners (triangles and quads only)");
  }
  return face;
}

}  // namespace

Mesh ParseObj(const String& text, const String& shown) {
  Mesh mesh;
  std::vector<Face> faces;
  const char* p = text.data();
  const char* const end = p + text.size();
  long line = 0;
  while (p < end) {
    ++line;
    const char* eol = p;
    while (eol < end && *eol != '\n') ++eol;
    const char* q = SkipSpace(p, eol);
    if (eol - q >= 2 && q[0] == 'v' && IsSpace(q[1])) {
      q += 2;
      Real c[3];
      for (Real& value : c) {
        q = SkipSpace(q, eol);
        // from_chars takes no leading '+', which OBJ writers sometimes emit.
        if (q < eol && *q == '+') ++q;
        std::from_chars_result r = std::from_chars(q, eol, value);
        if (r.ec == std::errc::result_out_of_range) {
          // Too small a number reads as zero (or the nearest subnormal), as strtod has it;
          // too large a one has no double.
          value = std::strtod(String(q, r.ptr).c_str(), nullptr);
          if (std::isinf(value)) Fail(shown, line, "a coordinate beyond the range of a double");
          r.ec = std::errc();
        }
        if (r.ec != std::errc() || (r.ptr < eol && !IsSpace(*r.ptr))) {
          Fail(shown, line, "expected three coordinates after 'v'");
        }
        q = r.ptr;
      }
      mesh.points.emplace_back(c[0], c[1], c[2]);
    } else if (eol - q >= 2 && q[0] == 'f' && IsSpace(q[1])) {
      faces.push_back(ReadFace(q + 2, eol, line, mesh.points.size(), shown));
    }
    p = eol + 1;
  }
  const auto pointCount = static_cast<long long>(mesh.points.size());
  if (pointCount > std::numeric_limits<LONG>::max()) {
    throw CliError(kExitInput, shown + ": more points than a polygon object can hold");
  }
  for (const Face& face : faces) {
    LONG idx[4];
    for (int k = 0; k < face.corners; ++k) {
      if (face.index[k] < 0 || face.index[k] >= pointCount) {
        Fail(
            shown, face.line,
            "vertex index out of range (the file has " + std::to_string(pointCount) + " vertices)");
      }
      idx[k] = static_cast<LONG>(face.index[k]);
    }
    mesh.polygons.push_back(face.corners == 3 ? CPolygon(idx[0], idx[1], idx[2])
                                              : CPolygon(idx[0], idx[1], idx[2], idx[3]));
  }
  return mesh;
}

Mesh ReadObj(const String& path, const String& shown) {
  return ParseObj(ReadTextFile(path, shown), shown);
}

String FormatObj(const String& name, const PointObject& object) {
  // A line break in a name would end the `o` line early.
  String shownName = name;
  std::replace_if(
      shownName.begin(), shownName.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  String text = "# written by kwhost\no " + shownName + "\n";
  char buffer[128];
  const Vector* points = object.GetPointR();
  for (LONG i = 0; i < object.GetPointCount(); ++i) {
    std::snprintf(buffer, sizeof buffer, "v %.17g %.17g %.17g\n", points[i].x, points[i].y,
                  points[i].z);
    text += buffer;
  }
  if (object.IsInstanceOf(Opolygon)) {
    const auto& polygonObject = static_cast<const PolygonObject&>(object);
    const CPolygon* polygons = polygonObject.GetPolygonR();
    for (LONG i = 0; i < polygonObject.GetPolygonCount(); ++i) {
      const CPolygon& p = polygons[i];
      if (p.IsTriangle()) {
        std::snprintf(buffer, sizeof buffer, "f %d %d %d\n", p.a + 1, p.b + 1, p.c + 1);
      } else {
        std::snprintf(buffer, sizeof buffer, "f %d %d %d %d\n", p.a + 1, p.b + 1, p.c + 1, p.d + 1);
      }
      text += buffer;
    }
  }
  return text;
}

}  // namespace kwcli
