// Typed readers of a scene's JSON: each takes the place it reads ("objects[0].params") and
// fails with one message that names the scene file and that place.
#pragma once

#include <initializer_list>
#include <optional>

#include "cli_error.h"
#include "kwhost/app/host.h"
#include "values.h"

namespace kwcli {

/// Reads the values of one scene file. Every failure throws a CliError whose message starts
/// with the file and the place of the fault ("scene.json: objects[1].type: ...").
class SceneReader {
 public:
  explicit SceneReader(const String& file) : file_(file) {}

  const String& File() const { return file_; }

  [[noreturn]] void Fail(const String& place, const String& text, int status = kExitInput) const;
  [[noreturn]] void OutOfMemory(const String& place) const;
  /// The place of `key` inside `place` ("objects[0]" and "name": "objects[0].name").
  static String Join(const String& place, const String& key);

  /// Fails at the first key of the object `j` that is not in `allowed`.
  void CheckKeys(const Json& j, const String& place,
                 std::initializer_list<const char*> allowed) const;
  /// The string under `key` of the object `j`.
  String StringAt(const Json& j, const String& key, const String& place) const;
  /// `v` as [x, y, z].
  Vector VectorAt(const Json& v, const String& place) const;
  /// `v` as an exact 32-bit integer.
  LONG IntegerAt(const Json& v, const String& place) const;

 private:
  String file_;
};

/// `text` as a whole decimal 32-bit integer; nullopt for anything else.
std::optional<LONG> ParseInteger(const String& text);

/// `s` in single quotes, as messages show names.
String Quoted(const String& s);

/// A plug-in named by a scene: display name, class name, or ID (a number or digits); null
/// when none is registered under it.
const kwhost::PluginInfo* FindPluginFromJson(const Json& value);

/// The names of the registered plug-ins of `kind` for a message ("Twirl, Expand"), or "none
/// loaded". Deformer lists every object plug-in.
String PluginNames(PluginKind kind);

}  // namespace kwcli
