/*
 * Converts values between the scene's JSON and the host's container values, in both directions,
 * and lays out JSON text for output. ValueFromJson checks a JSON value against a description type,
 * using the integer, vector, matrix and DESC_CYCLE readers here, and on a mismatch writes what the
 * type takes into the caller's string. ValueToJson and the Vector and Matrix writers go the other
 * way, in the same forms the readers accept. ValueOrDefault picks what a node reads for an entry,
 * and PrimitiveParameters maps host primitive types to fixed tables of scene keys.
 */
#include "values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace kwcli {

// True for an array holding no arrays or objects; an empty array counts as flat.
static bool IsFlatArray(const Json& value) {
  if (!value.is_array()) return false;
  for (const Json& item : value) {
    if (item.is_structured()) return false;
  }
  return true;
}

// Appends `value` at nesting `indent`, children two spaces deeper. {"a": [1, 2], "b": [[1, 2]]}
// becomes "{", then "  \"a\": [1, 2],", then "  \"b\": [", "    [1, 2]", "  ]", "}". Empty objects
// and arrays fall through to their plain forms "{}" and "[]".
static void FormatInto(const Json& value, int indent, String& text) {
  const String pad(static_cast<size_t>(indent) + 2, ' ');
  if (value.is_object() && !value.empty()) {
    text += "{\n";
    size_t i = 0;
    for (const auto& [key, item] : value.items()) {
      // The key goes through dump so its quotes and escapes are JSON's.
      text += pad + Json(key).dump() + ": ";
      FormatInto(item, indent + 2, text);
      // `i` counts the items written, so only the last gets no comma.
      text += ++i < value.size() ? ",\n" : "\n";
    }
    text += String(static_cast<size_t>(indent), ' ') + "}";
  } else if (value.is_array() && !value.empty() && !IsFlatArray(value)) {
    text += "[\n";
    for (size_t i = 0; i < value.size(); ++i) {
      text += pad;
      FormatInto(value[i], indent + 2, text);
      text += i + 1 < value.size() ? ",\n" : "\n";
    }
    text += String(static_cast<size_t>(indent), ' ') + "]";
  } else if (value.is_array()) {
    text += "[";
    for (size_t i = 0; i < value.size(); ++i) text += (i ? ", " : "") + value[i].dump();
    text += "]";
  } else {
    text += value.dump();
  }
}

// Ends the text with a newline so it ends as a file line.
String FormatJson(const Json& value) {
  String text;
  FormatInto(value, 0, text);
  return text + "\n";
}

// Splits at ';' and each item at its first ':'. Items without a colon, or whose number part
// std::stol rejects, are dropped: "0:Off;1:On;;x:Bad" gives (0, "Off") and (1, "On").
std::vector<std::pair<LONG, String>> ParseCycle(const String& cycle) {
  std::vector<std::pair<LONG, String>> choices;
  size_t start = 0;
  while (start < cycle.size()) {
    size_t end = cycle.find(';', start);
    if (end == String::npos) end = cycle.size();
    const String item = cycle.substr(start, end - start);
    const size_t colon = item.find(':');
    if (colon != String::npos) {
      try {
        choices.emplace_back(static_cast<LONG>(std::stol(item.substr(0, colon))),
                             item.substr(colon + 1));
      } catch (const std::exception&) {
        // A choice without a number cannot be selected by label; leave it out.
      }
    }
    // After the last item `end` is the size, so `start` passes it and the loop ends; a trailing
    // ';' adds no empty item.
    start = end + 1;
  }
  return choices;
}

// to_chars with no format writes the shortest text that parses back to the same double.
String NumberText(Real value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return String(buffer, r.ptr);
}

// Goes through unsigned char because std::tolower of a negative char is undefined.
static String Lower(String s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The exact pass runs first so an exact label wins over an earlier one that differs only in case:
// with (0, "on") and (1, "On"), "On" gives 1 and "ON" gives 0.
std::optional<LONG> CycleValue(const std::vector<std::pair<LONG, String>>& cycle,
                               const String& label) {
  for (const auto& [value, text] : cycle) {
    if (text == label) return value;
  }
  const String wanted = Lower(label);
  for (const auto& [value, text] : cycle) {
    if (Lower(text) == wanted) return value;
  }
  return std::nullopt;
}

std::optional<Vector> VectorFromJson(const Json& value) {
  if (!value.is_array() || value.size() != 3) return std::nullopt;
  for (const Json& c : value) {
    if (!c.is_number()) return std::nullopt;
  }
  return Vector(value[0].get<Real>(), value[1].get<Real>(), value[2].get<Real>());
}

// Starts from a default Matrix; any key other than the four, or a part that is not three numbers,
// rejects the whole object.
std::optional<Matrix> MatrixFromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Matrix m;
  for (const auto& [key, part] : value.items()) {
    const std::optional<Vector> v = VectorFromJson(part);
    if (!v) return std::nullopt;
    if (key == "off") {
      m.off = *v;
    } else if (key == "v1") {
      m.v1 = *v;
    } else if (key == "v2") {
      m.v2 = *v;
    } else if (key == "v3") {
      m.v3 = *v;
    } else {
      return std::nullopt;
    }
  }
  return m;
}

