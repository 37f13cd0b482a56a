// The parameters of the plug-ins, as `kwhost params` lists them: what a scene may set under
// "params", with the defaults a new object gets.
#pragma once

#include <vector>

#include "kwhost/app/host.h"
#include "values.h"

namespace kwcli {

/// One parameter of a plug-in: its description entry and the value `Init` writes.
struct ParameterInfo {
  LONG id = 0;
  String name;     ///< the description name scenes use ("TWIRL_RADIUS")
  String type;     ///< "integer", "real", "boolean", "string", "vector", "matrix", "time",
                   ///< "link", "curve" or "button"
  Json value;      ///< the default; null when `Init` writes none
  Json range;      ///< {"min", "max"} as the description gives them, {"choices"}, or null
  String meaning;  ///< the label the attribute view shows, with its unit and group
};

/// The parameters of one plug-in.
struct PluginParameters {
  const kwhost::PluginInfo* plugin = nullptr;
  std::vector<ParameterInfo> parameters;
};

/// The parameters of every registered plug-in, or of the one `name` names (display name,
/// class name or ID). Throws CliError (input) when `name` names none, (host) when the host
/// cannot make the plug-in.
std::vector<PluginParameters> ListParameters(const String& name);

/// The listing as JSON: [{"plugin", "module", "kind", "id", "parameters": [{"id", "name",
/// "type", "default", "range", "meaning"}]}].
Json ParametersToJson(const std::vector<PluginParameters>& list);

/// The listing as text: per plug-in a heading and a table.
String ParametersToText(const std::vector<PluginParameters>& list);

/// The word the listings use for a plug-in kind ("deformer", "falloff", "tag", "object").
const char* KindName(PluginKind kind);

}  // namespace kwcli
