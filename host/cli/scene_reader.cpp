#include "scene_reader.h"

#include <algorithm>
#include <charconv>

namespace kwcli {

void SceneReader::Fail(const String& place, const String& text, int status) const {
  throw CliError(status, file_ + ": " + (place.empty() ? "" : place + ": ") + text);
}

void SceneReader::OutOfMemory(const String& place) const {
  Fail(place, "the host ran out of memory", kExitHost);
}

String SceneReader::Join(const String& place, const String& key) {
  return place.empty() ? key : place + "." + key;
}

void SceneReader::CheckKeys(const Json& j, const String& place,
                            std::initializer_list<const char*> allowed) const {
  for (const auto& [key, value] : j.items()) {
    if (std::find_if(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }) ==
        allowed.end()) {
      Fail(Join(place, key), "unknown key");
    }
  }
}

String SceneReader::StringAt(const Json& j, const String& key, const String& place) const {
  const Json& v = j[key];
  if (!v.is_string()) Fail(Join(place, key), "expected a string");
  return v.get<String>();
}

Vector SceneReader::VectorAt(const Json& v, const String& place) const {
  const std::optional<Vector> result = VectorFromJson(v);
  if (!result) Fail(place, "expected [x, y, z]");
  return *result;
}

LONG SceneReader::IntegerAt(const Json& v, const String& place) const {
  const std::optional<LONG> result = IntegerFromJson(v);
  if (!result) Fail(place, "expected an integer");
  return *result;
}

std::optional<LONG> ParseInteger(const String& text) {
  LONG value = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  if (text.empty() || r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return value;
}

const kwhost::PluginInfo* FindPluginFromJson(const Json& value) {
  if (value.is_string()) {
    const String text = value.get<String>();
    if (const kwhost::PluginInfo* info = kwhost::FindPluginByName(text)) return info;
    if (const std::optional<LONG> id = ParseInteger(text)) return kwhost::FindPlugin(*id);
    return nullptr;
  }
  if (const std::optional<LONG> id = IntegerFromJson(value)) return kwhost::FindPlugin(*id);
  return nullptr;
}

String Quoted(const String& s) {
  return "'" + s + "'";
}

String PluginNames(PluginKind kind) {
  String names;
  for (const kwhost::PluginInfo& info : kwhost::RegisteredPlugins()) {
    const bool objectKind = info.kind == PluginKind::Deformer || info.kind == PluginKind::Object;
    if (kind == PluginKind::Deformer ? !objectKind : info.kind != kind) continue;
    names += (names.empty() ? "" : ", ") + info.name;
  }
  return names.empty() ? "none loaded" : names;
}

}  // namespace kwcli