// Integers are checked against the LONG range, floats must also be whole: 2.0 gives 2, 2.5 and 3e9
// give nullopt.
std::optional<LONG> IntegerFromJson(const Json& value) {
  if (value.is_number_integer()) {
    const auto v = value.get<long long>();
    // An unsigned value beyond LONG's maximum is rejected first, because reading a huge unsigned
    // value as long long would wrap.
    if (value.is_number_unsigned() &&
        value.get<unsigned long long>() >
            static_cast<unsigned long long>(std::numeric_limits<LONG>::max())) {
      return std::nullopt;
    }
    if (v < std::numeric_limits<LONG>::min() || v > std::numeric_limits<LONG>::max()) {
      return std::nullopt;
    }
    return static_cast<LONG>(v);
  }
  if (value.is_number_float()) {
    const Real v = value.get<Real>();
    if (std::trunc(v) != v || v < std::numeric_limits<LONG>::min() ||
        v > std::numeric_limits<LONG>::max()) {
      return std::nullopt;
    }
    return static_cast<LONG>(v);
  }
  return std::nullopt;
}

Json VectorToJson(const Vector& v) {
  return Json::array({v.x, v.y, v.z});
}

// Keys are written in the order off, v1, v2, v3, the four MatrixFromJson accepts.
Json MatrixToJson(const Matrix& m) {
  Json j = Json::object();
  j["off"] = VectorToJson(m.off);
  j["v1"] = VectorToJson(m.v1);
  j["v2"] = VectorToJson(m.v2);
  j["v3"] = VectorToJson(m.v3);
  return j;
}

// Only the choices ParseCycle keeps are listed; empty when none survive.
String CycleLabels(const String& cycle) {
  String labels;
  for (const auto& [value, text] : ParseCycle(cycle)) {
    if (!labels.empty()) labels += ", ";
    labels += "\"" + text + "\"";
  }
  return labels;
}

// `expected` must point to a String. Each failing case writes it; the Spline case writes it before
// checking, so it changes even on success.
std::optional<GeData> ValueFromJson(const Json& value, DescType type, const String& cycle,
                                    String* expected) {
  switch (type) {
    case DescType::Long: {
      // A number is tried first, so a label is looked up only for strings and only when the entry
      // has a cycle: "on" with "0:Off;1:On" gives 1.
      if (const std::optional<LONG> v = IntegerFromJson(value)) return GeData(*v);
      if (value.is_string() && !cycle.empty()) {
        if (const std::optional<LONG> v = CycleValue(ParseCycle(cycle), value.get<String>())) {
          return GeData(*v);
        }
      }
      *expected = cycle.empty() ? "expected an integer"
                                : "expected an integer or one of " + CycleLabels(cycle);
      return std::nullopt;
    }
    case DescType::Real:
      if (value.is_number()) return GeData(value.get<Real>());
      *expected = "expected a number";
      return std::nullopt;
    case DescType::Bool:
      if (value.is_boolean()) return GeData(value.get<bool>());
      *expected = "expected true or false";
      return std::nullopt;
    case DescType::String:
      if (value.is_string()) return GeData(value.get<String>());
      *expected = "expected a string";
      return std::nullopt;
    case DescType::Vector:
      if (const std::optional<Vector> v = VectorFromJson(value)) return GeData(*v);
      *expected = "expected [x, y, z]";
      return std::nullopt;
    case DescType::Matrix:
      if (const std::optional<Matrix> m = MatrixFromJson(value)) return GeData(*m);
      *expected = "expected {\"off\", \"v1\", \"v2\", \"v3\"} of [x, y, z]";
      return std::nullopt;
    case DescType::Time:
      if (value.is_number()) return GeData(BaseTime::FromSeconds(value.get<Real>()));
      *expected = "expected a time in seconds";
      return std::nullopt;
    // Takes an object with the single key "knots", an array of [x, y] number pairs; an empty array
    // gives a curve without knots.
    case DescType::Spline: {
      *expected = "expected {\"knots\": [[x, y], ...]}";
      if (!value.is_object() || value.size() != 1 || !value.contains("knots")) return std::nullopt;
      const Json& knots = value["knots"];
      if (!knots.is_array()) return std::nullopt;
      std::vector<SplineData::Knot> list;
      for (const Json& k : knots) {
        if (!k.is_array() || k.size() != 2 || !k[0].is_number() || !k[1].is_number()) {
          return std::nullopt;
        }
        list.push_back({k[0].get<Real>(), k[1].get<Real>()});
      }
      return GeData(SplineData(std::move(list)));
    }
    case DescType::Link:
      *expected = "links are resolved by the scene";
      return std::nullopt;
    case DescType::Button:
      *expected = "is a button, not a value (press it with --press)";
      return std::nullopt;
    case DescType::Separator:
      *expected = "is a separator, not a value";
      return std::nullopt;
  }
  *expected = "has a type scenes cannot set";
  return std::nullopt;
}

