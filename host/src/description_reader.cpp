// Reading description resources: the parameters a plug-in's node shows, from JSON files.
#include "description_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "kwhost/ids.h"

namespace {

using Json = nlohmann::json;

/// A resource name is a plain file name: no folders, nothing hidden, so a name read from a
/// file cannot reach outside the description folder.
bool IsSafeResourceName(const String& name) {
  // An empty name or one starting with a dot fails at once; the character test then rejects every
  // slash or backslash, so names such as "../x" or "a/b" never reach a path.
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}

// Matching is exact and case-sensitive: "Long" or "LONG" is unknown, and the parameter that names
// it fails.
bool ParseDescType(const String& text, DescType& type) {
  static const std::map<String, DescType> kTypes = {
      {"long", DescType::Long},     {"real", DescType::Real},          {"bool", DescType::Bool},
      {"string", DescType::String}, {"vector", DescType::Vector},      {"matrix", DescType::Matrix},
      {"time", DescType::Time},     {"link", DescType::Link},          {"spline", DescType::Spline},
      {"button", DescType::Button}, {"separator", DescType::Separator}};
  auto found = kTypes.find(text);
  if (found == kTypes.end()) return false;
  type = found->second;
  return true;
}

bool ReadLong(const Json& value, LONG& out) {
  // Only JSON integers count; 3.0 or "3" fails.
  if (!value.is_number_integer()) return false;
  const auto v = value.get<std::int64_t>();
  // An integer outside LONG's range is rejected rather than truncated by the cast.
  if (v < std::numeric_limits<LONG>::min() || v > std::numeric_limits<LONG>::max()) return false;
  out = static_cast<LONG>(v);
  return true;
}

/// Copies an optional string member into the entry; false when it is there but no string.
bool OptionalString(const Json& param, const char* key, LONG id, BaseContainer& bc) {
  auto found = param.find(key);
  if (found == param.end()) return true;
  if (!found->is_string()) return false;
  bc.SetString(id, found->get<String>());
  return true;
}

bool OptionalReal(const Json& param, const char* key, LONG id, BaseContainer& bc) {
  auto found = param.find(key);
  if (found == param.end()) return true;
  // Integers pass this test too and are stored as Real.
  if (!found->is_number()) return false;
  bc.SetReal(id, found->get<Real>());
  return true;
}

/// One parameter of a description resource; false when it is malformed.
bool ParseParameter(const Json& param, Description::Entry& entry) {
  // Only "id" and "type" are required; any other member that is present but of the wrong JSON kind
  // fails the whole parameter.
  if (!param.is_object()) return false;
  auto id = param.find("id");
  auto type = param.find("type");
  if (id == param.end() || !ReadLong(*id, entry.id.id)) return false;
  if (type == param.end() || !type->is_string() || !ParseDescType(type->get<String>(), entry.type))
    return false;
  BaseContainer& bc = entry.bc;
  bc.SetLong(DESC_DTYPE, static_cast<LONG>(entry.type));
  if (!OptionalString(param, "label", DESC_NAME, bc) ||
      !OptionalString(param, "ident", DESC_IDENT, bc) ||
      !OptionalString(param, "group", DESC_GROUP, bc) ||
      !OptionalString(param, "unit", DESC_UNIT, bc) || !OptionalReal(param, "min", DESC_MIN, bc) ||
      !OptionalReal(param, "max", DESC_MAX, bc))
    return false;
  if (auto hide = param.find("hide"); hide != param.end()) {
    // A JSON boolean only; 0 or 1 fails.
    if (!hide->is_boolean()) return false;
    bc.SetBool(DESC_HIDE, hide->get<bool>());
  }
  // Each item is a [value, label] pair, joined in order, so [[0,"Off"],[1,"On"]] becomes
  // "0:Off;1:On".
  if (auto cycle = param.find("cycle"); cycle != param.end()) {
    if (!cycle->is_array()) return false;
    String text;
    for (const Json& item : *cycle) {
      LONG value = 0;
      if (!item.is_array() || item.size() != 2 || !ReadLong(item[0], value) || !item[1].is_string())
        return false;
      if (!text.empty()) text += ';';
      text += std::to_string(value) + ':' + item[1].get<String>();
    }
    bc.SetString(DESC_CYCLE, text);
  }
  return true;
}

/// Reads description `name` from `folder` into `out`, its includes first. `open` holds the
/// names being read, so an include cycle fails instead of recursing forever.
bool ReadDescription(const String& folder, const String& name, std::vector<String>& open,
                     Description& out) {
  // Every include comes back through here, so each included name is checked before any path is
  // built from it.
  if (!IsSafeResourceName(name)) return false;
  // `open` holds only the chain being read, so a including b including a fails at the second a.
  // Two sibling includes of one file are both read, and the second copy's entries overwrite the
  // first's in place.
  if (std::find(open.begin(), open.end(), name) != open.end()) return false;
  std::ifstream in(folder + "/" + name + ".json", std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  // With no callback and exceptions off, malformed JSON yields a discarded value instead of
  // throwing.
  const Json doc = Json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  // "name" is optional but must be a string; its value is not used here.
  if (auto n = doc.find("name"); n != doc.end() && !n->is_string()) return false;

  // Pushed before the includes and popped whatever they return, so `open` always matches the
  // current chain.
  open.push_back(name);
  bool ok = true;
  if (auto includes = doc.find("include"); includes != doc.end()) {
    // Includes are read in order, stopping at the first failure; their entries reach `out` before
    // this file's, so a parameter here with the same id replaces the included one in its place.
    ok = includes->is_array();
    for (auto it = includes->begin(); ok && it != includes->end(); ++it)
      ok = it->is_string() && ReadDescription(folder, it->get<String>(), open, out);
  }
  open.pop_back();
  // Entries already appended by earlier includes stay in `out`.
  if (!ok) return false;

  auto params = doc.find("parameters");
  if (params == doc.end()) return true;
  if (!params->is_array()) return false;
  for (const Json& param : *params) {
    Description::Entry entry;
    // One malformed parameter fails the read; those added before it remain.
    if (!ParseParameter(param, entry)) return false;
    out.AddEntry(entry);
  }
  return true;
}

}  // namespace

namespace kwhost::internal {

Bool ReadDescriptionResource(const String& folder, const String& name, Description& out) {
  // Each top-level read starts with an empty chain.
  std::vector<String> open;
  return ReadDescription(folder, name, open, out);
}

}  // namespace kwhost::internal
