#include "scene_reader.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace kwcli {

void SceneReader::Fail(const String& place, const String& text, int status) const {
  throw CliError(status, file_ + ": " + (place.empty() ? "" : place + ": ") + text);
}

void SceneReader::OutOfMemory(const String& place) const {
  Fail(place, "the host ran out of memory", kExitHost);
}

String SceneReader::Join(const String& place, const String& key) {
  return place.empty() ? Shown(key) : place + "." + Shown(key);
}

void SceneReader::CheckKeys(const Json& j, const String& place,
                            std::initializer_list<const char*> allowed) const {
  for (const auto& item : j.items()) {
    const String& key = item.key();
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

namespace {

/// Builds the document through nlohmann's own DOM builder and keeps track of where it is
/// ("objects[2].params"), so that a failure names the place; refuses nesting beyond
/// kMaxJsonDepth before it is built.
class TrackingBuilder {
 public:
  TrackingBuilder(Json& root, const String& text, const String& file)
      : dom_(root), text_(text), file_(file) {}

  bool null() { return Value() && dom_.null(); }
  bool boolean(bool v) { return Value() && dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return Value() && dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return Value() && dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const String& s) {
    return Value() && dom_.number_float(v, s);
  }
  bool string(String& v) { return Value() && dom_.string(v); }
  bool binary(Json::binary_t& v) { return Value() && dom_.binary(v); }
  bool start_object(size_t n) { return Open(false) && dom_.start_object(n); }
  bool key(String& k) {
    levels_.back().key = k;
    return dom_.key(k);
  }
  bool end_object() {
    levels_.pop_back();
    return dom_.end_object();
  }
  bool start_array(size_t n) { return Open(true) && dom_.start_array(n); }
  bool end_array() {
    levels_.pop_back();
    return dom_.end_array();
  }
  bool parse_error(size_t position, const String& token, const nlohmann::detail::exception& e) {
    String text = e.what();
    // nlohmann's text starts with its own tag, "[json.exception.parse_error.101] ".
    if (const size_t bracket = text.find("] ");
        text.rfind("[json.", 0) == 0 && bracket != String::npos) {
      text = text.substr(bracket + 2);
    }
    if (!dynamic_cast<const nlohmann::detail::out_of_range*>(&e)) {
      // A syntax error is placed by its line and column, which nlohmann's text gives; the
      // token it quotes at the end may be as long as the file.
      static constexpr const char kLastRead[] = "; last read: ";
      if (const size_t at = text.find(kLastRead); at != String::npos) {
        const size_t from = at + sizeof kLastRead - 1;
        text = text.substr(0, from) + Shown(text.substr(from));
      }
      throw CliError(kExitInput, file_ + ": malformed JSON: " + text);
    }
    // The number is refused before it is handed over as a value: it is the next one here.
    Value();
    const String where = Place();
    throw CliError(kExitInput, file_ + ": " + (where.empty() ? "" : where + ": ") + "the number " +
                                   Shown(token) + " is beyond the range of a double (" +
                                   LineColumn(position - std::min(position, token.size())) + ")");
  }

 private:
  struct Level {
    bool array;
    size_t index = 0;
    String key;
  };

  /// A value begins: in an array it takes the next index.
  bool Value() {
    if (!levels_.empty() && levels_.back().array) ++levels_.back().index;
    return true;
  }
  bool Open(bool array) {
    Value();
    if (levels_.size() >= kMaxJsonDepth) {
      throw CliError(kExitInput, file_ + ": " + Place(kShownLevels) + "... (" +
                                     std::to_string(levels_.size()) + " levels deep): nested " +
                                     "deeper than " + std::to_string(kMaxJsonDepth) +
                                     " levels of arrays and objects");
    }
    levels_.push_back({array});
    return true;
  }
  /// The levels of a place that a message about too deep nesting shows.
  static constexpr size_t kShownLevels = 13;

  /// The place of the value being read ("objects[2].params.TWIRL_RADIUS"), its first
  /// `maxLevels` levels.
  String Place(size_t maxLevels = kMaxJsonDepth) const {
    String place;
    for (size_t i = 0; i < levels_.size() && i < maxLevels; ++i) {
      const Level& level = levels_[i];
      if (level.array) {
        if (level.index > 0) place += "[" + std::to_string(level.index - 1) + "]";
      } else if (!level.key.empty()) {
        place = SceneReader::Join(place, level.key);
      }
    }
    return place;
  }
  /// The line and column (both from 1) of the byte at `offset`.
  String LineColumn(size_t offset) const {
    const size_t end = std::min(offset, text_.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  const String& text_;
  const String& file_;
  std::vector<Level> levels_;
};

}  // namespace

Json ParseJsonText(const String& text, const String& file) {
  Json root;
  TrackingBuilder builder(root, text, file);
  Json::sax_parse(text, &builder);
  return root;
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

String Shown(const String& s) {
  // Never end inside a multi-byte UTF-8 character.
  size_t end = std::min(s.size(), kShownLength);
  while (end < s.size() && end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  String text;
  for (size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          text += String("\\x") + kHex[c >> 4] + kHex[c & 15];
        } else {
          text += static_cast<char>(c);
        }
    }
  }
  if (end < s.size()) text += "... (" + std::to_string(s.size()) + " bytes)";
  return text;
}

String Shown(const Json& value) {
  // The reader bounds the nesting depth, so the text is made without deep recursion; a long
  // value is cut all the same.
  return Shown(value.dump());
}

String Quoted(const String& s) {
  return "'" + Shown(s) + "'";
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
