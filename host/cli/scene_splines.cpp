// Spline objects of a scene: their curve kind, points, Bézier tangents and segments; and the
// plane word of the spline generators.
#include "scene_loader.h"

namespace kwcli {

namespace {

// A word a scene may write and the host value it selects; lookups compare the whole word, with
// case.
struct Word {
  const char* word;
  LONG value;
};

// The spline kinds a scene may name under "splineType"; Words lists them in this order in the
// failure message.
constexpr Word kSplineTypes[] = {{"linear", SPLINETYPE_LINEAR},
                                 {"cubic", SPLINETYPE_CUBIC},
                                 {"akima", SPLINETYPE_AKIMA},
                                 {"bspline", SPLINETYPE_BSPLINE},
                                 {"bezier", SPLINETYPE_BEZIER}};

// Each plane's value equals its index, so SplinePlane can take an integer 0, 1 or 2 in place of
// the word by checking it against the size of this table.
constexpr Word kPlanes[] = {{"xy", 0}, {"zy", 1}, {"xz", 2}};

// Joins the words, each in double quotes, separated by ", ": kPlanes gives "xy", "zy", "xz" with
// their quotes. Only the first word lacks a leading comma, because the list is still empty then.
String Words(std::span<const Word> words) {
  String list;
  for (const Word& w : words) list += (list.empty() ? "\"" : ", \"") + String(w.word) + "\"";
  return list;
}

}  // namespace

// Every key is read and checked before the spline is allocated, so any input fault throws before
// anything exists to release.
OwnedObject SceneLoader::BuildSplineObject(const Json& j, const String& place) const {
  LONG type = SPLINETYPE_LINEAR;
  if (j.contains("splineType")) {
    const String at = Join(place, "splineType");
    const Json& value = j["splineType"];
    bool known = false;
    // A value that is not a string matches no word and fails with the same list as an unknown
    // word.
    for (const Word& w : kSplineTypes) {
      if (value.is_string() && value.get<String>() == w.word) {
        type = w.value;
        known = true;
      }
    }
    if (!known) Fail(at, "expected one of " + Words(kSplineTypes));
  }
  // The flag is set on the spline and also copied into every segment below.
  bool closed = false;
  if (j.contains("closed")) {
    if (!j["closed"].is_boolean()) Fail(Join(place, "closed"), "expected true or false");
    closed = j["closed"].get<bool>();
  }

  // Without "points" the spline has no points, and tangents and segments must then be empty too.
  std::vector<Vector> points;
  if (j.contains("points")) {
    const Json& list = j["points"];
    const String at = Join(place, "points");
    if (!list.is_array()) Fail(at, "expected an array of [x, y, z]");
    for (size_t i = 0; i < list.size(); ++i) {
      points.push_back(VectorAt(list[i], at + "[" + std::to_string(i) + "]"));
    }
  }
  const size_t count = points.size();

  // One default tangent per point when the scene gives none, so the copy below always writes
  // `count` tangents.
  std::vector<Tangent> tangents(count);
  if (j.contains("tangents")) {
    const Json& list = j["tangents"];
    const String at = Join(place, "tangents");
    // With 4 points and 3 tangents this fails and the message shows "(4)".
    if (!list.is_array() || list.size() != count) {
      Fail(at, "expected one [[left], [right]] per point (" + std::to_string(count) + ")");
    }
    for (size_t i = 0; i < count; ++i) {
      const String ti = at + "[" + std::to_string(i) + "]";
      if (!list[i].is_array() || list[i].size() != 2) {
        Fail(ti, "expected [[x, y, z], [x, y, z]]: the left and the right handle");
      }
      tangents[i].vl = VectorAt(list[i][0], ti + "[0]");
      tangents[i].vr = VectorAt(list[i][1], ti + "[1]");
    }
  }

  // Without "segments" this stays empty and the spline is sized with no segments. When present,
  // the counts must sum to the point count: [2, 3] passes for 5 points, and fails for 6 with "the
  // segments hold 5 points, the spline has 6".
  std::vector<LONG> segments;
  if (j.contains("segments")) {
    const Json& list = j["segments"];
    const String at = Join(place, "segments");
    // An empty array fails here even when the spline has no points.
    if (!list.is_array() || list.empty()) Fail(at, "expected an array of point counts");
    size_t total = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const String si = at + "[" + std::to_string(i) + "]";
      const LONG n = IntegerAt(list[i], si);
      if (n < 1) Fail(si, "expected a point count of at least 1");
      segments.push_back(n);
      total += static_cast<size_t>(n);
    }
    if (total != count) {
      Fail(at, "the segments hold " + std::to_string(total) + " points, the spline has " +
                   std::to_string(count));
    }
  }

  const auto pointCount = static_cast<LONG>(count);
  SplineObject* spline = SplineObject::Alloc(pointCount, type);
  if (!spline) OutOfMemory(place);
  // Held from here on so that the returned value carries the spline to the caller.
  OwnedObject owned(spline);
  spline->SetClosed(closed);
  // The copies below write `count` points, `count` tangents and one entry per segment into the
  // arrays this call sizes.
  if (!spline->ResizeObject(pointCount, static_cast<LONG>(segments.size()))) OutOfMemory(place);
  std::copy(points.begin(), points.end(), spline->GetPointW());
  std::copy(tangents.begin(), tangents.end(), spline->GetTangentW());
  for (size_t s = 0; s < segments.size(); ++s) spline->GetSegmentW()[s] = {segments[s], closed};
  return owned;
}

// Accepts a plane word or a number that is an exact integer 0–2 (2.0 counts): "zy" gives 1, 2
// gives 2, 3 fails. Fail does not return, so no value follows it.
LONG SceneLoader::SplinePlane(const Json& value, const String& place) const {
  for (const Word& w : kPlanes) {
    if (value.is_string() && value.get<String>() == w.word) return w.value;
  }
  if (const std::optional<LONG> n = IntegerFromJson(value)) {
    if (*n >= 0 && *n < static_cast<LONG>(std::size(kPlanes))) return *n;
  }
  Fail(place, "expected " + Words(kPlanes) + " or 0, 1, 2");
}

}  // namespace kwcli