// Looks in the container, then the entry's DESC_DEFAULT, then falls back by type.
GeData ValueOrDefault(const BaseContainer& bc, const Description::Entry& entry) {
  if (const GeData* value = bc.GetData(entry.id.id)) return *value;
  if (const GeData* value = entry.bc.GetData(DESC_DEFAULT)) return *value;
  switch (entry.type) {
    case DescType::Long:
      return GeData(LONG{0});
    case DescType::Real:
      return GeData(Real{0.0});
    case DescType::Bool:
      return GeData(Bool{false});
    case DescType::String:
      return GeData(String());
    case DescType::Vector:
      return GeData(Vector());
    case DescType::Matrix:
      return GeData(Matrix());
    case DescType::Time:
      return GeData(BaseTime());
    case DescType::Link:
      return GeData(BaseLink(nullptr));
    case DescType::Spline:
    case DescType::Button:
    case DescType::Separator:
      // Curves, buttons and separators have no fallback and give a null GeData.
      break;
  }
  return GeData();
}

Json ValueToJson(const GeData& value) {
  switch (value.GetType()) {
    case DataType::None:
      return nullptr;
    case DataType::Long:
      return value.GetLong();
    case DataType::Real:
      return value.GetReal();
    case DataType::Bool:
      return value.GetBool();
    case DataType::String:
      return value.GetString();
    case DataType::Vector:
      return VectorToJson(value.GetVector());
    case DataType::Matrix:
      return MatrixToJson(value.GetMatrix());
    case DataType::Time:
      return value.GetTime().Get();
    // An empty link or one without a node gives null; a tag is written with its object's name,
    // null when it has no object.
    case DataType::Link: {
      const BaseList2D* node = value.GetBaseLink() ? value.GetBaseLink()->GetNode() : nullptr;
      if (!node) return nullptr;
      if (const auto* tag = dynamic_cast<const BaseTag*>(node)) {
        Json j = Json::object();
        j["object"] = tag->GetObject() ? Json(tag->GetObject()->GetName()) : Json(nullptr);
        j["tag"] = tag->GetName();
        return j;
      }
      return node->GetName();
    }
    // Written as {"knots": [[x, y], ...]}, the form ValueFromJson reads back.
    case DataType::Spline: {
      Json knots = Json::array();
      for (const SplineData::Knot& k : value.GetSpline()->GetKnots()) {
        knots.push_back(Json::array({k.x, k.y}));
      }
      Json j = Json::object();
      j["knots"] = std::move(knots);
      return j;
    }
  }
  // Reached only for a DataType outside the listed cases.
  return nullptr;
}

namespace {
// Each table lists one primitive's scene keys with the container ID and the description type its
// value is read as.
constexpr PrimitiveParameter kPlane[] = {
    {"width", 1100, DescType::Real},
    {"height", 1101, DescType::Real},
    {"widthSegments", 1102, DescType::Long},
    {"heightSegments", 1103, DescType::Long},
};
constexpr PrimitiveParameter kCube[] = {
    {"size", 1100, DescType::Vector},
    {"segments", kCubeSegmentsX, DescType::Long},
};
constexpr PrimitiveParameter kSphere[] = {
    {"radius", 1110, DescType::Real},
    {"segments", 1111, DescType::Long},
};
constexpr PrimitiveParameter kCircle[] = {
    {"radius", PRIM_CIRCLE_RADIUS, DescType::Real},
    {"plane", PRIM_PLANE, DescType::Long},
};
constexpr PrimitiveParameter kRectangle[] = {
    {"width", PRIM_RECTANGLE_WIDTH, DescType::Real},
    {"height", PRIM_RECTANGLE_HEIGHT, DescType::Real},
    {"plane", PRIM_PLANE, DescType::Long},
};
constexpr PrimitiveParameter kCylinder[] = {
    {"radius", 1110, DescType::Real},
    {"height", 1111, DescType::Real},
    {"heightSegments", 1112, DescType::Long},
    {"segments", 1113, DescType::Long},
};
constexpr PrimitiveParameter kTorus[] = {
    {"radius", 1110, DescType::Real},
    {"segments", 1111, DescType::Long},
    {"pipeRadius", 1112, DescType::Real},
    {"pipeSegments", 1113, DescType::Long},
};
}  // namespace

// Returns spans over the static tables above; any other type gets an empty span, so it has no
// keyed parameters.
std::span<const PrimitiveParameter> PrimitiveParameters(LONG type) {
  switch (type) {
    case Oplane:
      return kPlane;
    case Ocube:
      return kCube;
    case Osphere:
      return kSphere;
    case Osplinecircle:
      return kCircle;
    case Osplinerectangle:
      return kRectangle;
    case Ocylinder:
      return kCylinder;
    case Otorus:
      return kTorus;
    default:
      return {};
  }
}

}  // namespace kwcli
