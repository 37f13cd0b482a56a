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

/// The deepest nesting of arrays and objects a scene may have: far more than any scene
/// needs (each level of children takes two), and little enough for recursive readers.
constexpr size_t kMaxJsonDepth = 256;

/// Parses the JSON text of the scene file `file`. A syntax error, a number beyond the range of
/// a double or nesting deeper than kMaxJsonDepth throws CliError (input) naming the file, the
/// place in the document and the line and column.
Json ParseJsonText(const String& text, const String& file);

/// `text` as a whole decimal 32-bit integer; nullopt for anything else.
std::optional<LONG> ParseInteger(const String& text);

/// The longest text of an input value that a message shows; a longer one is cut and its
/// length given.
constexpr size_t kShownLength = 60;

/// `s` as a message shows an input text: control characters escaped ("\n", "\x01"), and cut
/// after kShownLength bytes with its length ("abc... (2000 bytes)").
String Shown(const String& s);

/// A JSON value as a message shows it: its JSON text, cut like `Shown`.
String Shown(const Json& value);

/// `s` in single quotes, as messages show names (escaped and cut like `Shown`).
String Quoted(const String& s);

/// A plug-in named by a scene: display name, class name, or ID (a number or digits); null
/// when none is registered under it.
const kwhost::PluginInfo* FindPluginFromJson(const Json& value);

/// The names of the registered plug-ins of `kind` for a message ("Twirl, Expand"), or "none
/// loaded". Deformer lists every object plug-in.
String PluginNames(PluginKind kind);

}  // namespace kwcli
